/*
 * Edits the text in place, turning each change's positions into byte offsets only when its turn
 * comes, because earlier changes may have moved everything after them.
 */
#include "lsp/documents/content_changes.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "support/position_units.hpp"

namespace qelvok::lsp {

namespace {

// The byte offset of a position in the text, clamped to its line and to the text.
std::size_t byte_offset(std::string_view text, const protocol::Position& position, std::string_view encoding) {
  std::size_t start = 0;
  for (std::uint32_t line = 0; line < position.line; ++line) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) return text.size();
    start = feed + 1;
  }
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) {
    // The `end > start` test keeps an empty line from looking at the byte before it, which for the
    // first line would lie outside the text.
    end = text.size();
  } else if (end > start && text[end - 1] == '\r') {
    --end;
  }
  return start + support::paths::position_units_to_byte_offset(text.substr(start, end - start), position.character,
                                                                encoding);
}

}  // namespace

void apply_ranged_changes(std::string& text, std::span<const protocol::RangedChange> changes,
                          std::string_view encoding) {
  for (const auto& change : changes) {
    std::size_t from = byte_offset(text, change.range.start, encoding);
    std::size_t to = byte_offset(text, change.range.end, encoding);
    if (to < from) std::swap(from, to);
    text.replace(from, to - from, change.text);
  }
}

}  // namespace qelvok::lsp
