/*
 * Checks the mapping from locale bytes to language codes, then the process-wide locale, which one
 * test changes and puts back.
 */
#include "support/locale.hpp"

#include <gtest/gtest.h>

namespace qelvok::support {
namespace {

TEST(SupportLocale, CodesFollowTheByteAndOutOfRangeReadsAsEnglish) {
  const std::pair<std::uint8_t, std::string_view> cases[] = {
      {0, "en"}, {1, "ar"}, {2, "de"}, {3, "es"}, {4, "fr"}, {5, "it"}, {6, "zh-cn"}, {7, "zh-tw"}, {8, "en"}, {255, "en"},
  };
  for (const auto& [byte, code] : cases) {
    EXPECT_EQ(locale_code(static_cast<Locale>(byte)), code) << int(byte);
    EXPECT_EQ(locale_code(locale_from_byte(byte)), code) << int(byte);
  }
}

TEST(SupportLocale, ProcessWideValueStartsEnglishAndKeepsWhatIsSet) {
  EXPECT_EQ(current_locale(), Locale::En);
  set_current_locale(Locale::ZhHant);
  EXPECT_EQ(current_locale(), Locale::ZhHant);
  // The cast bypasses locale_from_byte, so the out-of-range 9 reaches the setter itself.
  set_current_locale(static_cast<Locale>(9));
  EXPECT_EQ(current_locale(), Locale::En);
  // The first expectation above needs English again if the test repeats in one process.
  set_current_locale(Locale::En);
}

}  // namespace
}  // namespace qelvok::support
