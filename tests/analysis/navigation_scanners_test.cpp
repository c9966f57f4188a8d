// Line scanners of navigation: word finders, identifiers, '=' and '$' scanning, localisation
// key columns and the occurrence cursor.
#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/navigation/scanners.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"

namespace qelvok::analysis::navigation {
namespace nav_scanners_test {

using Columns = std::vector<std::uint32_t>;

// Each case fixes one reason to accept or reject a match. The quoted case gives 7 because columns
// count from 0 and the opening quote and the '#' count too: `x = "# ` fills columns 0 to 6.
TEST(NavigationScanners, FindWordInLine) {
  struct Case {
    std::string_view line;
    std::string_view word;
    std::uint32_t start;
    std::optional<std::uint32_t> expected;
  };
  // The non-ASCII literal is split in two because 'f' is a hex digit: written as one piece, the
  // escape would swallow the first letter of foo.
  const Case cases[] = {
      {"my_event = { }", "my_event", 0, 0u},
      {"has_my_event = yes", "my_event", 0, std::nullopt},  // '_' before it
      {"x = my_event.y", "my_event", 0, std::nullopt},      // '.' after it
      {"x = 1 # my_event", "my_event", 0, std::nullopt},    // comment
      {"x = \"# my_event\"", "my_event", 0, 7u},            // '#' inside quotes
      {"ab", "ab", 5, std::nullopt},                        // start past the end
      {"\xC3\xA9" "foo", "foo", 0, std::nullopt},           // a non-ASCII letter touches it
  };
  for (const auto& c : cases) EXPECT_EQ(find_word_in_line(c.line, c.word, c.start), c.expected) << c.line;
}

// The last argument turns on ASCII case folding: with it "Foo foo FOO" matches at 0, 4 and 8,
// without it only at 4. The quoted `a` counts and the one after '#' does not.
TEST(NavigationScanners, FindWordOccurrences) {
  EXPECT_EQ(find_word_occurrences("Foo foo FOO", "foo", true), (Columns{0, 4, 8}));
  EXPECT_EQ(find_word_occurrences("Foo foo FOO", "foo", false), (Columns{4}));
  EXPECT_EQ(find_word_occurrences("a \"a\" # a", "a", false), (Columns{0, 3}));
  // An empty word yields no occurrences rather than one at every column.
  EXPECT_TRUE(find_word_occurrences("abc", "", false).empty());
  EXPECT_TRUE(find_word_occurrences("ab", "abc", true).empty());
}

// A cursor just behind an identifier still belongs to it, so column 1 gives "a", while column 2,
// on the '=', touches nothing. Dots are part of the identifier here.
TEST(NavigationScanners, Identifiers) {
  EXPECT_EQ(identifier_at_column("a = b_c.d", 6), "b_c.d");
  EXPECT_EQ(identifier_at_column("a = b_c.d", 2), std::nullopt);
  EXPECT_EQ(identifier_at_column("a = b_c.d", 1), "a");
  EXPECT_EQ(identifier_at_column("a = bc", 99), "bc");  // past the end: the identifier ending there
  EXPECT_EQ(word_at_line_column("x\r\ny = z", 1, 4), "z");
  EXPECT_EQ(word_at_line_column("x", 3, 0), std::nullopt);
  // The range starts where the identifier before the cursor starts and has the name's width.
  EXPECT_EQ(identifier_range_at(std::string_view("\xF0\x9F\x98\x80 ab = 1"), 0, 5, "abc", "utf-16"),
            (UnitSpan{3, 6}));
  // Without a line text there is nothing to search back through, so the range starts at the given
  // column: 5 plus the three units of "abc" ends at 8.
  EXPECT_EQ(identifier_range_at(std::nullopt, 0, 5, "abc", "utf-16"), (UnitSpan{5, 8}));
}

// The result is the column just past the '=', not its own: the unquoted '=' stands at column 8 and
// the answer is 9.
TEST(NavigationScanners, UnquotedEqualsAndParameters) {
  EXPECT_EQ(find_unquoted_equals("a \"x=y\" = 1", 0), 9u);
  EXPECT_EQ(find_unquoted_equals("a \\\"x=y", 0), 6u);  // an escaped quote does not open quoting
  EXPECT_EQ(find_unquoted_equals("a", 5), std::nullopt);
  // Columns point at the name, behind its '$'. In "$a b$name$" the space ends the first attempt,
  // so the second '$' opens a parameter and the name starts at 5.
  EXPECT_EQ(dollar_parameters("$$name$", "name"), (Columns{2}));
  EXPECT_EQ(dollar_parameters("$Name|fallback$", "name"), (Columns{1}));
  EXPECT_EQ(dollar_parameters("$a b$name$", "name"), (Columns{5}));
  EXPECT_TRUE(dollar_parameters("# $name$", "name").empty());
}

// The whole key before the colon must match, ignoring case, so a longer key sharing the prefix is
// refused. A word is a Write only when '=' follows it after optional blanks; other operators and
// the line end make it a Read.
TEST(NavigationScanners, LocKeyColumnAndKeyPosition) {
  EXPECT_EQ(loc_key_column("  My_Key:0 Text", "my_key"), 2u);
  EXPECT_EQ(loc_key_column(" my_key_desc:0 Text", "my_key"), std::nullopt);
  EXPECT_EQ(loc_key_column("no colon", "no"), std::nullopt);
  EXPECT_EQ(is_key_position("a = 1", 0, "a"), HighlightKind::Write);
  EXPECT_EQ(is_key_position("b = a", 4, "a"), HighlightKind::Read);
  EXPECT_EQ(is_key_position("a  \t= 1", 0, "a"), HighlightKind::Write);
  EXPECT_EQ(is_key_position("a > 1", 0, "a"), HighlightKind::Read);
}

// The commented line yields nothing, and the last line yields two occurrences, so the cursor must
// stay on a line until it is used up before moving on.
TEST(NavigationScanners, OccurrenceCursorWalksLinesLazily) {
  const auto lines = support::paths::split_lines("a = 1\nb = a\n# a\n\"a\" a");
  OccurrenceCursor cursor(lines, "a");
  std::vector<Occurrence> seen;
  while (auto next = cursor.next()) seen.push_back(*next);
  const std::vector<Occurrence> expected{{0, 0, HighlightKind::Write},
                                         {1, 4, HighlightKind::Read},
                                         {3, 1, HighlightKind::Read},
                                         {3, 4, HighlightKind::Read}};
  EXPECT_EQ(seen, expected);
}

TEST(NavigationScanners, LineCharsDecodesAndCountsWhateverLineIsAskedFor) {
  // U+1F600 takes two UTF-16 units; lines are asked for out of order and again.
  const auto lines = support::paths::split_lines("a\xF0\x9F\x98\x80" "b\n\xC3\xA9x\n");
  for (const char* encoding : {"utf-16", "utf-32"}) {
    LineChars chars(lines, encoding, support::paths::TextSource::Editor);
    for (const std::uint32_t line : {1u, 0u, 0u, 1u, 5u, 0u}) {
      const auto expected = line < lines.size() ? characters(lines[line]) : std::vector<char32_t>{};
      EXPECT_TRUE(std::ranges::equal(chars.of(line), expected)) << line;
      for (std::uint32_t column = 0; column < 6; ++column) {
        const std::uint32_t units = line < lines.size()
                                        ? support::paths::chars_to_position_units(lines[line], column, encoding)
                                        : column;
        EXPECT_EQ(chars.units(line, column), units) << encoding << " " << line << ":" << column;
      }
    }
  }
  // The word finder and the '=' finder read decoded lines the same way as texts.
  LineChars chars(lines, "utf-16", support::paths::TextSource::Editor);
  // The é touches the x, so both forms must agree that there is no match.
  EXPECT_EQ(find_word_in_line(chars.of(1), characters("x"), 0), find_word_in_line(lines[1], "x", 0));
  EXPECT_EQ(find_unquoted_equals(characters("a \"=\" = b"), 0), 7u);
}

// Unlike the word finders, this is a plain substring test: letters may touch the match, and an
// empty needle is always contained.
TEST(NavigationScanners, ContainsIgnoreAsciiCase) {
  EXPECT_TRUE(contains_ignore_ascii_case("xxMyKeyxx", "mykey"));
  EXPECT_TRUE(contains_ignore_ascii_case("abc", ""));
  EXPECT_FALSE(contains_ignore_ascii_case("ab", "abc"));
  EXPECT_FALSE(contains_ignore_ascii_case("abd", "abc"));
}

}  // namespace nav_scanners_test
}  // namespace qelvok::analysis::navigation
