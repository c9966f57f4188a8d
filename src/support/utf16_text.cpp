/*
 * Walks the bytes two at a time from the offset that `utf16_start` reports, joins surrogate pairs
 * and appends each code point as UTF-8. When `utf16_start` finds no UTF-16 text, the result is
 * empty.
 */
#include "support/utf16_text.hpp"

#include <cstddef>
#include <cstdint>

#include "support/text_decode.hpp"
#include "support/unicode.hpp"

namespace qelvok::support {

std::string utf16_to_utf8(std::string_view bytes) {
  std::string out;
  const auto start = utf16_start(bytes);
  if (!start) return out;
  const bool little = start->little_endian;
  const auto unit_at = [&](std::size_t at) -> char16_t {
    const auto first = static_cast<unsigned char>(bytes[at]);
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char16_t>(little ? (second << 8) | first : (first << 8) | second);
  };
  out.reserve(bytes.size() / 2);
  std::size_t at = start->offset;
  while (at + 1 < bytes.size()) {
    const char16_t unit = unit_at(at);
    at += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < bytes.size()) {
      // Only a matching low unit is consumed here; otherwise it is read again as the next unit.
      const char16_t low = unit_at(at);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        at += 2;
        // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        unicode::append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    // A lone surrogate becomes U+FFFD (append_utf8 replaces it).
    unicode::append_utf8(out, unit);
  }
  if (at < bytes.size()) unicode::append_utf8(out, 0xFFFD);
  return out;
}

}  // namespace qelvok::support
