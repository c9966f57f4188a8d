// Formatter edits as the editor gets them: written as JSON text byte for byte as the serialised
// edits, and converted so that applying them in LSP positions gives the formatted text, on lines
// that hold a carriage return without a line feed; the formatter's (0, 0) end reaches the end of
// the document in each position encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "lsp/doc_features/format_edits.hpp"
#include "parser/formatter.hpp"
#include "string_table/string_table.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"

namespace {

namespace json = boost::json;
namespace protocol = qelvok::lsp::protocol;

TEST(TextEditsJson, IsTheSerialisedEdits) {
  const std::vector<protocol::TextEdit> cases[] = {
      {},
      {protocol::TextEdit{{{0, 0}, {4294967295u, 12}}, "a = {\r\n\t\"b\\c\"\x01\xC3\xA9\n}"}},
      {protocol::TextEdit{{{1, 2}, {3, 4}}, ""}, protocol::TextEdit{{{5, 6}, {7, 8}}, "x"}},
  };
  for (const auto& edits : cases) {
    json::array values;
    for (const auto& edit : edits) values.push_back(json::value_from(edit));
    EXPECT_EQ(qelvok::lsp::format::text_edits_json(edits), json::serialize(values));
  }
}

// The text with the edits applied at their LSP positions (lines split at line feeds, UTF-16).
std::string apply_lsp_edits(std::string text, const std::vector<protocol::TextEdit>& edits) {
  auto offset = [&](const protocol::Position& at) {
    std::size_t start = 0;
    for (std::uint32_t line = 0; line < at.line; ++line) start = text.find('\n', start) + 1;
    const auto line = qelvok::support::paths::line_at(text, at.line);
    return start + qelvok::support::paths::position_units_to_byte_offset(line, at.character, "utf-16");
  };
  for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
    const std::size_t begin = offset(it->range.start);
    text.replace(begin, offset(it->range.end) - begin, it->new_text);
  }
  return text;
}

TEST(FormatEdits, RangeFormattingAcrossALoneCarriageReturnKeepsTheText) {
  const auto table = qelvok::string_table::new_table();
  const std::string text = "a = b\rc = { d=e }";
  // The whole of `c = { d=e }` and its line, in parser columns (the carriage return takes none).
  auto result = qelvok::parser::format::format_range(text, table, {}, {1, 5}, {1, 16});
  auto* edits = std::get_if<std::vector<qelvok::parser::FormatEdit>>(&result);
  ASSERT_NE(edits, nullptr);
  ASSERT_EQ(edits->size(), 1u);
  // Both statements share the line, so the edit rewrites all of it.
  const std::string expected = (*edits)[0].new_text;
  auto converted = qelvok::lsp::format::to_lsp_edits(*edits, text, "utf-16", qelvok::support::paths::TextSource::Editor);
  ASSERT_TRUE(converted.has_value());
  EXPECT_EQ(apply_lsp_edits(text, *converted), expected);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '}'), 1);
}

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
    const auto edits = to_lsp_edits({whole}, c.text, c.encoding, qelvok::support::paths::TextSource::Editor);
    ASSERT_TRUE(edits);
    ASSERT_EQ(edits->size(), 1u);
    EXPECT_EQ(edits->front().range.start, (Position{0, 0}));
    EXPECT_EQ(edits->front().range.end, c.end);
    EXPECT_EQ(edits->front().new_text, "x = y\n");
  }
  // Columns of a line that exists are converted to the encoding's units; no edits, no answer.
  const auto inner = to_lsp_edits({qelvok::parser::FormatEdit{"", {1, 5}, {1, 6}}}, "\xF0\x9F\x98\x80 = a b\n", "utf-16",
                                   qelvok::support::paths::TextSource::Editor);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->front().range.start, (Position{0, 6}));
  EXPECT_EQ(inner->front().range.end, (Position{0, 7}));
  EXPECT_FALSE(to_lsp_edits({}, "a = b\n", "utf-16", qelvok::support::paths::TextSource::Editor));
}

}  // namespace format_edits_lsp

}  // namespace
