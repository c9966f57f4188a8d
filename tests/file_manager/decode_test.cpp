#include "file_manager/decode.hpp"
#include "file_manager/extensions.hpp"

#include <gtest/gtest.h>

namespace fm = qelvok::file_manager;
using fm::TextEncoding;

TEST(DecodeText, PicksTheEncoding) {
  struct Case {
    std::string in;
    std::string out;
    TextEncoding enc;
  };
  const Case cases[] = {
      {"", "", TextEncoding::Utf8},
      {"abc", "abc", TextEncoding::Utf8},
      {"\xEF\xBB\xBF", "\xEF\xBB\xBF", TextEncoding::Utf8Bom},  // the mark stays as U+FEFF
      {"\xEF\xBB\xBF" "a\xC3\xA9", "\xEF\xBB\xBF" "a\xC3\xA9", TextEncoding::Utf8Bom},
      {"\xEF\xBB\xBF\x80", "\xE2\x82\xAC", TextEncoding::Windows1252},  // mark dropped, euro sign
      // One invalid byte makes the whole file Windows-1252, valid sequences included.
      {"\xC3\xA9\xFF", "\xC3\x83\xC2\xA9\xC3\xBF", TextEncoding::Windows1252},
      {"\x81", "\xEF\xBF\xBD", TextEncoding::Windows1252},
      {"\xA0", "\xC2\xA0", TextEncoding::Windows1252},
      {"\x9F", "\xC5\xB8", TextEncoding::Windows1252},
      {"\x8D\x8F\x90\x9D", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", TextEncoding::Windows1252},
      {std::string("a\0b", 3), std::string("a\0b", 3), TextEncoding::Utf8},
  };
  for (const auto& c : cases) {
    auto [text, enc] = fm::decode_text(c.in);
    EXPECT_EQ(text, c.out);
    EXPECT_EQ(enc, c.enc);
  }
}

TEST(DecodeText, RejectsInvalidUtf8Forms) {
  for (const char* bad : {"\xC0\x80",          // overlong
                          "\xE0\x80\x80",      // overlong
                          "\xED\xA0\x80",      // surrogate
                          "\xF4\x90\x80\x80",  // above U+10FFFF
                          "\xE2\x82",          // truncated
                          "\x80"}) {
    EXPECT_FALSE(fm::is_valid_utf8(bad)) << bad;
    EXPECT_EQ(fm::decode_text(bad).second, TextEncoding::Windows1252);
    // ASCII is checked eight bytes at a time: a bad form at every offset of such a run is seen.
    for (std::size_t lead = 0; lead <= 9; ++lead)
      EXPECT_FALSE(fm::is_valid_utf8(std::string(lead, 'a') + bad + std::string(9, 'b'))) << lead << bad;
  }
  EXPECT_TRUE(fm::is_valid_utf8("\xF4\x8F\xBF\xBF\xED\x9F\xBF"));
  for (std::size_t lead = 0; lead <= 9; ++lead)
    EXPECT_TRUE(fm::is_valid_utf8(std::string(lead, 'a') + "\xE2\x82\xAC" + std::string(9, 'b'))) << lead;
}

TEST(Extensions, LocalisationExtensions) {
  for (const char* yes : {"yml", "YAML", "Csv"}) EXPECT_TRUE(fm::is_localisation_extension(yes));
  for (const char* no : {"", "txt", "ymlx", ".yml"}) EXPECT_FALSE(fm::is_localisation_extension(no));
}
