#include "parser/formatter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "parser/line_index.hpp"
#include "parser/parser.hpp"
#include "../testsupport/golden.hpp"

namespace qelvok::parser {

void PrintTo(const FormatEdit& edit, std::ostream* os) {
  *os << "{\"" << edit.new_text << "\", (" << edit.start.line << "," << edit.start.column << ")-("
      << edit.end.line << "," << edit.end.column << ")}";
}

namespace {

namespace fs = std::filesystem;

string_table::StringTable& table() {
  static string_table::StringTable t = string_table::new_table();
  return t;
}

using testsupport::read_file;

std::string format_ok(std::string_view text, const FormatOptions& options = {}) {
  FormatTextResult result = format::format_text(text, table(), options);
  if (const auto* failure = std::get_if<ParseFailure>(&result)) {
    ADD_FAILURE() << "refused: " << display_parse_failure(*failure) << "\ninput:\n" << text;
    return std::string();
  }
  return std::get<std::string>(std::move(result));
}

std::optional<ParseFailure> refusal(std::string_view text, const FormatOptions& options = {}) {
  FormatTextResult result = format::format_text(text, table(), options);
  if (const auto* failure = std::get_if<ParseFailure>(&result)) return *failure;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Golden cases: tests/golden/parser/formatter/<name>.txt is formatted with the case's options and
// compared byte for byte with <name>.expected.txt. QELVOK_UPDATE_GOLDEN=1 rewrites the expected
// files instead (review their diff like code).

struct GoldenCase {
  const char* name;
  FormatOptions options;
};

FormatOptions with(auto&& change) {
  FormatOptions options;
  change(options);
  return options;
}

const GoldenCase kGoldenCases[] = {
    {"nested_entries", {}},
    {"inline_values", {}},
    {"width_packing", with([](FormatOptions& o) { o.max_line_width = 30; })},
    {"blocks_and_colours", {}},
    {"spellings", {}},
    {"operators", {}},
    {"blank_lines", {}},
    {"comments", {}},
    {"bare_values", {}},
    {"crlf", {}},
    {"mixed_line_endings", {}},
    {"bom", {}},
    {"no_final_newline", with([](FormatOptions& o) { o.insert_final_newline = false; })},
    {"indent_size_0", with([](FormatOptions& o) { o.indent_size = 0; })},
    {"indent_size_40", with([](FormatOptions& o) { o.indent_size = 40; })},
    {"indent_size_2", with([](FormatOptions& o) {
       o.indent_size = 2;
       o.max_line_width = 20;
     })},
    {"tabs", with([](FormatOptions& o) {
       o.indent_style = IndentStyle::Tab;
       o.indent_size = 8;
       o.max_line_width = 24;
     })},
    {"keep_trailing_whitespace", with([](FormatOptions& o) { o.trim_trailing_whitespace = false; })},
    {"empty", {}},
    {"only_comments", {}},
    {"parameter_blocks", {}},
};

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, FormatsAsExpectedAndIsIdempotent) {
  const GoldenCase& c = GetParam();
  const fs::path dir = fs::path(QELVOK_SOURCE_DIR) / "tests/golden/parser/formatter";
  const std::string input = read_file(dir / (std::string(c.name) + ".txt"));
  const std::string output = format_ok(input, c.options);
  const fs::path expected_path = dir / (std::string(c.name) + ".expected.txt");
  const std::string difference = qelvok::testsupport::compare_golden(expected_path, output);
  EXPECT_TRUE(difference.empty()) << difference;
  EXPECT_EQ(format_ok(output, c.options), output) << "formatting again changes the text";
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, ::testing::ValuesIn(kGoldenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST(FormatOptionsRecord, DefaultsAndIndentLimits) {
  const FormatOptions options;
  EXPECT_EQ(options.max_line_width, 120u);
  EXPECT_EQ(options.indent_size, 4u);
  EXPECT_EQ(options.indent_style, IndentStyle::Spaces);
  EXPECT_TRUE(options.trim_trailing_whitespace);
  EXPECT_TRUE(options.insert_final_newline);
  EXPECT_EQ(clamp_indent_size(0), 1u);
  EXPECT_EQ(clamp_indent_size(16), 16u);
  EXPECT_EQ(clamp_indent_size(40), 16u);
}

TEST(FormatText, BasicLayouts) {
  EXPECT_EQ(format_ok("a={b=1 c=2}"), "a = {\n    b = 1\n    c = 2\n}\n");
  EXPECT_EQ(format_ok("a={1 2 3}"), "a = { 1 2 3 }\n");
  EXPECT_EQ(format_ok("a = {\n\n}"), "a = { }\n");
  EXPECT_EQ(format_ok("a = rgb{1 2 3}"), "a = rgb { 1 2 3 }\n");
  EXPECT_EQ(format_ok(""), "\n");
}

TEST(FormatText, InlineBlockFitsExactlyAtTheWidth) {
  FormatOptions options;
  options.max_line_width = 13;  // "a = { 1 2 3 }" is 13 columns
  EXPECT_EQ(format_ok("a={1 2 3}", options), "a = { 1 2 3 }\n");
  options.max_line_width = 12;
  EXPECT_EQ(format_ok("a={1 2 3}", options), "a = {\n    1 2 3\n}\n");
}

TEST(FormatText, FinalNewline) {
  FormatOptions off;
  off.insert_final_newline = false;
  EXPECT_EQ(format_ok("a = 1\n\n\n", off), "a = 1");
  EXPECT_EQ(format_ok("a = 1\r\n\r\n", off), "a = 1");
  EXPECT_EQ(format_ok("a = 1\n\n\n"), "a = 1\n");
  EXPECT_EQ(format_ok("a = 1"), "a = 1\n");
}

// A carriage return ending the last comment of a text without final line feed is not turned
// into a CR LF pair, which would switch the whole document to CR LF the next time.
TEST(FormatText, CommentEndingInACarriageReturnKeepsTheLineEnding) {
  EXPECT_EQ(format_ok("a = { b = 1 }\n# c \r"), "a = {\n    b = 1\n}\n# c\n");
  FormatOptions keep;
  keep.trim_trailing_whitespace = false;
  EXPECT_EQ(format_ok("a = 1 # c \r ", keep), "a = 1 # c  \n");
}

TEST(FormatText, LineEndingFollowsAnyCrLfInTheSource) {
  EXPECT_EQ(format::detect_line_ending("a\nb\r\nc"), "\r\n");
  EXPECT_EQ(format::detect_line_ending("a\nb\rc"), "\n");
  EXPECT_EQ(format_ok("a = { b = 1 }\nc = 2\r\n"), "a = {\r\n    b = 1\r\n}\r\nc = 2\r\n");
}

TEST(FormatText, ByteOrderMarkIsKept) {
  EXPECT_EQ(format_ok("\xEF\xBB\xBF" "a=1"), "\xEF\xBB\xBF" "a = 1\n");
}

TEST(FormatText, RefusalTexts) {
  EXPECT_EQ(display_parse_failure(ParseFailure::parse_errors()), "parse errors");
  EXPECT_EQ(display_parse_failure(ParseFailure::unclosed_quote(7)), "unclosed quote on line 7");

  EXPECT_EQ(refusal("a = {"), ParseFailure::parse_errors());
  EXPECT_EQ(refusal("a = \"open\n"), ParseFailure::parse_errors());  // reported by the parser
  // An unclosed quoted bare value on a line without operators or braces is accepted by the
  // parser but not formatted.
  EXPECT_EQ(refusal("a = 1\n\"open value\n"), ParseFailure::unclosed_quote(2));
}

// Text the parser skips without an error is never dropped: the document is refused.
TEST(FormatText, RefusesRatherThanLoseSkippedText) {
  const char* cases[] = {
      "a = 1\n}\nb = 2\n",          // a stray closing brace at the top level
      "a = b = c\n",                // the second "="
      "a = # why\n  b\n",           // a comment between the operator and its value
      "a = 1\n\x01\nb = 2\n",       // a control character
      "a = 1 ~ b = 2\n",            // a lone symbol
      "a = { x = 1 } }\n",          // a brace too many
  };
  for (const char* text : cases) {
    EXPECT_EQ(refusal(text), ParseFailure::parse_errors()) << text;
  }
}

TEST(FormatText, RefusesAValueCrossingColumn65535) {
  std::string text = "a = " + std::string(65540, 'x') + "\n";
  EXPECT_EQ(refusal(text), ParseFailure::parse_errors());
  text = "pad = " + std::string(65520, 'p') + " b = " + std::string(40, 'y') + "\n";
  EXPECT_EQ(refusal(text), ParseFailure::parse_errors());
  // Just below the limit it formats, and keeps the value whole.
  text = "a = " + std::string(65000, 'x') + "\n";
  EXPECT_EQ(format_ok(text), text);
}

TEST(FormatText, RefusesAnOutputThatWouldCrossColumn65535) {
  // The input fits; spaces around the operator would push the output's line past the last column,
  // and that output could not be formatted again.
  const std::string text = "a=" + std::string(65533, 'b');
  EXPECT_EQ(refusal(text), ParseFailure::parse_errors());
  EXPECT_EQ(refusal(text + "\n"), ParseFailure::parse_errors());
}

TEST(FormatText, ColourKeywordsKeepTheirSpelling) {
  EXPECT_EQ(format_ok("c = rgb 360 {1 2 3}"), "c = rgb 360 { 1 2 3 }\n");
  EXPECT_EQ(format_ok("c = hsv   360\n{ 1 2 3 }"), "c = hsv 360 { 1 2 3 }\n");
  EXPECT_EQ(format_ok("c = RGB = {1 2 3}"), "c = RGB = { 1 2 3 }\n");
  EXPECT_EQ(format_ok("c = hsv360{ 0 0 0 }"), "c = hsv360 { 0 0 0 }\n");
  EXPECT_EQ(format_ok("k = { rgb 360 {1 2 3} }"), "k = {\n    rgb 360 { 1 2 3 }\n}\n");  // a bare value
}

TEST(FormatText, QuotedKeysKeepTheirEscapes) {
  EXPECT_EQ(format_ok("\"a\\\"b\"=1"), "\"a\\\"b\" = 1\n");
  EXPECT_EQ(format_ok("k=\"x\\\\y\""), "k = \"x\\\\y\"\n");
}

TEST(SameSignificantText, ComparesTokensAndComments) {
  EXPECT_TRUE(format::same_significant_text("a={b=1}", "a = {\n\tb = 1\n}\n"));
  EXPECT_TRUE(format::same_significant_text("a { b = 1 }", "a = { b = 1 }"));
  EXPECT_TRUE(format::same_significant_text("# c  \r\n", "# c"));
  EXPECT_TRUE(format::same_significant_text("a\xC2\xA0=\xE3\x80\x80" "1", "a = 1"));
  EXPECT_FALSE(format::same_significant_text("a b", "ab"));
  EXPECT_FALSE(format::same_significant_text("a = b = c", "a = b c"));
  EXPECT_FALSE(format::same_significant_text("x = \"a  b\"", "x = \"a b\""));
  EXPECT_FALSE(format::same_significant_text("# a  b", "# a b"));
  EXPECT_FALSE(format::same_significant_text("a = 1 }", "a = 1"));
  EXPECT_FALSE(format::same_significant_text("a = {", "a {"));
}

TEST(WholeDocumentEdit, EmptyWhenUnchanged) {
  EXPECT_TRUE(format::whole_document_edit("a = 1\n", "a = 1\n").empty());
  const std::vector<FormatEdit> edits = format::whole_document_edit("a=1", "a = 1\n");
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0], (FormatEdit{"a = 1\n", Position{1, 0}, Position{0, 0}}));
}

// U+FFFD stands where a file's bytes had no character: the lines holding it are never rewritten.
TEST(EditsKeepingLines, LinesHoldingTheKeptTextStayWhereTheyAre) {
  const std::string_view r = "\xEF\xBF\xBD";
  const std::string kept = "# caf\xC3\xA9" + std::string(r) + "\n";
  struct Case {
    std::string old_text, new_text;
    std::vector<FormatEdit> edits;
  };
  const Case cases[] = {
      // Lines before and after the kept one: each run replaced on its own.
      {"a={b=1}\n" + kept + "add_gold   = 1\n", "a = {\n    b = 1\n}\n" + kept + "add_gold = 1\n",
       {{"a = {\n    b = 1\n}\n", {1, 0}, {2, 0}}, {"add_gold = 1\n", {3, 0}, {0, 0}}}},
      // A new indentation before the first kept character; the unchanged line between is left.
      {"a = {\n\tb = 1\n\t" + kept + "\tc = 2\n}", "a = {\n    b = 1\n    " + kept + "    c = 2\n}\n",
       {{"    b = 1\n    ", {2, 0}, {3, 1}}, {"    c = 2\n}\n", {4, 0}, {0, 0}}}},
      // Nothing to do.
      {kept + "a = 1\n", kept + "a = 1\n", {}},
  };
  for (const auto& c : cases) {
    const format::KeepingEdits result = format::edits_keeping_lines_with(c.old_text, c.new_text, r);
    ASSERT_TRUE(std::holds_alternative<std::vector<FormatEdit>>(result)) << c.old_text;
    const auto& edits = std::get<std::vector<FormatEdit>>(result);
    EXPECT_EQ(edits, c.edits) << c.old_text;
    EXPECT_EQ(format::apply_edits(c.old_text, edits), c.new_text);
    for (const auto& edit : edits) EXPECT_EQ(edit.new_text.find(r), std::string::npos);
  }
}

TEST(EditsKeepingLines, AKeptLineThatWouldChangeAfterItsKeptTextIsAConflict) {
  const std::string r = "\xEF\xBF\xBD";
  // Joined onto the line of its block, moved after other text, or two kept lines made one.
  EXPECT_EQ(format::edits_keeping_lines_with("a = {\n\"x" + r + "\"\n}\n", "a = { \"x" + r + "\" }\n", r),
            format::KeepingEdits(format::KeptLineConflict{2}));
  EXPECT_EQ(format::edits_keeping_lines_with("a = 1\nb=\"" + r + "\"   \n", "a = 1\nb = \"" + r + "\"\n", r),
            format::KeepingEdits(format::KeptLineConflict{2}));
  EXPECT_EQ(format::edits_keeping_lines_with("x = {\n\"" + r + "\"\n\"" + r + "\"\n}\n",
                                             "x = { \"" + r + "\" \"" + r + "\" }\n", r),
            format::KeepingEdits(format::KeptLineConflict{3}));
}

TEST(ApplyEdits, RangesAndTheWholeDocument) {
  EXPECT_EQ(format::apply_edits("a=1\nb=2\n", {{"a = 1", {1, 0}, {1, 3}}, {"B", {2, 0}, {2, 1}}}), "a = 1\nB=2\n");
  EXPECT_EQ(format::apply_edits("a=1", format::whole_document_edit("a=1", "a = 1\n")), "a = 1\n");
}

}  // namespace
}  // namespace qelvok::parser

