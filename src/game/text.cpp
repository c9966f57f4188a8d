/*
 * Trims ASCII and Unicode white space from both ends of a UTF-8 text in one forward pass; the
 * result is a view into the caller's buffer.
 */
#include "game/text.hpp"

#include "support/unicode.hpp"

namespace qelvok::game::text {

std::string_view trim_white_space(std::string_view text) noexcept {
  namespace uc = support::unicode;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = uc::decode_utf8(text, i);
    const char32_t c = d.code_point;
    const bool white = c < 0x80 ? (c == ' ' || (c >= '\t' && c <= '\r'))
                                : (c != 0xFFFD || d.length != 1) && uc::is_white_space(c);
    if (!white) {
      if (!seen) begin = i;
      seen = true;
      // Moves with each non-blank character, so " a b " gives begin 1, end 4 and keeps the inner
      // blank.
      end = i + d.length;
    }
    i += d.length;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace qelvok::game::text
