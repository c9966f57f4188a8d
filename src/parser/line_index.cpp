#include "parser/line_index.hpp"

#include <cstring>

#include "support/unicode.hpp"

namespace qelvok::parser {

LineIndex::LineIndex(std::string_view text, std::vector<std::size_t> line_starts)
    : text_(text), line_starts_(std::move(line_starts)) {}

// The parser gives a carriage return no column. One that ends a line (before its line feed or at
// the text end) stays addressable as the column past the line's last character; a run of them
// inside a line belongs to the character after it, so that columns match the parser's.
std::size_t LineIndex::past_lone_carriage_returns(std::size_t offset) const noexcept {
  std::size_t at = offset;
  while (at < text_.size() && text_[at] == '\r') ++at;
  return (at > offset && at < text_.size() && text_[at] != '\n') ? at : offset;
}

std::size_t LineIndex::offset_at(std::uint32_t line, std::uint16_t column) {
  if (line == 0) line = 1;
  if (line > line_starts_.size()) return text_.size();
  ColumnTable& table = columns_[line];
  if (table.offsets.empty()) table.offsets.push_back(past_lone_carriage_returns(line_starts_[line - 1]));
  while (table.offsets.size() <= column && !table.complete) {
    const std::size_t at = table.offsets.back();
    if (at >= text_.size() || text_[at] == '\n') {
      table.complete = true;
    } else {
      table.offsets.push_back(past_lone_carriage_returns(at + support::unicode::decode_utf8(text_, at).length));
    }
  }
  return column < table.offsets.size() ? table.offsets[column] : table.offsets.back();
}

namespace fix {

std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  starts.push_back(0);
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (const char* p = begin; p < end;) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (hit == nullptr) break;
    p = static_cast<const char*>(hit) + 1;
    starts.push_back(static_cast<std::size_t>(p - begin));
  }
  return starts;
}

LineIndex new_line_index(std::string_view text, std::vector<std::size_t> line_starts) {
  return LineIndex(text, std::move(line_starts));
}

}  // namespace fix
}  // namespace qelvok::parser
