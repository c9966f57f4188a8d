#include "parser/line_index.hpp"

#include "parser/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelvok::parser {
namespace {

LineIndex index_of(std::string_view text) { return fix::new_line_index(text, fix::line_starts(text)); }

TEST(LineStarts, OneEntryPerLineFeedPlusTheFirst) {
  EXPECT_EQ(fix::line_starts(""), (std::vector<std::size_t>{0}));
  EXPECT_EQ(fix::line_starts("a\nb"), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(fix::line_starts("a\r\nb\n"), (std::vector<std::size_t>{0, 3, 5}));
}

struct OffsetCase {
  std::string text;
  std::uint32_t line;
  std::uint16_t column;
  std::size_t offset;
};

class OffsetAt : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(OffsetAt, GivesTheByteOffset) {
  const OffsetCase& c = GetParam();
  LineIndex index = index_of(c.text);
  EXPECT_EQ(fix::offset_at(index, c.line, c.column), c.offset)
      << "line " << c.line << " column " << c.column;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OffsetAt,
    ::testing::Values(OffsetCase{"a\nb", 1, 0, 0}, OffsetCase{"a\nb", 2, 0, 2},
                      OffsetCase{"a\nb", 2, 9, 3},    // past the line: the text end
                      OffsetCase{"a\nb", 1, 9, 1},    // past the line: its line feed
                      OffsetCase{"a\nb", 3, 0, 3},    // past the last line
                      OffsetCase{"a\nb", 0, 0, 0},    // line 0 is line 1
                      OffsetCase{"\xC3\xA9x", 1, 1, 2},  // é is two bytes
                      OffsetCase{"", 1, 0, 0}, OffsetCase{"", 1, 5, 0}, OffsetCase{"", 7, 5, 0},
                      OffsetCase{"\xEF\xBB\xBFk = v", 1, 1, 3},  // after a byte-order mark
                      OffsetCase{"ab\r\nc", 1, 2, 2},            // the carriage return
                      OffsetCase{"ab\r\nc", 1, 3, 3},            // the line feed
                      OffsetCase{"x\xF0\x9F\x98\x80y", 1, 2, 5},
                      OffsetCase{"a\xFFz", 1, 2, 2},            // a malformed byte is one character
                      // A carriage return inside a line takes no column, as in the parser; one
                      // that ends the line stays the column past its last character.
                      OffsetCase{"a\rb", 1, 1, 2}, OffsetCase{"a\r\rb\nc", 1, 1, 3},
                      OffsetCase{"a\r\rb\nc", 1, 2, 4},
                      OffsetCase{"\rab", 1, 0, 1}, OffsetCase{"a\r", 1, 1, 1},
                      OffsetCase{"a\r\r\n", 1, 1, 1}, OffsetCase{"a\r\r\n", 1, 2, 2}));

TEST(OffsetAt, SmallerColumnsAfterLargerOnesReuseTheTable) {
  const std::string text = "abc\ndef";
  LineIndex index = index_of(text);
  EXPECT_EQ(index.offset_at(2, 3), 7u);
  EXPECT_EQ(index.offset_at(2, 1), 5u);
  EXPECT_EQ(index.offset_at(2, 65535), 7u);
  EXPECT_EQ(index.offset_at(1, 2), 2u);
}

// The index turns every position the parser gives back into the byte offset the parser read it
// at, whatever the line ends, marks and characters around it.
TEST(OffsetAt, MatchesTheParsersPositions) {
  const std::string texts[] = {
      "a = 1\nb = { c = \"d e\" }\n",
      "\xEF\xBB\xBFkey = value\r\nnext = { 1 2 }\r\n",
      "x\ry = z\r\n\r\n  w = \xC3\xA9t\xC3\xA9 # note\n",
      "a\r\rb\rc = { d\re }\n",
      "\t\xF0\x9F\x98\x80k = v\n\xE3\x80\x80q = { r }",
  };
  const string_table::StringTable table = string_table::new_table();
  for (const std::string& text : texts) {
    // An end position may also name the start of what follows a carriage return inside the line.
    auto end_matches = [&](std::size_t offset, std::size_t end) {
      return offset >= end && text.substr(end, offset - end).find_first_not_of('\r') == std::string::npos;
    };
    const ParsedFile file = parse_string(text, table);
    ASSERT_TRUE(file.errors.empty()) << text;
    LineIndex index = index_of(text);
    for (const Entry& e : file.entries) {
      EXPECT_EQ(index.offset_at(e.start.line, e.start.column), e.key_bytes.begin) << text;
      EXPECT_EQ(index.offset_at(e.value_start.line, e.value_start.column), e.value_bytes.begin) << text;
      EXPECT_TRUE(end_matches(index.offset_at(e.value_end.line, e.value_end.column), e.value_bytes.end)) << text;
    }
    for (const BareValue& b : file.bare_values) {
      EXPECT_EQ(index.offset_at(b.start.line, b.start.column), b.bytes.begin) << text;
      EXPECT_TRUE(end_matches(index.offset_at(b.end.line, b.end.column), b.bytes.end)) << text;
    }
    for (const Comment& c : file.comments) {
      EXPECT_EQ(index.offset_at(c.start.line, c.start.column), c.bytes.begin) << text;
    }
  }
}

}  // namespace
}  // namespace qelvok::parser
