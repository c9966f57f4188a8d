/*
 * Finds where an entry's key ends by adding the character count of its text to the start column,
 * so the result stays on the start line.
 */
#include <algorithm>
#include <cstdint>

#include "validation/ctx.hpp"

namespace qelvok::validation::ctx {

namespace {

std::uint64_t count_chars(std::string_view text) noexcept {
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts
  // characters: the bytes C3 A9 add one column, not two.
  return static_cast<std::uint64_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

parser::Position key_end(const parser::Entry& entry, std::string_view key_text,
                         const string_table::StringTable& table) {
  const std::uint64_t chars =
      string_table::with_text(table, entry.key.exact, [](std::string_view text) { return count_chars(text); })
          .value_or(count_chars(key_text));
  // Clamped while still 64 bits wide, because the narrowing cast below would wrap a larger sum.
  const std::uint64_t column = std::min<std::uint64_t>(entry.start.column + chars, parser::kMaxColumn);
  return parser::Position{entry.start.line, static_cast<std::uint16_t>(column)};
}

}  // namespace qelvok::validation::ctx
