// Formatter edits converted to LSP positions, at the end of the document: the formatter's (0, 0)
// end means "to the end", which depends on the final line feed and on the position encoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp/doc_features/format_edits.hpp"

namespace {
namespace format_edits_lsp {

using qelvok::lsp::format::to_lsp_edits;
using qelvok::lsp::protocol::Position;

TEST(FormatEdits, AnEndOfZeroZeroReachesTheEndOfTheDocument) {
  struct Case {
    const char* name;
    std::string text;
    const char* encoding;
    Position end;
  };
  const std::vector<Case> cases{
      {"empty text", "", "utf-16", {0, 0}},
      {"final line feed", "a = b\nc = d\n", "utf-16", {2, 0}},
      {"no final line feed", "a = b\nc = dd", "utf-16", {1, 6}},
      {"astral last character, utf-16", "a = b\nc = \xF0\x9F\x98\x80", "utf-16", {1, 6}},
      {"astral last character, utf-32", "a = b\nc = \xF0\x9F\x98\x80", "utf-32", {1, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qelvok::parser::FormatEdit whole{"x = y\n", {1, 0}, {0, 0}};
    const auto edits = to_lsp_edits({whole}, c.text, c.encoding);
    ASSERT_TRUE(edits);
    ASSERT_EQ(edits->size(), 1u);
    EXPECT_EQ(edits->front().range.start, (Position{0, 0}));
    EXPECT_EQ(edits->front().range.end, c.end);
    EXPECT_EQ(edits->front().new_text, "x = y\n");
  }
  // Columns of a line that exists are converted to the encoding's units; no edits, no answer.
  const auto inner = to_lsp_edits({qelvok::parser::FormatEdit{"", {1, 5}, {1, 6}}}, "\xF0\x9F\x98\x80 = a b\n", "utf-16");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->front().range.start, (Position{0, 6}));
  EXPECT_EQ(inner->front().range.end, (Position{0, 7}));
  EXPECT_FALSE(to_lsp_edits({}, "a = b\n", "utf-16"));
}

}  // namespace format_edits_lsp
}  // namespace
