/*
 * Converts between language values and their setting names through one table, whose positions
 * double as the enum's numbers.
 */
#include "lsp/settings_language.hpp"

#include <array>
#include <string>

#include "support/text.hpp"

namespace qelvok::localization {
namespace {

// The order must match `Language` 0 to 11, because both directions use the position as the value:
// "polish" at index 5 is `Language::Polish`.
constexpr std::array<std::string_view, 12> kNames = {
    "english", "french",       "german",   "spanish", "russian", "polish",
    "braz_por", "simp_chinese", "japanese", "korean",  "turkish", "default",
};


}  // namespace

std::string_view language_name(Language language) noexcept {
  const auto index = static_cast<std::size_t>(language);
  // `Unknown` is 255, beyond the 12 names, so it gives "?".
  return index < kNames.size() ? kNames[index] : std::string_view("?");
}

namespace service {

Language parse_language_setting(std::string_view text) {
  const std::string lower = support::ascii_lower(text);
  std::string_view name = lower;
  // Removed after lowering, so "L_German" becomes "german" and matches index 2.
  if (name.starts_with("l_")) name.remove_prefix(2);
  if (name == "chinese" || name == "simp_chinese") return Language::SimpChinese;
  if (name == "braz_por" || name == "brazilian" || name == "brazilian_portuguese") return Language::BrazPor;
  if (name.empty()) return Language::Unknown;
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<Language>(i);
  return Language::Unknown;
}

}  // namespace service
}  // namespace qelvok::localization
