#pragma once
// The navigation helpers at the protocol edge: the line scanners of `analysis/navigation`
// under their server names, location de-duplication, and the one routine that turns a token's
// start (0-based line, column in characters) and text into an LSP range.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/navigation/scanners.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/protocol/basic.hpp"

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::navigation::helpers {

using analysis::navigation::dollar_parameters;
using analysis::navigation::find_unquoted_equals;
using analysis::navigation::find_word_in_line;
using analysis::navigation::find_word_occurrences;
using analysis::navigation::identifier_at_column;
using analysis::navigation::identifier_range_at;
using analysis::navigation::is_key_position;
using analysis::navigation::loc_key_column;
using analysis::navigation::word_at_line_column;

// The same list without later duplicates (same URI text, start line and start character; the
// end is not compared), order kept.
void dedup_locations(std::vector<protocol::Location>& locations);

// The range of `token` starting at (line, column in characters). With the document's lines both
// ends are converted on that line (clamped to its length; a missing line leaves the columns as
// they are); without them the start stays and the token's width in position units is added.
protocol::Range token_range(const lines::DocumentLines* lines, std::string_view encoding, std::uint32_t line,
                            std::uint32_t column, std::string_view token);

// A recorded 1-based line as a 0-based LSP line (0 stays 0).
constexpr std::uint32_t lsp_line(std::uint32_t recorded) noexcept { return recorded == 0 ? 0 : recorded - 1; }

}  // namespace qelvok::lsp::navigation::helpers
