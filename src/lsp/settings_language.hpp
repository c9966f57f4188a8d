#pragma once
// Stand-in for the localisation component's language byte and its settings parser, which the
// settings readers need. It knows only the language names; the localisation component replaces
// this file (and its include in lsp/settings.hpp) when it lands.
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

// "english", "french", ... "default"; "?" for a byte that names no language.
std::string_view language_name(Language language) noexcept;

namespace service {

// The language a setting names: blanks around it ignored, ASCII case ignored, an optional "l_"
// prefix, and the aliases "chinese" (simp_chinese) and "brazilian", "brazilian_portuguese"
// (braz_por). `Unknown` when it names none.
Language parse_language_setting(std::string_view text);

}  // namespace service
}  // namespace qelvok::localization
