// The fix payload: the published form of a finding (range end, related information, `data` in
// sorted key order), its readers, the range-end helpers and fix edits as LSP text edits.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "lsp/code_action/payload.hpp"

namespace {

namespace json = boost::json;
namespace lsp = qelvok::lsp;
namespace payload = qelvok::lsp::code_action::payload;
using lsp::lines::DocumentLines;
using qelvok::support::paths::TextSource;
using lsp::protocol::Position;
using qelvok::validation::ValidationDiagnostic;

TEST(DocumentLines, SplitsAtLineFeeds) {
  const struct {
    std::string text;
    std::vector<std::string_view> lines;
    bool ends_with_newline;
  } cases[] = {
      {"", {}, false},        {"a\r\nb", {"a", "b"}, false}, {"a\n\n", {"a", ""}, true},
      {"\n", {""}, true},     {"a\r", {"a\r"}, false},
  };
  for (const auto& c : cases) {
    const auto lines = DocumentLines::create(c.text, "utf-16", TextSource::Editor);
    EXPECT_EQ(lines.lines, c.lines) << c.text;
    EXPECT_EQ(lines.ends_with_newline, c.ends_with_newline) << c.text;
  }
  // Inside the surrogate pair of U+1F600 gives the column of that character.
  const auto lines = DocumentLines::create("\xC3\xA9\xF0\x9F\x98\x80x", "utf-16", TextSource::Editor);
  EXPECT_EQ(lines.char_column(0, 2), 1u);
  EXPECT_EQ(lines.char_column(0, 4), 3u);
  EXPECT_EQ(lines.char_column(5, 4), 0u);
}

// A text that begins with a byte-order mark: the parser counts the mark as column 0 of the first
// line. Read from disk, the editor shows the text without it: first-line positions are those of
// the shown text, in both directions and at the long-line tables, and later lines are untouched.
// An open document's text is the editor's own, the mark its first character: nothing is skipped.
TEST(DocumentLines, AByteOrderMarkTakesNoPositionOnTheFirstLineOfADiskText) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::string long_line = std::string(300, 'a') + "\xC3\xA9";
  for (const char* encoding : {"utf-16", "utf-32"}) {
    for (const std::string& first : {std::string("abc = d"), long_line}) {
      const std::string text = mark + first + "\n\xEF\xBB\xBFx";
      const auto lines = DocumentLines::create(text, encoding, TextSource::Disk);
      EXPECT_TRUE(lines.hidden_mark);
      EXPECT_EQ(lines.to_position_units(0, 0), 0u) << encoding;
      EXPECT_EQ(lines.to_position_units(0, 1), 0u) << encoding;
      EXPECT_EQ(lines.to_range(0, 1, 0, 4), (lsp::protocol::Range{{0, 0}, {0, 3}})) << encoding;
      EXPECT_EQ(lines.char_column(0, 0), 1u) << encoding;
      EXPECT_EQ(lines.char_column(0, 3), 4u) << encoding;
      // A mark that does not begin the text is a character like any other.
      EXPECT_EQ(lines.to_range(1, 1, 1, 2), (lsp::protocol::Range{{1, 1}, {1, 2}})) << encoding;
      EXPECT_EQ(lines.char_column(1, 1), 1u) << encoding;

      const auto open = DocumentLines::create(text, encoding, TextSource::Editor);
      EXPECT_FALSE(open.hidden_mark);
      EXPECT_EQ(open.to_range(0, 1, 0, 4), (lsp::protocol::Range{{0, 1}, {0, 4}})) << encoding;
      EXPECT_EQ(open.char_column(0, 0), 0u) << encoding;
      EXPECT_EQ(open.char_column(0, 3), 3u) << encoding;
    }
  }
  const std::string text = mark + "ab   \n";
  const auto lines = DocumentLines::create(text, "utf-16", TextSource::Disk);
  EXPECT_EQ(lsp::lines::trimmed_range_end(lines, 0, 6, Position{0, 0}), (Position{0, 2}));
  EXPECT_EQ(lsp::lines::line_end_position(lines, 0, 0), (Position{0, 2}));
  const auto open = DocumentLines::create(text, "utf-16", TextSource::Editor);
  EXPECT_EQ(lsp::lines::trimmed_range_end(open, 0, 6, Position{0, 0}), (Position{0, 3}));
  EXPECT_EQ(lsp::lines::line_end_position(open, 0, 0), (Position{0, 3}));
  EXPECT_FALSE(DocumentLines::create("ab", "utf-16", TextSource::Disk).hidden_mark);
}

