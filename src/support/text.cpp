/*
 * Steps over whole UTF-8 characters from both ends of a text to drop white space, returning a view
 * into the caller's text.
 */
#include "support/text.hpp"

#include "support/unicode.hpp"

namespace qelvok::support {

std::size_t last_char_start(std::string_view text, std::size_t end) noexcept {
  std::size_t at = end - 1;
  while (at > 0 && end - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  // The candidate counts only if it decodes exactly up to end; in "a\x80" the step back reaches
  // 'a', whose length is 1, so the result is 1, the stray byte.
  if (at + unicode::decode_utf8(text, at).length == end) return at;
  return end - 1;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto d = unicode::decode_utf8(text, begin);
    if (!unicode::is_white_space(d.code_point)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = last_char_start(text, end);
    if (start < begin) break;
    const auto d = unicode::decode_utf8(text, start);
    if (start + d.length != end || !unicode::is_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace qelvok::support
