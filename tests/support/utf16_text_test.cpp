#include "support/utf16_text.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "support/text_decode.hpp"
#include "support/unicode.hpp"

#include <gtest/gtest.h>

namespace qelvok::support {
namespace {

std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

// The UTF-16 form of a UTF-8 text (characters of the Basic Multilingual Plane), without a mark.
std::string utf16(std::string_view utf8, bool little_endian) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto d = unicode::decode_utf8(utf8, i);
    i += d.length;
    const auto high = static_cast<char>(d.code_point >> 8);
    const auto low = static_cast<char>(d.code_point & 0xFF);
    out += little_endian ? std::string{low, high} : std::string{high, low};
  }
  return out;
}

// Five comment lines a modder writes on top of a script, in Russian and in Chinese.
constexpr std::string_view kRussianHeader =
    "# Этот файл описывает события Средиземья и решения его народов\r\n"
    "# Перед любым изменением сделайте резервную копию всего каталога\r\n"
    "# Раздел первый: условия национальных фокусов и их последствия\r\n"
    "# Автор: команда перевода, версия один и два, правки приветствуются\r\n"
    "# Не удаляйте строки ниже этого комментария, иначе игра упадёт\r\n";
constexpr std::string_view kChineseHeader =
    "# 本文件定义了中土世界的事件与决议，以及各个国家在战争开始之前的准备工作\r\n"
    "# 修改前请先备份整个目录，并保持缩进一致，否则游戏可能无法正确读取这些内容\r\n"
    "# 第一部分：国家焦点相关的触发条件与效果，每一个焦点都对应一个事件\r\n"
    "# 作者：汉化组，版本：一点二，欢迎大家提出修改意见并一起完善翻译\r\n"
    "# 注意：不要删除下面的任何一行代码，也不要改变文件的编码方式\r\n";
constexpr std::string_view kScript = "ev = {\r\n    id = ev.1\r\n    immediate = { add_gold = 1 }\r\n}\r\n";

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
// leave on one side, also under comment lines in Russian or Chinese; other text (NUL-free, a
// stray NUL or two, mostly NULs, UTF-32) is no UTF-16 text.
TEST(Utf16Text, Utf16TextIsToldWithOrWithoutAMark) {
  const auto le = [](std::string_view ascii) {
    std::string out;
    for (const char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  std::string cyrillic_then_ascii;  // "Привет" in UTF-16LE, then ASCII
  for (int i = 0; i < 6; ++i) cyrillic_then_ascii += bytes({0x1F, 0x04});
  cyrillic_then_ascii += le(" = yes\nname = x\n");
  std::string scattered;  // 8 KiB of pseudo-random bytes, a NUL in about one byte in 256
  for (std::uint32_t x = 1; scattered.size() < 8192;) {
    x = x * 1664525u + 1013904223u;
    scattered += static_cast<char>(x >> 24);
  }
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
      {"a few units after much ASCII", std::string(2000, 'x') + le("a = b"), std::nullopt},
      {"empty", "", std::nullopt},
      {"one byte", "a", std::nullopt},
      {"ASCII", "ev = { id = ev }\n", std::nullopt},
      {"UTF-8 with a mark", "\xEF\xBB\xBFl_english:\n k:0 \"\xC3\xA9\"\n", std::nullopt},
      {"Windows-1252", "name = \"Caf\xE9\"\n", std::nullopt},
      {"a stray NUL in ASCII text", std::string("a = b\0 c = d\n", 13), std::nullopt},
      {"only NULs", std::string(64, '\0'), std::nullopt},
      {"text padded with NULs", "ab" + std::string(600, '\0'), std::nullopt},
      {"UTF-32LE", bytes({'a', 0, 0, 0, 'b', 0, 0, 0, '=', 0, 0, 0}), std::nullopt},
      // Comment lines in another script on top leave few NULs, all in the high bytes.
      {"Russian header, little-endian", utf16(std::string(kRussianHeader) + std::string(kScript), true), true},
      {"Russian header, big-endian", utf16(std::string(kRussianHeader) + std::string(kScript), false), false},
      {"Chinese header, little-endian", utf16(std::string(kChineseHeader) + std::string(kScript), true), true},
      {"Chinese header, big-endian", utf16(std::string(kChineseHeader) + std::string(kScript), false), false},
      {"Chinese header alone", utf16(kChineseHeader, true), true},
      {"Russian header in UTF-8", std::string(kRussianHeader) + std::string(kScript), std::nullopt},
      {"Chinese header in UTF-8", std::string(kChineseHeader) + std::string(kScript), std::nullopt},
      {"two stray NULs in ASCII text", std::string("a\0b = c\0d\n", 10), std::nullopt},
      {"scattered NULs in other data", scattered, std::nullopt},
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