TEST(RangeEnds, TrimmedAndNeverBeforeTheStart) {
  const auto lines = DocumentLines::create("ab   \n   \nxyz\n", "utf-16", TextSource::Editor);
  // Column 10 on "ab" followed by three blanks ends after the two letters.
  EXPECT_EQ(lsp::lines::trimmed_range_end(lines, 0, 10, Position{0, 0}), (Position{0, 2}));
  // Column 0 of a blank line ends after the last non-blank character of an earlier line.
  EXPECT_EQ(lsp::lines::trimmed_range_end(lines, 1, 0, Position{0, 0}), (Position{0, 2}));
  EXPECT_EQ(lsp::lines::trimmed_range_end(lines, 2, 0, Position{0, 1}), (Position{0, 2}));
  // ... but never before the start.
  EXPECT_EQ(lsp::lines::trimmed_range_end(lines, 1, 3, Position{1, 1}), (Position{1, 1}));
  EXPECT_EQ(lsp::lines::trimmed_range_end(lines, 2, 2, Position{2, 0}), (Position{2, 2}));

  EXPECT_EQ(lsp::lines::line_end_position(lines, 0, 0), (Position{0, 2}));
  EXPECT_EQ(lsp::lines::line_end_position(lines, 1, 0), (Position{1, 1}));
  EXPECT_EQ(lsp::lines::line_end_position(lines, 9, 4), (Position{9, 5}));
  EXPECT_EQ(lsp::lines::line_end_position(lines, 0, 7), (Position{0, 8}));
}

ValidationDiagnostic finding(std::uint32_t line, std::uint16_t column) {
  ValidationDiagnostic f;
  f.message = "Bad value";
  f.code = "QZ100";
  f.start = {line, column};
  f.severity = qelvok::validation::Severity::Warning;
  f.file = std::make_shared<const std::string>("file:///w/events/a.txt");
  return f;
}

TEST(FixPayload, FindingWithAFixHasSortedDataAndATrimmedLineEnd) {
  std::string text;
  for (int i = 1; i <= 12; ++i) text += "line" + std::to_string(i) + " = yes  \n";
  const auto lines = DocumentLines::create(text, "utf-16", TextSource::Editor);
  auto f = finding(12, 2);
  f.fix = qelvok::validation::replace_fix("Replace", "no", {12, 9}, {12, 12});
  const auto d = payload::to_lsp_diagnostic(f, lines);
  EXPECT_EQ(d.range.start, (Position{11, 2}));
  EXPECT_EQ(d.range.end, (Position{11, 12}));  // "line12 = yes" without its two blanks
  EXPECT_EQ(d.severity, 2u);
  EXPECT_EQ(d.source, "qelvok");
  EXPECT_EQ(json::serialize(*d.data),
            R"({"qelvokFix":{"edits":[{"endCol":12,"endLine":12,"replacement":"no","startCol":9,"startLine":12}],)"
            R"("title":"Replace"}})");
}

