#pragma once
// Maps parser positions (1-based line, 0-based column counted in characters) to byte offsets of
// the text they were parsed from. Columns are resolved lazily, one line at a time, because most
// lines of a document are never asked for.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qelvok::parser {

class LineIndex {
 public:
  // `text` is borrowed: it must outlive the index.
  LineIndex(std::string_view text, std::vector<std::size_t> line_starts);

  // Byte offset of (line, column). Line 0 is taken as line 1; a line past the last gives the text
  // length; a column past the end of its line gives the line's end (its line feed, or the text
  // end). The carriage return of a CR LF pair is the column just past the line's last character;
  // a carriage return inside a line takes no column, as in the parser. Fills column tables: one
  // index serves one thread.
  std::size_t offset_at(std::uint32_t line, std::uint16_t column);

  std::string_view text() const noexcept { return text_; }
  const std::vector<std::size_t>& line_starts() const noexcept { return line_starts_; }

 private:
  std::size_t past_lone_carriage_returns(std::size_t offset) const noexcept;

  struct ColumnTable {
    std::vector<std::size_t> offsets;  // entry k: offset of character k of the line
    bool complete = false;             // the table has reached the line's end
  };

  std::string_view text_;
  std::vector<std::size_t> line_starts_;
  // Only the lines asked for get a table: a large document is mostly never asked about.
  std::unordered_map<std::uint32_t, ColumnTable> columns_;
};

namespace fix {

// 0, then the offset just after every line feed. A text ending with a line feed has a last,
// empty line.
std::vector<std::size_t> line_starts(std::string_view text);

LineIndex new_line_index(std::string_view text, std::vector<std::size_t> line_starts);

inline std::size_t offset_at(LineIndex& index, std::uint32_t line, std::uint16_t column) {
  return index.offset_at(line, column);
}

}  // namespace fix

}  // namespace qelvok::parser
