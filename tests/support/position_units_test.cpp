#include "support/position_units.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace qelvok::support::paths {
namespace {

// a, U+1F600 (four bytes, two UTF-16 units), b
const std::string kLine = "a\xF0\x9F\x98\x80" "b";

TEST(PositionUnits, ColumnsToByteOffsets) {
  struct Case {
    std::uint32_t column;
    const char* encoding;
    std::size_t offset;
  };
  const Case cases[] = {
      {0, "utf-16", 0}, {1, "utf-16", 1}, {2, "utf-16", 1},  // inside the pair: its start
      {3, "utf-16", 5}, {4, "utf-16", 6}, {9, "utf-16", 6},
      {1, "utf-32", 1}, {2, "utf-32", 5}, {3, "utf-32", 6}, {9, "utf-32", 6},
      {2, "utf-8", 1},   // anything but "utf-32" counts UTF-16 units
      {2, "UTF-32", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(position_units_to_byte_offset(kLine, c.column, c.encoding), c.offset)
        << c.column << " " << c.encoding;
  }
}

TEST(PositionUnits, CharactersToUnits) {
  EXPECT_EQ(chars_to_position_units(kLine, 2, "utf-16"), 3u);
  EXPECT_EQ(chars_to_position_units(kLine, 2, "utf-32"), 2u);
  EXPECT_EQ(chars_to_position_units(kLine, 10, "utf-16"), 4u);
  EXPECT_EQ(chars_to_position_units(kLine, 10, "utf-32"), 3u);
  EXPECT_EQ(chars_to_position_units("", 3, "utf-16"), 0u);
  // U+00E9 and U+FFFF are one unit; a malformed byte counts as one character.
  EXPECT_EQ(chars_to_position_units("\xC3\xA9\xEF\xBF\xBF\xFF", 3, "utf-16"), 3u);
}

TEST(PositionUnits, OffsetsOfEveryCharacterMatchTheColumnConversion) {
  for (const std::string& line : {kLine, std::string(), std::string("\xC3\xA9\xEF\xBF\xBF\xFF x")}) {
    for (const char* encoding : {"utf-16", "utf-32"}) {
      const auto offsets = position_unit_offsets(line, encoding);
      for (std::uint32_t n = 0; n < offsets.size(); ++n) {
        EXPECT_EQ(offsets[n], chars_to_position_units(line, n, encoding)) << line << " " << encoding << " " << n;
      }
      EXPECT_EQ(offsets.back(), chars_to_position_units(line, 1000, encoding));
    }
  }
  EXPECT_EQ(position_unit_offsets(kLine, "utf-16"), (std::vector<std::uint32_t>{0, 1, 3, 4}));
}

// A carriage return inside a line takes no column and belongs to the character after it; a run
// of them ending the line comes after the last column.
TEST(PositionUnits, ColumnsAndCharacterIndexesAroundCarriageReturns) {
  const std::u32string line = U"a = b\rc = {\r\r d }\r";
  const std::span<const char32_t> chars(line.data(), line.size());
  struct Case {
    std::uint32_t column;
    std::size_t index;
  };
  // a=0 ' '=1 '='=2 ' '=3 b=4 c=5 (index 6) ... '{'=9 (index 10) ' '=10 (index 13) d=11 (index 14)
  const Case cases[] = {{0, 0}, {4, 4}, {5, 6}, {9, 10}, {10, 13}, {11, 14}, {13, 16}, {14, 17}, {40, 17}};
  for (const Case& c : cases) {
    EXPECT_EQ(column_char_index(chars, c.column), c.index) << c.column;
    EXPECT_EQ(char_index_column(chars, c.index), std::min<std::uint32_t>(c.column, 14)) << c.index;
  }
  // A carriage return reads as the column of the character it belongs to.
  EXPECT_EQ(char_index_column(chars, 5), 5u);
  EXPECT_EQ(char_index_column(chars, 12), 10u);
  EXPECT_EQ(char_index_column(chars, 99), 14u);
  // The same columns in position units, as the parser's columns convert.
  const std::string text = "a = b\rc = {\r\r d }\r";
  for (const Case& c : cases) {
    EXPECT_EQ(chars_to_position_units(text, static_cast<std::uint32_t>(c.index), "utf-16"),
              columns_to_position_units(text, c.column, "utf-16"))
        << c.column;
  }
}

// Where a parser column lies as a range's start (after the carriage returns before its character)
// and as a range's end (right after the character before it, so before those carriage returns).
TEST(PositionUnits, ColumnsAsStartsAndAsEnds) {
  struct Case {
    const char* line;
    std::uint32_t column;
    std::uint32_t start16, end16, start32, end32;
  };
  const char* const smile = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units, one character
  const std::string smile_cr = std::string(smile) + "\rb";
  const std::string a_cr_smile = std::string("a\r") + smile;
  const Case cases[] = {
      {"a\rb", 0, 0, 0, 0, 0},
      {"a\rb", 1, 2, 1, 2, 1},  // the carriage return between a and b
      {"a\rb", 2, 3, 3, 3, 3},
      {"a\rb", 9, 3, 3, 3, 3},
      {"a\r\rb", 1, 3, 1, 3, 1},  // a run of two
      {"\rab", 0, 1, 0, 1, 0},     // at the line's start
      {"\rab", 1, 2, 2, 2, 2},
      {"ab\r", 2, 2, 2, 2, 2},  // a run that ends the line comes after its last column either way
      {"ab\r\r", 7, 2, 2, 2, 2},
      {"\r\r", 0, 0, 0, 0, 0},
      {"", 3, 0, 0, 0, 0},
      {smile_cr.c_str(), 1, 3, 2, 2, 1},
      {smile_cr.c_str(), 2, 4, 4, 3, 3},
      {a_cr_smile.c_str(), 1, 2, 1, 2, 1},
      {a_cr_smile.c_str(), 2, 4, 4, 3, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(columns_to_position_units(c.line, c.column, "utf-16"), c.start16) << c.line << " " << c.column;
    EXPECT_EQ(column_end_to_position_units(c.line, c.column, "utf-16"), c.end16) << c.line << " " << c.column;
    EXPECT_EQ(columns_to_position_units(c.line, c.column, "utf-32"), c.start32) << c.line << " " << c.column;
    EXPECT_EQ(column_end_to_position_units(c.line, c.column, "utf-32"), c.end32) << c.line << " " << c.column;
  }
  // The tables of every column agree with the one-column conversions.
  for (const std::string& line : {std::string("a\rb"), std::string("\r\rx\r y\r"), smile_cr, a_cr_smile, kLine}) {
    for (const bool characters : {false, true}) {
      const char* encoding = characters ? "utf-32" : "utf-16";
      std::vector<std::uint32_t> starts;
      std::vector<std::uint32_t> ends;
      column_unit_offsets(line, characters, starts);
      column_end_unit_offsets(line, characters, ends);
      ASSERT_EQ(ends.size(), column_count(line) + 1) << line;
      ASSERT_EQ(starts.size(), ends.size()) << line;
      for (std::uint32_t column = 0; column < ends.size(); ++column) {
        EXPECT_EQ(starts[column], columns_to_position_units(line, column, encoding)) << line << " " << column;
        EXPECT_EQ(ends[column], column_end_to_position_units(line, column, encoding)) << line << " " << column;
        EXPECT_LE(ends[column], starts[column]) << line << " " << column;
      }
    }
  }
}

}  // namespace
}  // namespace qelvok::support::paths