TEST(FixPayload, LinelessFindingCarriesBaselineLineAndLocKeyOnlyFixReadsBack) {
  const auto lines = DocumentLines::create("a = b\n", "utf-16", TextSource::Editor);
  auto f = finding(0, 0);
  auto d = payload::to_lsp_diagnostic(f, lines);
  EXPECT_EQ(d.range.start, (Position{0, 0}));
  EXPECT_EQ(json::serialize(*d.data), R"({"baselineLine":0})");

  f.fix = qelvok::validation::QuickFix{"Create key", std::string("my_key"), {}};
  d = payload::to_lsp_diagnostic(f, lines);
  EXPECT_EQ(json::serialize(*d.data),
            R"({"baselineLine":0,"qelvokFix":{"createLocKey":"my_key","edits":[],"title":"Create key"}})");
  const auto read = payload::read_fix_payload(*d.data);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->edits.empty());
  EXPECT_EQ(read->create_loc_key, std::optional<std::string>("my_key"));
  const std::vector<lsp::protocol::Diagnostic> list{d};
  const auto fixes = payload::create_loc_key_fixes(list);
  ASSERT_EQ(fixes.size(), 1u);
  EXPECT_EQ(fixes[0].title, "Create key");
  EXPECT_EQ(fixes[0].key, "my_key");
  EXPECT_EQ(fixes[0].diagnostic, &list[0]);

  // No fix and a line: no data at all.
  EXPECT_FALSE(payload::to_lsp_diagnostic(finding(1, 0), lines).data);
}

TEST(FixPayload, EndPositionsAndRelatedNotes) {
  const auto lines = DocumentLines::create("key = { a }\n  value  \n", "utf-16", TextSource::Editor);
  auto f = finding(1, 0);
  f.end = qelvok::parser::Position{2, 9};
  f = qelvok::validation::with_related(std::move(f), "defined here", {2, 2}, {2, 7});
  auto d = payload::to_lsp_diagnostic(f, lines);
  EXPECT_EQ(d.range.end, (Position{1, 7}));
  ASSERT_TRUE(d.related_information);
  ASSERT_EQ(d.related_information->size(), 1u);
  EXPECT_EQ(json::value_from((*d.related_information)[0]), json::parse(R"({
    "location": {"uri": "file:///w/events/a.txt",
                 "range": {"start": {"line": 1, "character": 2}, "end": {"line": 1, "character": 7}}},
    "message": "defined here"})"));
  // A file text that is not a URI loses only the related information.
  f.file = std::make_shared<const std::string>("not a uri");
  d = payload::to_lsp_diagnostic(f, lines);
  EXPECT_FALSE(d.related_information);
  EXPECT_EQ(d.range.end, (Position{1, 7}));
}

