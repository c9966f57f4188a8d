#pragma once
// The game-script parser: one pass over UTF-8 text into a ParsedFile, interning every key and
// scalar value through the given string-table handle. Never fails: every problem becomes a
// ParseError and parsing goes on. Any number of calls may run at once, on the same handle too.
#include <cstdint>
#include <optional>
#include <string_view>

#include "parser/tree.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::parser {

// Keeps comments as Comment records.
ParsedFile parse_string(std::string_view text, const string_table::StringTable& table);
// Drops comments (no Comment records, no comment text; `skipped_text` is set when one existed).
ParsedFile parse_string_without_comments(std::string_view text, const string_table::StringTable& table);
// What parse_string_without_comments finds wrong with a text, found without building its tree or
// interning its texts.
struct SyntaxCheck {
  bool has_errors = false;
  std::optional<std::uint32_t> unclosed_quote_line;
  friend bool operator==(const SyntaxCheck&, const SyntaxCheck&) = default;
};
SyntaxCheck check_syntax(std::string_view text);
// The shared driver of both parses.
ParsedFile parse_text(std::string_view text, const string_table::StringTable& table, bool drop_comments);

// True when the text is non-empty, is neither "yes" nor "no", does not begin with "+", "-" or a
// digit, and consists of value characters only.
bool is_plain_word(std::string_view text);

// The error texts, "{}" filled by the parser.
inline constexpr std::string_view kErrUnclosedQuote = "unclosed quoted string starting at line {}";
inline constexpr std::string_view kErrNestingLimit =
    "clause nesting deeper than the limit of {}; this subtree was skipped";
inline constexpr std::string_view kErrUnclosedClause = "unclosed clause: expected '}' before end of file";
inline constexpr std::string_view kErrUnclosedMeta = "unclosed metaprogramming bracket: expected ']'";
inline constexpr std::string_view kErrNoValue = "key '{}' has no value after '='";

}  // namespace qelvok::parser
