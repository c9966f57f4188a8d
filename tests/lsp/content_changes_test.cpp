// Ranged content changes of a didChange applied to a document's text: in order, in UTF-16 or
// UTF-32 position units, over CRLF lines, and clamped to the text when the range lies outside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp/documents/content_changes.hpp"

namespace qelvok::lsp {
namespace {

using protocol::Position;
using protocol::Range;
using protocol::RangedChange;

// Lines and characters count from 0, with the start pair first. Equal start and end make an
// insertion, an empty text a deletion.
RangedChange change(std::uint32_t l1, std::uint32_t c1, std::uint32_t l2, std::uint32_t c2, std::string text) {
  return RangedChange{Range{Position{l1, c1}, Position{l2, c2}}, std::move(text)};
}

TEST(RangedChanges, ApplyToTheirRangesInOrder) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<RangedChange> changes;
    const char* encoding;
    std::string expected;
  };
  // Two rows rest on less visible steps. In the CRLF row, character 9 clamps to 2, ahead of the
  // carriage return, so the range takes both bytes of the line break and leaves ab-cd. In the
  // reversed row, 4 to 1 is read as 1 to 4, so bcd goes and aef remains.
  const std::vector<Case> cases = {
      {"insert", "a = 1\nb = 2\n", {change(1, 4, 1, 4, "3")}, "utf-16", "a = 1\nb = 32\n"},
      {"replace across lines", "a = 1\nb = 2\n", {change(0, 4, 1, 5, "9")}, "utf-16", "a = 9\n"},
      {"several, each on the text before it", "abc\n",
       {change(0, 0, 0, 1, "X"), change(0, 3, 0, 3, "Y"), change(0, 1, 0, 2, "")}, "utf-16", "XcY\n"},
      {"carriage return is not part of the line", "ab\r\ncd\r\n", {change(0, 9, 1, 0, "-")}, "utf-16", "ab-cd\r\n"},
      {"surrogate pair counts two in utf-16", "\xF0\x9F\x98\x80x = 1\n", {change(0, 2, 0, 3, "y")}, "utf-16",
       "\xF0\x9F\x98\x80y = 1\n"},
      {"surrogate pair counts one in utf-32", "\xF0\x9F\x98\x80x = 1\n", {change(0, 1, 0, 2, "y")}, "utf-32",
       "\xF0\x9F\x98\x80y = 1\n"},
      {"character past the line end clamps to it", "ab\ncd\n", {change(0, 50, 0, 60, "!")}, "utf-16", "ab!\ncd\n"},
      {"line past the last clamps to the end", "ab\n", {change(7, 3, 9, 0, "cd\n")}, "utf-16", "ab\ncd\n"},
      {"end before start covers the text between", "abcdef", {change(0, 4, 0, 1, "")}, "utf-16", "aef"},
      {"into an empty document", "", {change(0, 0, 0, 0, "x = 1\n")}, "utf-16", "x = 1\n"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // Edits the copy in place, since the cases are const. Each change counts its positions in the
    // result of the one before: abc becomes Xbc, then XbcY, and deleting character 1 to 2 gives
    // XcY.
    apply_ranged_changes(text, c.changes, c.encoding);
    EXPECT_EQ(text, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qelvok::lsp