namespace qelvok::parser {
namespace {

FormatRangeResult range(std::string_view text, Position start, Position end,
                        const FormatOptions& options = {}) {
  return format::format_range(text, table(), options, start, end);
}

std::vector<FormatEdit> range_edits(std::string_view text, Position start, Position end,
                                    const FormatOptions& options = {}) {
  FormatRangeResult result = range(text, start, end, options);
  if (const auto* failure = std::get_if<ParseFailure>(&result)) {
    ADD_FAILURE() << "refused: " << display_parse_failure(*failure) << "\ninput:\n" << text;
    return {};
  }
  return std::get<std::vector<FormatEdit>>(std::move(result));
}

TEST(FormatRange, RewritesTheOverlappingStatementsOfTheInnermostBlock) {
  const std::string text = "a = {\n  b=1\n  c=2\n}\n";
  EXPECT_EQ(range_edits(text, {2, 0}, {2, 5}),
            (std::vector<FormatEdit>{{"    b = 1", {2, 0}, {2, 5}}}));
  EXPECT_EQ(range_edits(text, {2, 3}, {3, 3}),
            (std::vector<FormatEdit>{{"    b = 1\n    c = 2", {2, 0}, {3, 5}}}));
}

TEST(FormatRange, WholeDocumentRangeGivesAWholeDocumentEdit) {
  EXPECT_EQ(range_edits("a=1\n", {1, 0}, {9, 0}),
            (std::vector<FormatEdit>{{"a = 1\n", {1, 0}, {0, 0}}}));
  EXPECT_TRUE(range_edits("a = 1\n", {1, 0}, {9, 0}).empty());
}

TEST(FormatRange, NoEditWhenNothingOverlapsOrNothingChanges) {
  const std::string text = "a = 1\n\nb = 2\n";
  EXPECT_TRUE(range_edits(text, {2, 0}, {2, 0}).empty());
  EXPECT_TRUE(range_edits(text, {3, 0}, {3, 5}).empty());
}

// Text before the first statement of the range on its line is never lost.
TEST(FormatRange, KeepsWhatPrecedesTheRangeOnItsLine) {
  // A sibling on the same line is taken in.
  EXPECT_EQ(range_edits("a = 1 b=2\n", {1, 6}, {1, 9}),
            (std::vector<FormatEdit>{{"a = 1\nb = 2", {1, 0}, {1, 9}}}));
  // A trailing comment alone in the range keeps its statement.
  EXPECT_TRUE(range_edits("a = 1 # c\n", {1, 6}, {1, 9}).empty());
  // An opening brace before it: the span starts at the statement itself.
  EXPECT_EQ(range_edits("x = { y=1\n  z = 2 }\n", {1, 6}, {1, 9}),
            (std::vector<FormatEdit>{{"y = 1", {1, 6}, {1, 9}}}));
}

TEST(FormatRange, ByteOrderMarkShiftsTheFirstLine) {
  EXPECT_EQ(range_edits("\xEF\xBB\xBF" "a=1\nb=2\n", {1, 1}, {1, 4}),
            (std::vector<FormatEdit>{{"a = 1", {1, 1}, {1, 4}}}));
}

TEST(FormatRange, KeepsAGluedParameterMarkerWithItsStatement) {
  const std::string text = "a = {\n  [[p]b = { c = d }]\n}\n";
  const auto edits = std::get<std::vector<FormatEdit>>(format::format_range(text, table(), {}, {2, 10}, {2, 11}));
  ASSERT_EQ(edits.size(), 1u);
  // The closing bracket after the range stays where it is, against the rewritten block.
  EXPECT_EQ(edits[0].new_text, "    [[p]b = {\n        c = d\n    }");
  EXPECT_EQ(edits[0].end, (Position{2, 19}));
}

TEST(FormatRange, Refusals) {
  EXPECT_EQ(std::get<ParseFailure>(range("a = {\n", {1, 0}, {1, 2})), ParseFailure::parse_errors());
  EXPECT_EQ(std::get<ParseFailure>(range("a = 1\n\"open\n", {1, 0}, {1, 2})),
            ParseFailure::unclosed_quote(2));
  // Skipped text inside the replaced span: refused rather than dropped.
  EXPECT_EQ(std::get<ParseFailure>(range("a=1 } b=2\nc = 3\n", {1, 0}, {1, 9})),
            ParseFailure::parse_errors());
  EXPECT_EQ(std::get<ParseFailure>(range("a = # c\n b\nc = 3\n", {1, 0}, {2, 2})),
            ParseFailure::parse_errors());
  // A carriage return inside a line takes no column, so an edit ending right before one could
  // not be placed: refused.
  EXPECT_EQ(std::get<ParseFailure>(range("a = b\rc=d\n", {1, 0}, {1, 3})), ParseFailure::parse_errors());
  // Skipped text elsewhere does not stop a range that does not hold it.
  EXPECT_EQ(range_edits("a=1\n}\nc = 3\n", {1, 0}, {1, 3}),
            (std::vector<FormatEdit>{{"a = 1", {1, 0}, {1, 3}}}));
}

}  // namespace
}  // namespace qelvok::parser

