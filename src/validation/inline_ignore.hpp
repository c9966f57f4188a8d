#pragma once
// Inline ignore comments: "# qelvok-ignore QZ100 QZ264" silences the listed codes for
// diagnostics that start on the line before the comment, its own line or the line after.
// The directive word and the codes are compared without ASCII case.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

namespace qelvok::validation::inline_ignore {

inline constexpr std::string_view kDirective = "qelvok-ignore";

// 1-based line number -> the ASCII lower-cased codes that the line's directive lists (one
// directive a line; a directive without codes gives an empty set).
using InlineIgnores = boost::unordered_flat_map<std::uint32_t, boost::unordered_flat_set<std::string>>;

// The directives of a document's text. A text without the directive word anywhere costs one
// scan and no line parsing. Lines end at '\n' (a '\r' before it belongs to the line ending).
InlineIgnores parse_inline_ignores(std::string_view text);

// The codes of the directive of one line (without its line ending), lower-cased, in order;
// none when the line holds no directive.
std::optional<std::vector<std::string>> parse_line(std::string_view line);

// Whether `code` is silenced for a diagnostic starting on `line` (1-based).
bool is_ignored(const InlineIgnores& ignores, std::uint32_t line, std::string_view code);

}  // namespace qelvok::validation::inline_ignore
