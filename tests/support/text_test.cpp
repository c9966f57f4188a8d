#include "support/environment.hpp"
#include "support/text.hpp"

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace qelvok::support {
namespace {

TEST(Text, AsciiCaseFoldsOnlyAToZ) {
  EXPECT_EQ(ascii_lower("AbC_\xC3\x84[Z]"), "abc_\xC3\x84[z]");  // Ä and '[' untouched
  EXPECT_TRUE(ascii_iequals("Content-Length", "content-length"));
  EXPECT_FALSE(ascii_iequals("\xC3\x84", "\xC3\xA4"));
  EXPECT_FALSE(ascii_iequals("ab", "abc"));
  EXPECT_TRUE(ascii_istarts_with("L_English", "l_"));
  EXPECT_FALSE(ascii_istarts_with("l", "l_"));
  EXPECT_TRUE(ascii_iends_with("file.QZT", ".qzt"));
  EXPECT_TRUE(has_ascii_upper("abC"));
  EXPECT_FALSE(has_ascii_upper("ab\xC3\x84"));
}

// Long names are looked at eight bytes at a time: every byte value at every place of a word and
// of the tail answers as the byte alone does.
TEST(Text, FindsACapitalAtEveryPlaceOfALongName) {
  for (std::size_t size : {8u, 13u, 24u}) {
    for (std::size_t at = 0; at < size; ++at) {
      for (int b = 0; b < 256; ++b) {
        std::string text(size, 'a');
        text[at] = static_cast<char>(b);
        EXPECT_EQ(has_ascii_upper(text), b >= 'A' && b <= 'Z') << size << " " << at << " " << b;
      }
    }
  }
  // Bytes above 0x7F beside the range's edges carry nothing into their neighbours.
  EXPECT_FALSE(has_ascii_upper("\xFF@\xFF[\xC1\xDA@[`{\x80\x7F"));
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  for (const auto& c : std::initializer_list<Case>{
           {" \t a b \r\n", "a b"},
           {"\xC2\xA0x\xE3\x80\x80", "x"},          // no-break space, ideographic space
           {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is not white
           {"x \x80", "x \x80"},                     // a stray continuation byte is not white
           {"\xC2 ", "\xC2"},                        // a cut sequence stays
           {"   ", ""},
           {"", ""},
       }) {
    EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
  }
}

TEST(Text, LastCharacterStart) {
  EXPECT_EQ(last_char_start("a\xC3\xA4", 3), 1u);
  EXPECT_EQ(last_char_start("a\xF0\x9F\x98\x80", 5), 1u);
  EXPECT_EQ(last_char_start("ab", 2), 1u);
  EXPECT_EQ(last_char_start("a\x80\x80", 3), 2u);  // no lead byte: the last byte alone
}

TEST(Environment, FlagsAndTexts) {
  ::setenv("QELVOK_TEXT_TEST_VAR", "yes", 1);
  EXPECT_TRUE(env_flag("QELVOK_TEXT_TEST_VAR"));
  ::setenv("QELVOK_TEXT_TEST_VAR", "Yes", 1);
  EXPECT_FALSE(env_flag("QELVOK_TEXT_TEST_VAR"));
  EXPECT_EQ(env_text("QELVOK_TEXT_TEST_VAR"), "Yes");
  ::setenv("QELVOK_TEXT_TEST_VAR", "\xFF", 1);
  EXPECT_EQ(env_text("QELVOK_TEXT_TEST_VAR"), std::nullopt);
  ::unsetenv("QELVOK_TEXT_TEST_VAR");
  EXPECT_FALSE(env_flag("QELVOK_TEXT_TEST_VAR"));
  EXPECT_EQ(env_text("QELVOK_TEXT_TEST_VAR"), std::nullopt);
}

}  // namespace
}  // namespace qelvok::support
