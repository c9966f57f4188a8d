#pragma once
// The lines of a text read through its line-start table (the table the document store keeps for
// every open document), for answers that convert a few positions of a large document: nothing
// is split or copied, a line is cut out of the text only when asked for. Lines, line texts and
// conversions are those of `DocumentLines` (lines.hpp) over the same text and encoding.
#include <cstdint>
#include <span>
#include <string_view>

#include "lsp/protocol/basic.hpp"
#include "support/position_units.hpp"

namespace qelvok::lsp::lines {

class LineStartsView {
 public:
  // `starts`: 0, then one past every '\n' of `text` (as `build_line_starts` makes it). The text,
  // the table and the encoding are borrowed: they must outlive the view. `source` says whether the
  // text is an open document's or a file's read from disk (whose byte-order mark is not counted).
  LineStartsView(std::string_view text, std::span<const std::uint32_t> starts, std::string_view encoding,
                 support::paths::TextSource source) noexcept
      : text_(text), starts_(starts), encoding_(encoding),
        hidden_mark_(support::paths::hides_byte_order_mark(text, source)) {}

  // A text ending with '\n' has no empty last line, an empty text no line at all.
  bool has_line(std::uint32_t line) const noexcept { return line < starts_.size() && starts_[line] < text_.size(); }
  // The line's text without its '\n' and the '\r' right before it; empty past the last line.
  std::string_view line_text(std::uint32_t line) const noexcept;
  // A column in characters converted to position units of that line when the line exists;
  // unchanged otherwise.
  std::uint32_t to_position_units(std::uint32_t line, std::uint32_t column) const;
  // Where a range that ends at that column ends (before the carriage returns there).
  std::uint32_t end_to_position_units(std::uint32_t line, std::uint32_t column) const;
  // A range between two parser positions, as `DocumentLines::to_range` converts it.
  protocol::Range to_range(std::uint32_t start_line, std::uint32_t start_column, std::uint32_t end_line,
                           std::uint32_t end_column) const;

  std::string_view text() const noexcept { return text_; }
  std::span<const std::uint32_t> starts() const noexcept { return starts_; }

 private:
  std::string_view text_;
  std::span<const std::uint32_t> starts_;
  std::string_view encoding_;
  bool hidden_mark_ = false;
};

}  // namespace qelvok::lsp::lines
