#pragma once
// Localised inlay titles: after a script value that names an instance of some rules type, the
// localised text of that name (the first text of a file still present: a workspace text before a
// base-game one), cut to 60 characters and "…". The inlay-hint request calls it for the entry
// values and bare values of the range it walks, holding the read locks of the type index and the
// text table.
#include <cstdint>
#include <optional>
#include <string_view>

#include "index/type_index.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/loc/loc_text.hpp"
#include "lsp/protocol/inlay_hint.hpp"

namespace qelvok::lsp::loc_text {

inline constexpr std::size_t kTitleMaxChars = 60;

struct TitleContext {
  const lines::DocumentLines& lines;
  const index::type_index::TypeIndex& types;
  const LocText& texts;
};

// The hint for `token` (an entry's value, or a bare value with `is_bare_value`) of the entry or
// bare value that starts at character `column` of `line`: placed right after the token's first
// whole-word occurrence from that column (for an entry's value, from just after its first
// unquoted '='), with padding on the left. None when the token (without its surrounding double
// quotes) names no instance, has no live text, or is not found on the line.
std::optional<protocol::InlayHint> title_for_key(const TitleContext& context, std::string_view token,
                                                 std::uint32_t line, bool is_bare_value, std::uint32_t column);

}  // namespace qelvok::lsp::loc_text
