#include "lsp/settings_language.hpp"

#include <array>
#include <string>

#include "support/unicode.hpp"

namespace qelvok::localization {
namespace {

constexpr std::array<std::string_view, 12> kNames = {
    "english", "french",       "german",   "spanish", "russian", "polish",
    "braz_por", "simp_chinese", "japanese", "korean",  "turkish", "default",
};

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto d = support::unicode::decode_utf8(text, begin);
    if (!support::unicode::is_white_space(d.code_point)) break;
    begin += d.length;
  }
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const auto d = support::unicode::decode_utf8(text, at);
    at += d.length;
    if (!support::unicode::is_white_space(d.code_point)) end = at;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string_view language_name(Language language) noexcept {
  const auto index = static_cast<std::size_t>(language);
  return index < kNames.size() ? kNames[index] : std::string_view("?");
}

namespace service {

Language parse_language_setting(std::string_view text) {
  std::string lower(trim_white_space(text));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "chinese" || lower == "simp_chinese") return Language::SimpChinese;
  if (lower == "braz_por" || lower == "brazilian" || lower == "brazilian_portuguese") return Language::BrazPor;
  std::string_view name = lower;
  if (name.starts_with("l_")) name.remove_prefix(2);
  if (name.empty()) return Language::Unknown;
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<Language>(i);
  return Language::Unknown;
}

}  // namespace service
}  // namespace qelvok::localization
