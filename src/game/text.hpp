#pragma once
// Small text helpers of the game component: ASCII case folding and Unicode white-space trimming.
#include <string>
#include <string_view>

namespace qelvok::game::text {

constexpr char ascii_lower_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal when ASCII letters are compared without case and every other byte exactly.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

constexpr bool has_ascii_upper(std::string_view text) noexcept {
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

inline void ascii_lower_in_place(std::string& text) noexcept {
  for (char& c : text) c = ascii_lower_char(c);
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  ascii_lower_in_place(out);
  return out;
}

// The text without leading and trailing Unicode white space (White_Space property).
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace qelvok::game::text
