#pragma once
// Columns in the position units negotiated with the editor: UTF-16 code units unless the
// encoding is exactly "utf-32", in which case whole characters. Texts are UTF-8; a byte that does
// not start a well-formed sequence counts as one character of one unit.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qelvok::support::paths {

// A text that begins with a UTF-8 byte-order mark keeps it as its first character (U+FEFF, one
// unit in either encoding), and the parser counts it as column 0 of the first line. How the
// editor counts that line depends on where the text came from:
// - the text of an open document is the editor's own buffer, which holds the mark as its first
//   character: positions there count the mark like any other character;
// - a file read from disk is shown by the editor without its mark: positions on its first line
//   are counted from just after the mark, one unit less than the line's own count.
enum class TextSource : std::uint8_t { Editor, Disk };
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr bool begins_with_byte_order_mark(std::string_view text) noexcept { return text.starts_with(kByteOrderMark); }
// Whether positions on the first line of `text` are counted from after a mark the editor does not
// show (a file read from disk that begins with one).
constexpr bool hides_byte_order_mark(std::string_view text, TextSource source) noexcept {
  return source == TextSource::Disk && begins_with_byte_order_mark(text);
}
// Units counted over a first line that holds a hidden mark, as the editor counts them (0 stays 0).
constexpr std::uint32_t units_after_mark(std::uint32_t units) noexcept { return units == 0 ? 0 : units - 1; }

// Only the exact text "utf-32" selects character counting; anything else counts UTF-16 units.
constexpr bool counts_characters(std::string_view encoding) noexcept { return encoding == "utf-32"; }

// Units of one character: 2 for a character above U+FFFF in UTF-16, else 1.
constexpr std::uint32_t position_units_of(char32_t c, bool characters) noexcept {
  return (!characters && c > 0xFFFF) ? 2 : 1;
}

// Column in position units of the first `n` characters of `line` (stopping at its end).
std::uint32_t chars_to_position_units(std::string_view line, std::uint32_t n,
                                      std::string_view encoding) noexcept;

// The column in position units of every character of `line` and of its end (one entry more than
// the line has characters): the way to convert many columns of one long line.
std::vector<std::uint32_t> position_unit_offsets(std::string_view line, std::string_view encoding);
// The same over characters already decoded; `characters` as `counts_characters` gives it.
void position_unit_offsets(std::span<const char32_t> line, bool characters, std::vector<std::uint32_t>& out);

// Columns as the parser counts them (parser columns): every character of the line but a carriage
// return takes one. A carriage return inside a line belongs to the character after it; a run of
// them that ends the line comes after the line's last column. Lines break at line feeds only.
//
// The position units before parser column `column` of `line` (the line's length in units past its
// end).
std::uint32_t columns_to_position_units(std::string_view line, std::uint32_t column,
                                        std::string_view encoding) noexcept;
// The position units before every parser column of `line` and at its end (one entry more than the
// line has columns); `out` is reused.
void column_unit_offsets(std::string_view line, bool characters, std::vector<std::uint32_t>& out);
//
// A range's end is the place right after its last character. Where carriage returns stand before
// the character at parser column `column`, a range that ends at that column ends before them,
// while one that starts there starts after them. The position units where a range ending at parser
// column `column` of `line` ends: 0 at column 0, else the units up to the end of the character at
// column - 1 (the line's length without its ending run of carriage returns past its last column).
std::uint32_t column_end_to_position_units(std::string_view line, std::uint32_t column,
                                           std::string_view encoding) noexcept;
// The same for every parser column of `line` and its end (one entry more than the line has
// columns); `out` is reused.
void column_end_unit_offsets(std::string_view line, bool characters, std::vector<std::uint32_t>& out);
// The parser column of a column in position units (rounded down inside a character; the line's
// column count past its end).
std::uint32_t position_units_to_column(std::string_view line, std::uint32_t units,
                                       std::string_view encoding) noexcept;
// The number of parser columns of a line.
std::uint32_t column_count(std::string_view line) noexcept;

// Between parser columns and indexes into a line's decoded characters (where a carriage return is
// a character of its own, so that it still parts the words on either side of it).
//
// The index of the character at parser column `column` (past the carriage returns that belong to
// it); past the last column, the index just after the line's last character that is not a
// carriage return.
std::size_t column_char_index(std::span<const char32_t> line, std::uint32_t column) noexcept;
// The parser column of the character at `index`: a carriage return reads as the column of the
// character it belongs to; an index past the end as the line's column count.
std::uint32_t char_index_column(std::span<const char32_t> line, std::size_t index) noexcept;

// Byte offset into `line` of a column in position units; always a character boundary. A column
// between the two units of a character above U+FFFF rounds down to its start; a column past the
// end gives the line's byte length.
std::size_t position_units_to_byte_offset(std::string_view line, std::uint32_t column,
                                          std::string_view encoding) noexcept;

}  // namespace qelvok::support::paths
