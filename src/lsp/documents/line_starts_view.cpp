#include "lsp/documents/line_starts_view.hpp"

#include "support/position_units.hpp"

namespace qelvok::lsp::lines {

std::string_view LineStartsView::line_text(std::uint32_t line) const noexcept {
  if (!has_line(line)) return {};
  const std::size_t start = starts_[line];
  if (line + 1 >= starts_.size()) return text_.substr(start);  // the last piece, without '\n'
  std::size_t end = starts_[line + 1] - 1;                      // at its '\n'
  if (end > start && text_[end - 1] == '\r') --end;
  return text_.substr(start, end - start);
}

std::uint32_t LineStartsView::to_position_units(std::uint32_t line, std::uint32_t column) const {
  if (!has_line(line)) return column;
  return support::paths::columns_to_position_units(line_text(line), column, encoding_);
}

}  // namespace qelvok::lsp::lines
