#pragma once
// The client's locale tag turned into the server's UI language.
#include <string_view>

#include "support/locale.hpp"

namespace qelvok::lsp::i18n {

using support::Locale;

// The UI language of a locale tag such as "de-DE", "zh_TW" or "zh-Hant-HK". Blanks around the
// tag are ignored and ASCII letters compared without case. The primary subtag (up to the first
// '-' or '_') must be two letters: ar, de, es, fr and it give their language, zh gives
// traditional Chinese when the second subtag is tw, hk, mo or hant and simplified Chinese
// otherwise, anything else gives English. Pure.
Locale parse_locale(std::string_view tag);

}  // namespace qelvok::lsp::i18n
