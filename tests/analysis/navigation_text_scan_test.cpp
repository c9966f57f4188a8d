// The reference search's text scan: whole words, ASCII case ignored, outside comments, columns in
// the negotiated position units; ASCII lines take a byte-wise path that must agree with the
// general word finder on every line.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "analysis/navigation/scanners.hpp"
#include "analysis/navigation/text_scan.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"

namespace qelvok::analysis::navigation {
namespace nav_text_scan_test {

using Matches = std::vector<TextMatch>;

// What the general word finder answers for one line (index 0) with the scan's rules.
Matches decoded_line_matches(std::string_view line, const std::vector<std::string>& names, std::string_view encoding) {
  Matches out;
  for (const auto& name : names) {
    const std::uint32_t width = support::paths::char_count(name);
    for (const std::uint32_t column : find_word_occurrences(line, name, true)) {
      out.push_back(TextMatch{0, support::paths::chars_to_position_units(line, column, encoding),
                              support::paths::chars_to_position_units(line, column + width, encoding)});
    }
  }
  return out;
}

TEST(NavigationTextScan, WholeWordsOutsideCommentsInPositionUnits) {
  struct Case {
    std::string_view text;
    std::vector<std::string> names;
    std::string_view encoding;
    Matches expected;
  };
  const Case cases[] = {
      {"my_effect = yes\nMY_Effect = no", {"my_effect"}, "utf-16", {{0, 0, 9}, {1, 0, 9}}},
      {"a = my_effect_2 b.my_effect my_effectx", {"my_effect"}, "utf-16", {}},
      {"x = my_effect # my_effect", {"my_effect"}, "utf-16", {{0, 4, 13}}},
      {"x = \"# my_effect\" my_effect", {"my_effect"}, "utf-16", {{0, 7, 16}, {0, 18, 27}}},
      {"x = \"a\" # \"my_effect\"", {"my_effect"}, "utf-16", {}},
      {"a\r\nmy_effect\r\n", {"my_effect"}, "utf-16", {{1, 0, 9}}},
      {"b = a\nc = b a", {"a", "b"}, "utf-16", {{0, 4, 5}, {0, 0, 1}, {1, 6, 7}, {1, 4, 5}}},
      // Non-ASCII before the word: UTF-16 units, or characters for "utf-32".
      {"\xF0\x9F\x98\x80 my_effect", {"my_effect"}, "utf-16", {{0, 3, 12}}},
      {"\xF0\x9F\x98\x80 my_effect", {"my_effect"}, "utf-32", {{0, 2, 11}}},
      {"\xC3\xA9my_effect \xC3\xA9 my_effect", {"my_effect"}, "utf-16", {{0, 13, 22}}},
      // A non-ASCII name matches only its exact lower-case bytes.
      {"\xC3\xA9t\xC3\xA9 = \xC3\xA9T\xC3\xA9", {"\xC3\xA9t\xC3\xA9"}, "utf-16", {{0, 0, 3}, {0, 6, 9}}},
      {"nothing here", {"my_effect"}, "utf-16", {}},
      {"my_effect", {""}, "utf-16", {}},
      {"", {"a"}, "utf-16", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan_text_for_names(c.names, c.text, c.encoding), c.expected) << c.text << " / " << c.encoding;
  }
}

TEST(NavigationTextScan, AsciiLinesAgreeWithTheDecodingFinder) {
  const std::vector<std::string> names{"my_effect", "a", "--", "x.y"};
  const std::string_view lines[] = {
      "my_effect = yes",
      "\tMy_Effect = { a = A }  # a my_effect",
      "\"a\" a\"#\"a # a",
      "a\"b # \"a # a",
      "---- -- a--a",
      "x.y x.y.z x.yz .x.y _x.y",
      "my_effectmy_effect my_effect.my_effect my_effect_ my_effect",
      "#my_effect",
      "a",
      "  \"unterminated a # a",
      // Non-ASCII lines go through the decoding finder; they sit between ASCII ones below.
      "\xC3\xA9 = my_effect a",
      "my_effect \xF0\x9F\x98\x80 a # a",
      "\xFF my_effect \xFE a",
  };
  std::string text;
  Matches expected;
  std::uint32_t index = 0;
  for (const auto encoding : {std::string_view("utf-16"), std::string_view("utf-32")}) {
    text.clear();
    expected.clear();
    index = 0;
    for (const auto line : lines) {
      for (auto m : decoded_line_matches(line, names, encoding)) {
        m.line = index;
        expected.push_back(m);
      }
      EXPECT_EQ(scan_text_for_names(names, line, encoding), decoded_line_matches(line, names, encoding)) << line;
      text.append(line).append(index % 2 == 0 ? "\n" : "\r\n");
      ++index;
    }
    EXPECT_EQ(scan_text_for_names(names, text, encoding), expected) << encoding;
  }
}

}  // namespace nav_text_scan_test
}  // namespace qelvok::analysis::navigation
