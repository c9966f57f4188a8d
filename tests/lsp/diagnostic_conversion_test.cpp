// Diagnostic conversion: the exact JSON of a diagnostic, tags by code, the caps on lists and
// findings, inline ignores and ignored codes.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "lsp/pipeline/diagnostic_conversion.hpp"

namespace {

namespace json = boost::json;
namespace lsp = qelvok::lsp;
namespace validate = qelvok::lsp::validate;
using lsp::lines::DocumentLines;
using qelvok::validation::ValidationDiagnostic;

// Comparing parsed values leaves key order out, but a missing or extra key still fails.
json::value to_json(const lsp::protocol::Diagnostic& d) { return json::value_from(d); }

TEST(DiagnosticConversion, JsonShapeIsExact) {
  // The first line ends in three blanks, so an end at character 5 shows that they stay out of the
  // range; on the second line the range runs from 0 to 6, the whole word.
  const std::string text = "a = b   \nsecond\n";
  const auto lines = DocumentLines::create(text, "utf-16", qelvok::support::paths::TextSource::Editor);
  const auto d = validate::make_diagnostic(0, 4, lines, 2, "qelvok", "QZ100", "Bad value");
  EXPECT_EQ(to_json(d), json::parse(R"({
    "range": {"start": {"line": 0, "character": 4}, "end": {"line": 0, "character": 5}},
    "severity": 2, "code": "QZ100",
    "codeDescription": {"href": "https://qelvok.dev/docs/diagnostics#qz100"},
    "source": "qelvok", "message": "Bad value"})"));

  // Without a code: no code, no description, no tags, no nulls anywhere.
  const auto bare = validate::make_diagnostic(1, 0, lines, 1, "qelvok", std::nullopt, "m");
  EXPECT_EQ(to_json(bare), json::parse(R"({
    "range": {"start": {"line": 1, "character": 0}, "end": {"line": 1, "character": 6}},
    "severity": 1, "source": "qelvok", "message": "m"})"));
}

TEST(DiagnosticConversion, TagsByCode) {
  const DocumentLines lines;
  // In the protocol, tag 1 means unnecessary and 2 deprecated. The code must match as a whole but
  // in any letter case: qz236 is tagged, QZ2360 and XZ236 are not.
  const struct {
    const char* code;
    std::vector<int> tags;
  } cases[] = {
      {"QZ121", {1}}, {"QZ231", {1}}, {"QZ239", {1}}, {"QZ236", {2}}, {"qz236", {2}}, {"Qz121", {1}},
      {"QZ2360", {}}, {"QZ100", {}},  {"XZ236", {}},
  };
  for (const auto& c : cases) {
    const auto d = validate::make_diagnostic(0, 0, lines, 2, "qelvok", c.code, "m");
    std::vector<int> tags;
    for (const auto t : d.tags) tags.push_back(static_cast<int>(t));
    EXPECT_EQ(tags, c.tags) << c.code;
    // Without tags the key is left out, not written as an empty array.
    EXPECT_EQ(to_json(d).as_object().contains("tags"), !c.tags.empty()) << c.code;
  }
}

TEST(DiagnosticConversion, ColumnsAreConvertedOnExistingLinesOnly) {
  // "é😀x": the 'x' is character 2, UTF-16 unit 3.
  const std::string text = "\xC3\xA9\xF0\x9F\x98\x80x";
  const auto utf16 = DocumentLines::create(text, "utf-16", qelvok::support::paths::TextSource::Editor);
  const auto utf32 = DocumentLines::create(text, "utf-32", qelvok::support::paths::TextSource::Editor);
  // Column 2 counts characters. In UTF-16 the first takes one unit and the emoji two, so x starts
  // at 3 and ends at 4; in UTF-32 it stays at 2 to 3.
  auto d = validate::make_diagnostic(0, 2, utf16, 1, "qelvok", std::nullopt, "m");
  EXPECT_EQ(d.range.start.character, 3u);
  EXPECT_EQ(d.range.end.character, 4u);
  d = validate::make_diagnostic(0, 2, utf32, 1, "qelvok", std::nullopt, "m");
  EXPECT_EQ(d.range.start.character, 2u);
  EXPECT_EQ(d.range.end.character, 3u);
  // Past the end of the document: the raw column, and an end one unit after it.
  d = validate::make_diagnostic(7, 9, utf16, 1, "qelvok", std::nullopt, "m");
  EXPECT_EQ(d.range, (lsp::protocol::Range{{7, 9}, {7, 10}}));
}

// Lines count from 1 here and message numbers from 0, so error i stands on line i + 1 and becomes
// line i in the diagnostic.
std::vector<qelvok::parser::ParseError> parse_errors(std::size_t n) {
  std::vector<qelvok::parser::ParseError> errors;
  for (std::size_t i = 0; i < n; ++i) errors.push_back({"error " + std::to_string(i), static_cast<std::uint32_t>(i + 1), 0});
  return errors;
}

TEST(DiagnosticConversion, ParseErrorsAreCutAt100WithASummary) {
  const DocumentLines lines;
  EXPECT_TRUE(validate::parse_error_diagnostics({}, lines).empty());
  EXPECT_EQ(validate::parse_error_diagnostics(parse_errors(100), lines).size(), 100u);

  // Exactly 100 errors fit without a summary. Of 150 the first 100 stay and one summary counts the
  // other 50, which makes 101.
  const auto list = validate::parse_error_diagnostics(parse_errors(150), lines);
  ASSERT_EQ(list.size(), 101u);
  EXPECT_EQ(list[0].range.start.line, 0u);
  EXPECT_EQ(list[99].message, "error 99");
  EXPECT_EQ(list[99].severity, 1u);
  EXPECT_EQ(to_json(list[100]), json::parse(R"({
    "range": {"start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 1}},
    "severity": 3, "source": "qelvok", "message": "... 50 additional errors truncated"})"));

  // The cap on a finished list follows the same rule: 102 entries keep 100 and the summary names
  // 2.
  auto many = validate::parse_error_diagnostics(parse_errors(100), lines);
  many.push_back(many.front());
  many.push_back(many.front());
  validate::cap_diagnostics(many, lines);
  ASSERT_EQ(many.size(), 101u);
  EXPECT_EQ(many.back().message, "... 2 additional errors truncated");
}

// The finding at index branch_limit_at gets the code QZ277, which the cap treats apart; nullopt
// leaves it out. The number in each message shows which findings survived.
std::vector<ValidationDiagnostic> findings(std::size_t n, std::optional<std::size_t> branch_limit_at) {
  std::vector<ValidationDiagnostic> out;
  for (std::size_t i = 0; i < n; ++i) {
    ValidationDiagnostic f;
    f.message = "finding " + std::to_string(i);
    f.code = (branch_limit_at && *branch_limit_at == i) ? "QZ277" : "QZ100";
    f.start = {static_cast<std::uint32_t>(i + 1), 0};
    out.push_back(std::move(f));
  }
  return out;
}

TEST(DiagnosticConversion, FindingsKeepTheBranchLimitFindingAfterTheSummary) {
  // Indexes 0 to 99 stay. Of the 30 beyond them, number 119 is kept behind the summary, so 29 are
  // counted as cut and the list holds 100 + 1 + 1.
  auto list = findings(130, 119);
  // The return value is the count before the cut, which the shortened list no longer shows.
  EXPECT_EQ(validate::cap_findings(list, "events/a.txt"), 130u);
  ASSERT_EQ(list.size(), 102u);
  EXPECT_EQ(list[99].message, "finding 99");
  EXPECT_EQ(list[100].message, "... 29 additional errors truncated");
  EXPECT_EQ(list[100].severity, qelvok::validation::Severity::Information);
  EXPECT_FALSE(list[100].code);
  EXPECT_EQ(*list[100].file, "events/a.txt");
  EXPECT_EQ(list[100].start, (qelvok::parser::Position{0, 0}));
  EXPECT_EQ(list[101].code, std::optional<std::string_view>("QZ277"));

  // With the QZ277 finding set aside, 100 others remain and fit without a summary. Finding 100
  // therefore moves up to index 99 and QZ277 goes last.
  list = findings(101, 50);
  validate::cap_findings(list, "x");
  ASSERT_EQ(list.size(), 101u);
  EXPECT_EQ(list[99].message, "finding 100");
  EXPECT_EQ(list[100].code, std::optional<std::string_view>("QZ277"));

  // A list at the cap is left as it is, so QZ277 keeps its place at index 3.
  list = findings(100, 3);
  validate::cap_findings(list, "x");
  EXPECT_EQ(list.size(), 100u);
  EXPECT_EQ(list[3].code, std::optional<std::string_view>("QZ277"));
}

TEST(DiagnosticConversion, RulesFileFindingWithoutALineCarriesBaselineLine) {
  const DocumentLines lines;
  qelvok::rules::RulesDiagnostic finding;
  finding.path = "/r/a.qzt";
  finding.message = "bad";
  finding.code = "QZ601";
  finding.line = 0;
  finding.column = 3;
  finding.severity = qelvok::rules::RuleSeverity::Warning;
  const auto d = validate::rules_file_diagnostic(finding, lines);
  EXPECT_EQ(d.source, "qelvok-rules");
  EXPECT_EQ(d.severity, 2u);
  EXPECT_EQ(d.range.start, (lsp::protocol::Position{0, 3}));
  EXPECT_EQ(*d.data, json::parse(R"({"baselineLine": 0})"));
  finding.line = 4;
  EXPECT_FALSE(validate::rules_file_diagnostic(finding, lines).data);
  EXPECT_EQ(validate::rules_file_diagnostic(finding, lines).range.start.line, 3u);
}

TEST(DiagnosticConversion, InlineIgnoresAndIgnoredCodesNeverDropCodelessDiagnostics) {
  const std::string text = "a = 1 # qelvok-ignore qz100\nb = 2\nc = 3\nd = 4\n";
  const auto lines = DocumentLines::create(text, "utf-16", qelvok::support::paths::TextSource::Editor);
  validate::DiagnosticList list;
  list.push_back(validate::make_diagnostic(1, 0, lines, 1, "qelvok", "QZ100", "next line"));
  list.push_back(validate::make_diagnostic(1, 0, lines, 1, "qelvok", std::nullopt, "no code"));
  list.push_back(validate::make_diagnostic(1, 0, lines, 1, "qelvok", "QZ101", "other code"));
  list.push_back(validate::make_diagnostic(3, 0, lines, 1, "qelvok", "QZ100", "too far"));
  validate::apply_inline_ignores(list, qelvok::validation::inline_ignore::parse_inline_ignores(text));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].message, "no code");
  EXPECT_EQ(list[2].message, "too far");

  const std::vector<std::string> ignored{"qz100"};
  EXPECT_TRUE(validate::is_code_ignored(std::string("QZ100"), ignored));
  EXPECT_TRUE(validate::is_code_ignored(std::string("qZ100"), ignored));
  EXPECT_FALSE(validate::is_code_ignored(std::string("QZ1000"), ignored));
  EXPECT_FALSE(validate::is_code_ignored(std::nullopt, ignored));
}

}  // namespace
