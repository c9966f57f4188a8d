#pragma once
// The formatter: rewrites the layout of a game-script document (line breaks, indentation, spacing
// around operators and braces, blank lines) from its syntax tree, leaving every token's spelling
// alone. It refuses a document that does not parse cleanly, and it refuses rather than lose text:
// text that the parser skips (a stray "}", the second "=" of `a = b = c`, a comment between an
// operator and its value, control characters, lone symbols) and documents whose columns
// saturated (a line longer than 65535 characters) are not formatted. Every result is checked by
// parsing it again and by comparing its tokens and comments with those of the input.
//
// Calls are independent and may run on any thread, several at once.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "parser/format_options.hpp"
#include "parser/tree.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::parser {

// Why a document cannot be formatted.
struct ParseFailure {
  enum class Kind : std::uint8_t { ParseErrors, UnclosedQuote };
  Kind kind = Kind::ParseErrors;
  std::uint32_t line = 0;  // UnclosedQuote: the line of the unclosed quoted string

  static ParseFailure parse_errors() { return {Kind::ParseErrors, 0}; }
  static ParseFailure unclosed_quote(std::uint32_t line) { return {Kind::UnclosedQuote, line}; }
  friend bool operator==(const ParseFailure&, const ParseFailure&) = default;
};

// "parse errors", or "unclosed quote on line {}" with the line.
std::string display_parse_failure(const ParseFailure& failure);

// One text replacement. Positions are parser positions (line 1-based, column in characters; after
// a byte-order mark the first character is column 1 of line 1). An `end` of (0, 0) means the end
// of the document.
struct FormatEdit {
  std::string new_text;
  Position start;
  Position end;
  friend bool operator==(const FormatEdit&, const FormatEdit&) = default;
};

using FormatTextResult = std::variant<std::string, ParseFailure>;
using FormatRangeResult = std::variant<std::vector<FormatEdit>, ParseFailure>;

namespace format {

// "\r\n" when the text holds a carriage return followed by a line feed anywhere, else "\n".
std::string_view detect_line_ending(std::string_view text) noexcept;

// The whole document, formatted.
FormatTextResult format_text(std::string_view text, const string_table::StringTable& table,
                             const FormatOptions& options);

// format_text's result computed from `tree`, the tree parse_string built of exactly `text` (comments
// kept; its ids from `table`'s shards or the tree's own overlay): the parse of the document is
// saved.
FormatTextResult format_parsed_text(std::string_view text, const ParsedFile& tree,
                                    const string_table::StringTable& table, const FormatOptions& options);

// The statements of the innermost block that overlap [start, end) (parser positions), formatted:
// zero edits when nothing overlaps or nothing changes, else one.
FormatRangeResult format_range(std::string_view text, const string_table::StringTable& table,
                               const FormatOptions& options, Position start, Position end);

// No edit when the texts are equal byte for byte; else one edit with the whole new text, start
// (1, 0) and end (0, 0).
std::vector<FormatEdit> whole_document_edit(std::string_view old_text, std::string new_text);

// The edits that turn `old_text` into `new_text` without writing any occurrence of `kept` (a
// text that stands for something the edit cannot write back, such as U+FFFD where a file's bytes
// had no character): each line of `old_text` holding `kept` is matched, in order, with the line of
// `new_text` holding it in the same place, and stays as it is except for a change that ends before
// its first `kept` (a new indentation, say); the runs of lines between such lines are replaced
// where they differ, whole lines at a time. Edits touching each other are joined; an end at the
// end of `old_text` is (0, 0). `old_text` must hold no byte-order mark. A conflict (the 1-based
// line of `old_text` that could not be kept) when the two texts do not hold the same number of
// such lines, or one of them changes at or after its first `kept`.
struct KeptLineConflict {
  std::uint32_t line = 0;
  friend bool operator==(const KeptLineConflict&, const KeptLineConflict&) = default;
};
using KeepingEdits = std::variant<std::vector<FormatEdit>, KeptLineConflict>;
KeepingEdits edits_keeping_lines_with(std::string_view old_text, std::string_view new_text, std::string_view kept);

// The text with the edits (parser positions of that text, not overlapping, in order) applied.
std::string apply_edits(std::string_view text, const std::vector<FormatEdit>& edits);

// True when the output holds the same sequence of tokens and comments as the input, white space
// aside (trailing white space of a comment aside too), except that a key written directly before
// its block may gain its "=". The formatter refuses any result for which this fails.
bool same_significant_text(std::string_view input, std::string_view output);

}  // namespace format
}  // namespace qelvok::parser
