#include "support/utf16_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace qelvok::support {
namespace {

std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

TEST(Utf16Text, BothByteOrdersSurrogatesAndBrokenUnits) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"little-endian", bytes({0xFF, 0xFE, 'a', 0, 0xE9, 0, 0x2F, 0x75}), "a\xC3\xA9\xE7\x94\xAF"},
      {"big-endian", bytes({0xFE, 0xFF, 0, 'a', 0x75, 0x2F}), "a\xE7\x94\xAF"},
      {"surrogate pair", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80"},
      {"lone high surrogate", bytes({0xFF, 0xFE, 0x3D, 0xD8, 'x', 0}), "\xEF\xBF\xBDx"},
      {"lone low surrogate", bytes({0xFE, 0xFF, 0xDE, 0x00}), "\xEF\xBF\xBD"},
      {"odd trailing byte", bytes({0xFF, 0xFE, 'a', 0, 'b'}), "a\xEF\xBF\xBD"},
      {"mark only", bytes({0xFF, 0xFE}), ""},
      {"no mark", "plain text", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_to_utf8(c.in), c.out) << c.what;
}

}  // namespace
}  // namespace qelvok::support
