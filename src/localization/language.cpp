/*
 * Translates between language values and their texts through two tables. Both tables and the cast
 * in `parse_language_setting` rely on the enum's values 0 to 11, so a name's position must equal
 * its language's number. A byte past the tables, such as 255 for Unknown, gets a fallback text
 * instead of an out-of-range read.
 */
#include "localization/language.hpp"

#include <string>

#include "localization/text.hpp"

namespace qelvok::localization {
namespace {

constexpr std::array<std::string_view, kLanguageCount> kNames = {
    "english", "french",       "german",   "spanish", "russian", "polish",
    "braz_por", "simp_chinese", "japanese", "korean",  "turkish", "default",
};

constexpr std::array<std::string_view, kLanguageCount> kHeaderKeys = {
    "l_english",  "l_french",       "l_german",   "l_spanish", "l_russian", "l_polish",
    "l_braz_por", "l_simp_chinese", "l_japanese", "l_korean",  "l_turkish", "l_default",
};

}  // namespace

std::string_view language_name(Language language) noexcept {
  const auto index = static_cast<std::size_t>(language);
  return index < kNames.size() ? kNames[index] : std::string_view("?");
}

std::string_view language_header_key(Language language) noexcept {
  const auto index = static_cast<std::size_t>(language);
  return index < kHeaderKeys.size() ? kHeaderKeys[index] : std::string_view();
}

namespace service {

Language parse_language_setting(std::string_view setting) {
  // Not trimmed: a name with blanks around it names no language.
  const std::string lower = text::ascii_lower(setting);
  // `L_Chinese` becomes `l_chinese`, then `chinese`, and yields SimpChinese. The view points into
  // `lower`, which must outlive it.
  std::string_view name = lower;
  if (name.starts_with("l_")) name.remove_prefix(2);
  if (name == "chinese" || name == "simp_chinese") return Language::SimpChinese;
  if (name == "braz_por" || name == "brazilian" || name == "brazilian_portuguese") return Language::BrazPor;
  // A setting of just `l_` arrives here as an empty name.
  if (name.empty()) return Language::Unknown;
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<Language>(i);
  return Language::Unknown;
}

}  // namespace service
}  // namespace qelvok::localization
