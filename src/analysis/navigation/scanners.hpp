#pragma once
// Line scanners of navigation. Every column here counts characters (Unicode scalar values; an
// ill-formed UTF-8 byte counts as one) from the start of one line, given without its terminator.
//
// Identifier characters: Unicode letters and digits (alphabetic or numeric), '.' and '_'. An
// occurrence of a word is whole when neither neighbour is an identifier character.
//
// Quote-and-comment rule of the word finders and `dollar_parameters`: scanning left to right from
// the starting column, a double quote toggles a quoted state and a '#' outside quotes ends the
// scan; occurrences inside quotes are found like any other.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/position_units.hpp"

namespace qelvok::analysis::navigation {

// The characters of a text.
std::vector<char32_t> characters(std::string_view text);
bool is_identifier_char(char32_t c) noexcept;

// The characters of one line at a time out of a list of lines, decoded (and counted in position
// units) only when another line than the last is asked for: callers that visit many columns of
// one long line decode it once.
class LineChars {
 public:
  // `source`: the lines are an open document's (the editor's buffer) or a file's read from disk.
  explicit LineChars(std::span<const std::string_view> lines, std::string_view encoding,
                     support::paths::TextSource source);
  // The number of lines.
  std::size_t count() const noexcept { return lines_.size(); }
  // The characters of `line`; none past the last line.
  std::span<const char32_t> of(std::uint32_t line);
  // Position units of the first `column` characters of `line` (stopping at its end); `column`
  // itself past the last line. The first line of a file read from disk that begins with a
  // byte-order mark counts from just after it, as editors show that file.
  std::uint32_t units(std::uint32_t line, std::uint32_t column);

 private:
  std::span<const std::string_view> lines_;
  bool characters_ = false;
  bool hidden_mark_ = false;
  std::optional<std::uint32_t> line_;
  std::vector<char32_t> chars_;
  std::optional<std::uint32_t> units_line_;
  std::vector<std::uint32_t> units_;
};

// The column of the first whole-word occurrence of `word` at or after `start` (exact comparison).
std::optional<std::uint32_t> find_word_in_line(std::string_view line, std::string_view word, std::uint32_t start);
std::optional<std::uint32_t> find_word_in_line(std::span<const char32_t> line, std::span<const char32_t> word,
                                               std::uint32_t start);

// The columns of every whole-word occurrence, ascending. With `ignore_case` ASCII capitals are
// lowered on both sides (no other folding); without it, a line that does not hold the word as a
// plain substring is answered at once.
std::vector<std::uint32_t> find_word_occurrences(std::string_view line, std::string_view word, bool ignore_case);

// The identifier around `column` (capped at the line's length), or none.
std::optional<std::string> identifier_at_column(std::string_view line, std::uint32_t column);
// The identifier around `column` of line `line` (0-based) of a text, or none.
std::optional<std::string> word_at_line_column(std::string_view text, std::uint32_t line, std::uint32_t column);

// Start and end (position units) of `name` on `line`, starting where the identifier before the
// cursor `character` starts; the width is the name's. Without a text the start is `character`.
struct UnitSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const UnitSpan&, const UnitSpan&) = default;
};
UnitSpan identifier_range_at(std::optional<std::string_view> text, std::uint32_t line, std::uint32_t character,
                             std::string_view name, std::string_view encoding);

// The column just after the first '=' at or after `start` outside double quotes (a double quote
// after an odd number of backslashes does not toggle quoting); none past the line's end.
std::optional<std::uint32_t> find_unquoted_equals(std::string_view line, std::uint32_t start);
std::optional<std::uint32_t> find_unquoted_equals(std::span<const char32_t> line, std::uint32_t start);

// The columns just after the opening '$' of every '$name$' or '$name|default$' whose name,
// ASCII-lower-cased, equals `name` (already lower case).
std::vector<std::uint32_t> dollar_parameters(std::string_view line, std::string_view name);

// The column where a localisation line's key starts when that key equals `key` (ASCII case
// ignored, equal byte lengths).
std::optional<std::uint32_t> loc_key_column(std::string_view line, std::string_view key);

// Highlight kinds as the editor numbers them.
enum class HighlightKind : std::uint8_t { Text = 1, Read = 2, Write = 3 };
// Write when the first non-blank character after the word at `column` is '=', else Read.
HighlightKind is_key_position(std::string_view line, std::uint32_t column, std::string_view word);

// ASCII case-insensitive containment; an empty needle is contained.
bool contains_ignore_ascii_case(std::string_view haystack, std::string_view needle) noexcept;

// One occurrence of a word in a list of lines: 0-based line, column in characters, kind.
struct Occurrence {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  HighlightKind kind = HighlightKind::Read;
  friend bool operator==(const Occurrence&, const Occurrence&) = default;
};

// The whole-word, case-sensitive occurrences of a word over lines, produced lazily one at a
// time, line by line and by column within a line. Highlights and rename edits walk it.
class OccurrenceCursor {
 public:
  OccurrenceCursor(std::span<const std::string_view> lines, std::string word);
  std::optional<Occurrence> next();
  const std::string& word() const noexcept { return word_; }

 private:
  std::span<const std::string_view> lines_;
  std::string word_;
  std::size_t line_ = 0;
  std::uint32_t word_chars_ = 0;
  std::vector<std::uint32_t> columns_;
  std::vector<char32_t> chars_;  // the current line's characters, decoded once for its occurrences
  std::size_t column_index_ = 0;
  bool line_loaded_ = false;
};

// One pair of enclosing double quotes removed (only when at least two characters long and both
// ends are '"').
std::string_view unquote(std::string_view text) noexcept;

}  // namespace qelvok::analysis::navigation
