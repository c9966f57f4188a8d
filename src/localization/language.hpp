#pragma once
// The language of a localisation file: one byte, with the header key ("l_english") and the
// display name ("english") of each known language. 255 means that no known language applies.
#include <array>
#include <cstdint>
#include <string_view>

namespace qelvok::localization {

enum class Language : std::uint8_t {
  English = 0,
  French = 1,
  German = 2,
  Spanish = 3,
  Russian = 4,
  Polish = 5,
  BrazPor = 6,
  SimpChinese = 7,
  Japanese = 8,
  Korean = 9,
  Turkish = 10,
  Default = 11,
  Unknown = 255,
};

inline constexpr std::size_t kLanguageCount = 12;

// The known languages in table order.
inline constexpr std::array<Language, kLanguageCount> kAllLanguages = {
    Language::English,  Language::French,      Language::German,   Language::Spanish,
    Language::Russian,  Language::Polish,      Language::BrazPor,  Language::SimpChinese,
    Language::Japanese, Language::Korean,      Language::Turkish,  Language::Default,
};

// The display name: "english", "french", ... "default"; "?" for a byte that names no language.
std::string_view language_name(Language language) noexcept;

// The header key: "l_english", ... "l_default"; empty for a byte that names no language.
std::string_view language_header_key(Language language) noexcept;

namespace service {

// The language a setting or a language list names: ASCII case ignored, an optional "l_" prefix
// dropped first, then the aliases "chinese" (simp_chinese) and "brazilian",
// "brazilian_portuguese" (braz_por). Blanks are not trimmed. `Unknown` when it names none.
Language parse_language_setting(std::string_view text);

}  // namespace service
}  // namespace qelvok::localization
