#pragma once
// A document's lines with the negotiated position encoding: the view through which publishing,
// code actions and navigation turn positions in characters (what the parser, validation and the
// indexes keep) into LSP positions (0-based lines, columns in position units) and back.
//
// Lines are cut after every '\n'; the '\n' and one '\r' right before it do not belong to the line;
// a last piece without '\n' is a line too ('a\r' keeps its '\r'); an empty text has no lines and a
// text ending with '\n' has no empty last line. Position units are characters when the encoding is
// exactly "utf-32", UTF-16 code units otherwise. Columns in characters are counted as the parser
// counts them: a carriage return left inside a line takes no column (support/position_units.hpp).
// A text that begins with a byte-order mark keeps it in its first line (where the parser counts it
// as column 0). The text of an open document is the editor's buffer, which holds the mark: its
// first line is counted like any other. A file read from disk is shown without its mark: position
// units of its first line are counted from just after the mark, the mark itself standing at unit 0
// (support/position_units.hpp).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lsp/protocol/basic.hpp"
#include "support/position_units.hpp"

namespace qelvok::lsp::lines {

struct DocumentLines {
  // Slices of the text the view was built from; the view must not outlive that text.
  std::vector<std::string_view> lines;
  // Per line, whether it is all ASCII without a carriage return (filled by `create`): there a column in characters is its
  // own position, so a line with thousands of findings is not decoded again for each of them.
  std::vector<bool> ascii;
  // For every line of more than 256 bytes that is not all ASCII, by line number: the position
  // units before each of its characters and at its end, so that converting a column of a long
  // line does not decode it again either.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> long_line_units;
  // The same lines with the position units where a range ending at each column ends.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> long_line_end_units;
  std::string position_encoding = "utf-16";
  bool ends_with_newline = false;
  // The text was read from disk and begins with a byte-order mark (line 0 holds it) that the
  // editor does not show: line 0 is counted from after it.
  bool hidden_mark = false;

  // The view of one text: an open document's (`Editor`) or a file's read from disk (`Disk`).
  static DocumentLines create(std::string_view text, std::string_view encoding,
                              support::paths::TextSource source);

  bool has_line(std::uint32_t line) const noexcept { return line < lines.size(); }
  // The line's text; the empty text past the last line.
  std::string_view line_text(std::uint32_t line) const noexcept {
    return has_line(line) ? lines[line] : std::string_view();
  }
  // A column in characters from an LSP character (position units) on that line; a character
  // past the end gives the line's length, one inside a surrogate pair the column of its character.
  std::uint32_t char_column(std::uint32_t line, std::uint32_t character) const;
  // A column in characters converted to position units of that line when the line exists;
  // unchanged otherwise. This is where a position or a range's start lies: after the carriage
  // returns that stand before the character at that column.
  std::uint32_t to_position_units(std::uint32_t line, std::uint32_t column) const;
  // Where a range that ends at that column ends: right after the character before it, so before
  // any carriage returns there. Unchanged when the line does not exist.
  std::uint32_t end_to_position_units(std::uint32_t line, std::uint32_t column) const;
  // A range between two parser positions (0-based lines, columns in characters): its start
  // converted as a start, its end as an end. An empty range stays empty at its start's place.
  protocol::Range to_range(std::uint32_t start_line, std::uint32_t start_column, std::uint32_t end_line,
                           std::uint32_t end_column) const;

 private:
  // The two conversions over the line's own characters, a hidden mark included.
  std::uint32_t line_units(std::uint32_t line, std::uint32_t column) const;
  std::uint32_t line_end_units(std::uint32_t line, std::uint32_t column) const;
};

// Where a range that runs to the end of its line ends: (line, max(start + 1, the length in position
// units of the line without its trailing white space)); an empty or missing line gives start + 1.
protocol::Position line_end_position(const DocumentLines& lines, std::uint32_t line, std::uint32_t start);

// The end of a range at (end_line 0-based, end_col in characters), pulled back over trailing white
// space (to earlier lines while nothing but white space precedes it), never before `start`.
protocol::Position trimmed_range_end(const DocumentLines& lines, std::uint32_t end_line, std::uint16_t end_col,
                                     protocol::Position start);

}  // namespace qelvok::lsp::lines
