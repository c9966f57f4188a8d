#include "support/utf16_text.hpp"

#include <optional>
#include <string>

#include "support/text_decode.hpp"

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
      {"little-endian without a mark", bytes({'a', 0, ' ', 0, 0x2F, 0x75}), "a \xE7\x94\xAF"},
      {"big-endian without a mark", bytes({0, 'a', 0, '=', 0, 'b'}), "a=b"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_to_utf8(c.in), c.out) << c.what;
}

// Where UTF-16 text begins, told by its mark or, without one, by the NULs its ASCII characters
// leave on one side; other text (NUL-free, mostly NULs, UTF-32) is no UTF-16 text.
TEST(Utf16Text, Utf16TextIsToldWithOrWithoutAMark) {
  const auto le = [](std::string_view ascii) {
    std::string out;
    for (const char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  std::string cyrillic_then_ascii;  // "Привет" in UTF-16LE, then ASCII
  for (int i = 0; i < 6; ++i) cyrillic_then_ascii += bytes({0x1F, 0x04});
  cyrillic_then_ascii += le(" = yes\nname = x\n");
  struct Case {
    const char* what;
    std::string in;
    std::optional<bool> little;  // none: no UTF-16 text
    std::size_t offset = 0;
  };
  const Case cases[] = {
      {"little-endian mark", bytes({0xFF, 0xFE}), true, 2},
      {"big-endian mark", bytes({0xFE, 0xFF, 0, 'a'}), false, 2},
      {"little-endian script", le("ev = {\n    id = ev\n}\n"), true},
      {"big-endian script", bytes({0, 'e', 0, 'v', 0, ' ', 0, '=', 0, ' ', 0, '1'}), false},
      {"one character", le("a"), true},
      {"odd trailing byte", le("ab") + "c", true},
      {"non-ASCII first, ASCII after", cyrillic_then_ascii, true},
      {"ASCII past the opening bytes", std::string(2000, 'x') + le("a = b"), std::nullopt},
      {"empty", "", std::nullopt},
      {"one byte", "a", std::nullopt},
      {"ASCII", "ev = { id = ev }\n", std::nullopt},
      {"UTF-8 with a mark", "\xEF\xBB\xBFl_english:\n k:0 \"\xC3\xA9\"\n", std::nullopt},
      {"Windows-1252", "name = \"Caf\xE9\"\n", std::nullopt},
      {"a stray NUL in ASCII text", std::string("a = b\0 c = d\n", 13), std::nullopt},
      {"only NULs", std::string(64, '\0'), std::nullopt},
      {"text padded with NULs", "ab" + std::string(600, '\0'), std::nullopt},
      {"UTF-32LE", bytes({'a', 0, 0, 0, 'b', 0, 0, 0, '=', 0, 0, 0}), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto start = utf16_start(c.in);
    EXPECT_EQ(is_utf16_text(c.in), c.little.has_value()) << c.what;
    ASSERT_EQ(start.has_value(), c.little.has_value()) << c.what;
    if (!start) continue;
    EXPECT_EQ(start->little_endian, *c.little) << c.what;
    EXPECT_EQ(start->offset, c.offset) << c.what;
  }
}

}  // namespace
}  // namespace qelvok::support
