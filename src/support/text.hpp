#pragma once
// Small text helpers shared by every component: ASCII case folding and comparison, Unicode
// White_Space trimming and UTF-8 character boundaries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace qelvok::support {

constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool has_ascii_upper(std::string_view text) noexcept {
  std::size_t i = 0;
  if (!std::is_constant_evaluated()) {
    // Eight bytes at a time: adding to each byte's low seven bits sets its top bit from 'A' on,
    // and from past 'Z' on; a byte whose own top bit is set is no capital.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kTops = 0x8080808080808080ull;
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, 8);
      const std::uint64_t low = word & ~kTops;
      const std::uint64_t from_a = low + kOnes * (0x80 - 'A');
      const std::uint64_t past_z = low + kOnes * (0x80 - 'Z' - 1);
      if ((from_a & ~past_z & ~word & kTops) != 0) return true;
    }
  }
  for (; i < text.size(); ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') return true;
  }
  return false;
}

// Equal when ASCII letters are compared without case and every other byte exactly.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

constexpr bool ascii_istarts_with(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

constexpr bool ascii_iends_with(std::string_view text, std::string_view suffix) noexcept {
  return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

inline void ascii_lower_in_place(std::string& text) noexcept {
  for (char& c : text) c = ascii_lower(c);
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  ascii_lower_in_place(out);
  return out;
}

// The text without leading and trailing Unicode white space (the White_Space property). Bytes
// that are not valid UTF-8 are never white space.
std::string_view trim_white_space(std::string_view text) noexcept;

// The start of the character that ends at `end` (0 < end <= text.size()): the lead byte of a
// valid UTF-8 sequence spanning exactly up to `end`, else `end - 1`.
std::size_t last_char_start(std::string_view text, std::size_t end) noexcept;

}  // namespace qelvok::support