TEST(FixPayload, MalformedPayloadsReadAsNone) {
  const auto good_edit = R"({"startLine":1,"startCol":0,"endLine":1,"endCol":2,"replacement":"x"})";
  const struct {
    std::string data;
    bool readable;
  } cases[] = {
      {std::string(R"({"qelvokFix":{"title":"t","edits":[)") + good_edit + "]}}", true},
      {std::string(R"({"qelvokFix":{"title":"t","edits":[)") + good_edit +
           R"(,{"startLine":1,"startCol":0,"endLine":1,"endCol":2}]}})",
       false},
      {R"({"qelvokFix":{"title":"t","edits":[{"startLine":-1,"startCol":0,"endLine":1,"endCol":2,"replacement":""}]}})",
       false},
      {R"({"qelvokFix":{"title":"t","edits":[{"startLine":1,"startCol":1.5,"endLine":1,"endCol":2,"replacement":""}]}})",
       false},
      {R"({"qelvokFix":{"title":"t","edits":[{"startLine":"1","startCol":1,"endLine":1,"endCol":2,"replacement":""}]}})",
       false},
      {R"({"qelvokFix":{"title":"t","edits":[],"suggestion":true}})", true},
      {R"({"qelvokFix":{"title":"t","edits":[],"suggestion":1}})", false},
      {R"({"qelvokFix":{"edits":[]}})", false},
      {R"({"qelvokFix":{"title":"t"}})", false},
      {R"({"qelvokFix":[]})", false},
      {R"({"baselineLine":0})", false},
      {R"([1,2])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(payload::read_fix_payload(json::parse(c.data)).has_value(), c.readable) << c.data;

  const auto key = payload::read_fix_payload(json::parse(R"({"qelvokFix":{"title":"t","edits":[],"createLocKey":5}})"));
  ASSERT_TRUE(key);
  EXPECT_FALSE(key->create_loc_key);
  // A number wider than its field is refused, not cut to its low bits (which would name another
  // place in the document); the widest values that fit are read.
  for (const auto* wide : {R"({"startLine":4294967297,"startCol":1,"endLine":1,"endCol":2,"replacement":""})",
                           R"({"startLine":1,"startCol":65537,"endLine":1,"endCol":2,"replacement":""})",
                           R"({"startLine":1,"startCol":1,"endLine":1,"endCol":65536,"replacement":""})"}) {
    EXPECT_FALSE(payload::read_fix_payload(json::parse(std::string(R"({"qelvokFix":{"title":"t","edits":[)") + wide + "]}}")))
        << wide;
  }
  const auto widest = payload::read_fix_payload(json::parse(
      R"({"qelvokFix":{"title":"t","edits":[{"startLine":4294967295,"startCol":65535,"endLine":4294967295,"endCol":65535,"replacement":""}]}})"));
  ASSERT_TRUE(widest);
  EXPECT_EQ(widest->edits[0].start_line, 4294967295u);
  EXPECT_EQ(widest->edits[0].start_col, 65535u);
}

// A suggestion is published with "suggestion": true, reads back so, and gives fix-all no edit.
TEST(FixPayload, ASuggestionIsMarkedAndGivesNoAutomaticEdit) {
  const auto lines = DocumentLines::create("nmae = x\n", "utf-16", TextSource::Editor);
  auto f = finding(1, 0);
  f.fix = qelvok::validation::replace_fix("Did you mean 'name'?", "name", {1, 0}, {1, 4});
  f.fix->suggestion = true;
  const auto d = payload::to_lsp_diagnostic(f, lines);
  EXPECT_EQ(json::serialize(*d.data),
            R"({"qelvokFix":{"edits":[{"endCol":4,"endLine":1,"replacement":"name","startCol":0,"startLine":1}],)"
            R"("suggestion":true,"title":"Did you mean 'name'?"}})");
  const auto read = payload::read_fix_payload(*d.data);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->suggestion);
  EXPECT_EQ(read->edits.size(), 1u);
  EXPECT_TRUE(payload::auto_fix_edits_of(d).empty());
}

TEST(FixPayload, AutoFixEditsOfNeedAStringCodeAndBecomeTextEdits) {
  const auto lines = DocumentLines::create("\xF0\x9F\x98\x80" "ab\n", "utf-16", TextSource::Editor);
  auto f = finding(1, 1);
  f.fix = qelvok::validation::replace_fix("Fix", "z", {1, 1}, {1, 3});
  auto d = payload::to_lsp_diagnostic(f, lines);
  const auto edits = payload::auto_fix_edits_of(d);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].first, "QZ100");
  EXPECT_EQ(payload::to_text_edit(edits[0].second, lines),
            (lsp::protocol::TextEdit{{{0, 2}, {0, 4}}, "z"}));
  const auto utf32 = DocumentLines::create("\xF0\x9F\x98\x80" "ab\n", "utf-32", TextSource::Editor);
  EXPECT_EQ(payload::to_text_edit(edits[0].second, utf32), (lsp::protocol::TextEdit{{{0, 1}, {0, 3}}, "z"}));
  // A column past the end of its line stops there; a line past the end keeps its column.
  EXPECT_EQ(payload::to_text_edit({1, 9, 5, 7, ""}, lines), (lsp::protocol::TextEdit{{{0, 4}, {4, 7}}, ""}));

  d.code.reset();
  EXPECT_TRUE(payload::auto_fix_edits_of(d).empty());
  d.code = "QZ100";
  d.data.reset();
  EXPECT_TRUE(payload::auto_fix_edits_of(d).empty());
}

}  // namespace
