/*
 * Examines UTF-8 text one character at a time for trimming, counting, lower-casing and path names.
 * ASCII bytes take a short path, and other characters go through the support decoder. Trimming and
 * counting of white space share white_space_at, so they agree on what is white space. The views
 * returned by the trims and file_name point into the argument and live no longer than its storage.
 */
#include "localization/text.hpp"

#include "support/text.hpp"
#include "support/unicode.hpp"

namespace qelvok::localization::text {

// `at` must be below the text's size, as the byte is read without a check. `length` is set for
// both answers.
bool white_space_at(std::string_view text, std::size_t at, std::size_t& length) noexcept {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) {
    length = 1;
    return (byte >= 0x09 && byte <= 0x0D) || byte == 0x20;
  }
  const auto decoded = support::unicode::decode_utf8(text, at);
  length = decoded.length;
  return support::unicode::is_white_space(decoded.code_point);
}

std::string_view trim_start(std::string_view text) noexcept {
  std::size_t at = 0;
  std::size_t length = 0;
  while (at < text.size() && white_space_at(text, at, length)) at += length;
  return text.substr(at);
}

std::string_view trim_end(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    // Walks back over at most three continuation bytes to the start of the last character. For
    // U+3000, bytes E3 80 80, `start` goes from 2 to 0.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t length = 0;
    // The length test stops the trim when the decoded character does not end exactly at `end`, as
    // with stray continuation bytes.
    if (!white_space_at(text, start, length) || start + length != end) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) noexcept { return trim_end(trim_start(text)); }

std::size_t leading_white_space_chars(std::string_view text) noexcept {
  std::size_t at = 0;
  std::size_t count = 0;
  std::size_t length = 0;
  while (at < text.size() && white_space_at(text, at, length)) {
    at += length;
    ++count;
  }
  return count;
}

std::size_t char_count(std::string_view text) noexcept {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    at += byte < 0x80 ? 1 : support::unicode::decode_utf8(text, at).length;
    ++count;
  }
  return count;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept { return support::ascii_iequals(a, b); }

namespace {

bool is_ascii(std::string_view text) noexcept {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string full_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  return support::unicode::to_lower(text);
}

// The result may point into `scratch`, so it is valid until the next call that reuses that string.
std::string_view full_lower(std::string_view text, std::string& scratch) {
  if (!is_ascii(text)) {
    scratch = support::unicode::to_lower(text);
    return scratch;
  }
  if (!support::has_ascii_upper(text)) return text;
  scratch.assign(text);
  support::ascii_lower_in_place(scratch);
  return scratch;
}

std::string_view file_name(std::string_view path) noexcept {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace qelvok::localization::text
