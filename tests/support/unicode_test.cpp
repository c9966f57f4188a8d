/*
 * Pins the Unicode helpers to fixed examples: lower-casing of UTF-8 strings, property lookups on
 * single code points, and UTF-8 decoding and encoding.
 */
#include "support/unicode.hpp"

#include <gtest/gtest.h>

namespace qelvok::support::unicode {
namespace {

TEST(Unicode, LowerCaseIsFullMapping) {
  EXPECT_EQ(to_lower("ABC_def"), "abc_def");
  EXPECT_EQ(to_lower("\xC3\x84pfel"), "\xC3\xA4pfel");              // Äpfel
  EXPECT_EQ(to_lower("\xC3\x9F"), "\xC3\x9F");                      // ß is its own lower case
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");                     // İ -> i + combining dot
  // The sigma takes its final form because it ends a word after a letter, so the mapping depends
  // on neighbours.
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");      // ΟΣ -> ος (final sigma)
  // The literals are split because a hex escape swallows following hex digits, here the B.
  EXPECT_EQ(to_lower("A\xFF" "B"), "a\xFF" "b");                    // ill-formed bytes pass through
  EXPECT_FALSE(changes_when_lowercased("\xC3\x9F"));
  EXPECT_TRUE(changes_when_lowercased("a\xC3\x84"));
}

TEST(Unicode, Properties) {
  for (char32_t c : {U'\t', U'\r', U' ', U'\u0085', U'\u00A0', U'\u2028', U'\u3000'}) EXPECT_TRUE(is_white_space(c));
  for (char32_t c : {U'a', U'\u200B', U'\u00AD'}) EXPECT_FALSE(is_white_space(c));
  EXPECT_TRUE(is_alphabetic(U'\u00E4'));
  EXPECT_FALSE(is_alphabetic(U'\u20AC'));
  EXPECT_TRUE(is_numeric(U'\u0663'));  // Arabic-Indic three, Nd
  EXPECT_TRUE(is_numeric(U'\u2167'));  // Roman numeral eight, Nl
  EXPECT_TRUE(is_numeric(U'\u00BD'));  // one half, No
  EXPECT_FALSE(is_numeric(U'x'));
  EXPECT_TRUE(is_grapheme_extend(U'\u0301'));
  EXPECT_EQ(general_category(U'\u20AC'), GeneralCategory::Sc);
  EXPECT_EQ(general_category(U'A'), GeneralCategory::Lu);
  // One past U+10FFFF, the last code point.
  EXPECT_FALSE(is_alphabetic(0x110000));
}

TEST(Unicode, DecodeAlwaysAdvances) {
  const std::string text = "a\xC3\xA4\xE2\x80\x99\xF0\x9F\x98\x80\xFF\xC3";
  std::vector<std::pair<char32_t, std::uint32_t>> got;
  for (std::size_t p = 0; p < text.size();) {
    auto d = decode_utf8(text, p);
    got.emplace_back(d.code_point, d.length);
    // A zero length would loop here forever.
    p += d.length;
  }
  // Sequences start at offsets 0, 1, 3, 6, 10 and 11; the invalid 0xFF and the cut-off 0xC3 each
  // advance one byte.
  std::vector<std::pair<char32_t, std::uint32_t>> want = {
      {U'a', 1}, {U'\u00E4', 2}, {U'\u2019', 3}, {U'\U0001F600', 4}, {0xFFFD, 1}, {0xFFFD, 1}};
  EXPECT_EQ(got, want);
  std::string out;
  append_utf8(out, U'\u00E4');
  // A surrogate has no UTF-8 form, so U+FFFD is appended.
  append_utf8(out, 0xD800);
  EXPECT_EQ(out, "\xC3\xA4\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qelvok::support::unicode
