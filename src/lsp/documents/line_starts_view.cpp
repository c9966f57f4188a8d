/*
 * Cuts single lines out of a borrowed text through its table of line starts and converts character
 * columns on them to position units. Both column conversions take their slice from line_text and
 * hand it to the position_units helpers, and to_range uses one for its start and the other for its
 * end. No result is kept, so each conversion cuts its line anew.
 */
#include "lsp/documents/line_starts_view.hpp"

#include "support/position_units.hpp"

namespace qelvok::lsp::lines {

std::string_view LineStartsView::line_text(std::uint32_t line) const noexcept {
  if (!has_line(line)) return {};
  const std::size_t start = starts_[line];
  if (line + 1 >= starts_.size()) return text_.substr(start);  // the last piece, without '\n'
  std::size_t end = starts_[line + 1] - 1;                      // at its '\n'
  // For "ab\r\n" at start 0 the next start is 4, so end is 3 and steps back to 2. On an empty line
  // the end > start test stops the read of a byte before the line.
  if (end > start && text_[end - 1] == '\r') --end;
  return text_.substr(start, end - start);
}

std::uint32_t LineStartsView::to_position_units(std::uint32_t line, std::uint32_t column) const {
  if (!has_line(line)) return column;
  const std::uint32_t units = support::paths::columns_to_position_units(line_text(line), column, encoding_);
  return line == 0 && hidden_mark_ ? support::paths::units_after_mark(units) : units;
}

std::uint32_t LineStartsView::end_to_position_units(std::uint32_t line, std::uint32_t column) const {
  if (!has_line(line)) return column;
  const std::uint32_t units = support::paths::column_end_to_position_units(line_text(line), column, encoding_);
  return line == 0 && hidden_mark_ ? support::paths::units_after_mark(units) : units;
}

protocol::Range LineStartsView::to_range(std::uint32_t start_line, std::uint32_t start_column, std::uint32_t end_line,
                                         std::uint32_t end_column) const {
  const protocol::Position start{start_line, to_position_units(start_line, start_column)};
  if (start_line == end_line && start_column == end_column) return protocol::Range{start, start};
  return protocol::Range{start, protocol::Position{end_line, end_to_position_units(end_line, end_column)}};
}

}  // namespace qelvok::lsp::lines