namespace qelvok::parser {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// Formatting from the tree the document store keeps (parse_string of the whole text, interned
// through an overlay) gives what formatting the text gives: plain texts, texts after a byte-order
// mark (one or two), and a first line that fills the last column only when the mark is counted.
TEST(FormatParsedText, SameAsFormattingTheText) {
  const std::string bom = "\xEF\xBB\xBF";
  std::vector<std::string> texts = {
      "a={b=1 c=2} # c\n\n\nd = rgb{1 2 3}\r\n",
      bom + "a={b=1}",
      bom + bom + "a={b=1}",
      bom + "a = " + std::string(65531, 'x') + "\nb = 1\n",
      bom + "a = " + std::string(65532, 'x') + "\nb = 1\n",
      "a = {",
      "a = 1\n\"open value\n",
  };
  const char* pieces[] = {"a", "=", " { ", " } ", "\n", "\r\n", " ", "# note", "\"q s\"", "1", "-2.50",
                          "rgb", "\xC3\xA9", "~", "\r", "\xEF\xBB\xBF"};
  std::uint64_t seed = 0x2545F4914F6CDD1DULL;
  for (int round = 0; round < 3000; ++round) {
    std::string text = round % 3 == 0 ? bom : std::string();
    for (int i = static_cast<int>(seed % 30); i > 0; --i) {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      text += pieces[seed % std::size(pieces)];
    }
    texts.push_back(std::move(text));
  }
  FormatOptions narrow;
  narrow.max_line_width = 12;
  narrow.insert_final_newline = false;
  for (const std::string& text : texts) {
    for (const FormatOptions& options : {FormatOptions{}, narrow}) {
      const ParsedFile tree = parse_string(text, string_table::with_overlay(table()));
      ASSERT_EQ(format::format_parsed_text(text, tree, table(), options), format::format_text(text, table(), options))
          << escaped(text);
    }
  }
  EXPECT_TRUE(std::holds_alternative<std::string>(format::format_parsed_text(
      texts[3], parse_string(texts[3], table()), table(), FormatOptions{})));
}

// Random documents built from the language's pieces, well formed or not: formatting never
// crashes, a formatted result formats to itself and keeps every token, and range formatting over
// random ranges either refuses or yields an edit that keeps every token too.
TEST(FormatRandom, NeverLosesTextAndIsIdempotent) {
  const char* pieces[] = {"a", "b_c", "=", " = ", ">=", "?=", "{", "}", " { ", " } ", "\n", "\r\n",
                          "\n\n\n", " ", "\t", "# note", "#", "\"q s\"", "\"e\\\"x\"", "1", "-2.50",
                          "yes", "rgb", " 360 ", "hsv360", "@\\[x]", "\xC3\xA9", "\xE3\x80\x80",
                          "~", "\x01", "\r", "$P$", "<", "!"};
  std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
  auto next = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  FormatOptions narrow;
  narrow.max_line_width = 12;
  narrow.indent_style = IndentStyle::Tab;
  int formatted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = static_cast<int>(next() % 40);
    for (int i = 0; i < count; ++i) text += pieces[next() % std::size(pieces)];
    const FormatOptions& options = round % 2 == 0 ? FormatOptions{} : narrow;
    FormatTextResult result = format::format_text(text, table(), options);
    if (const auto* out = std::get_if<std::string>(&result)) {
      ++formatted;
      ASSERT_TRUE(format::same_significant_text(text, *out)) << text;
      FormatTextResult again = format::format_text(*out, table(), options);
      ASSERT_TRUE(std::holds_alternative<std::string>(again)) << text;
      ASSERT_EQ(std::get<std::string>(again), *out) << "input: " << escaped(text);
    }
    const std::uint32_t lines = 1 + static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n'));
    const Position from{1 + static_cast<std::uint32_t>(next() % lines), static_cast<std::uint16_t>(next() % 8)};
    const Position to{from.line + static_cast<std::uint32_t>(next() % 3), static_cast<std::uint16_t>(next() % 12)};
    FormatRangeResult edits = format::format_range(text, table(), options, from, to);
    if (const auto* list = std::get_if<std::vector<FormatEdit>>(&edits); list && !list->empty()) {
      ASSERT_EQ(list->size(), 1u);
      const FormatEdit& edit = list->front();
      if (edit.end == Position{0, 0}) continue;  // the whole document
      LineIndex index = fix::new_line_index(text, fix::line_starts(text));
      const std::size_t s = index.offset_at(edit.start.line, edit.start.column);
      const std::size_t e = index.offset_at(edit.end.line, edit.end.column);
      ASSERT_LE(s, e) << text;
      const std::string applied = text.substr(0, s) + edit.new_text + text.substr(e);
      ASSERT_TRUE(format::same_significant_text(text, applied))
          << "input: " << escaped(text) << "\napplied: " << escaped(applied);
    }
  }
  EXPECT_GT(formatted, 100);
}

}  // namespace
}  // namespace qelvok::parser
