/*
 * Feeds short texts to the parser and compares the resulting tree, positions, byte spans, errors
 * and interned ids with values worked out by hand. Tree shapes are compared as strings made by
 * render, so a table row is just a text and its expected rendering. Most tests build a fresh
 * string table and go through checked_parse, which also runs the tree's invariant check.
 * check_syntax and the comment-free parse are held to the same answers as the full parse. The last
 * test repeats the invariant and agreement checks on generated bytes.
 */
#include "parser/parser.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "parser/line_index.hpp"
#include "parser_test_util.hpp"
#include "profiling/profiling.hpp"

namespace qelvok::parser {
namespace {

using testing::render;
namespace st = string_table;

// Flattens each error to "line:column message", with lines counted from 1 and columns from 0, so
// that a whole list compares in one EXPECT_EQ and a missing, extra or reordered error shows up.
std::vector<std::string> errors_of(const ParsedFile& f) {
  std::vector<std::string> out;
  for (const auto& e : f.errors) out.push_back(std::to_string(e.line) + ":" + std::to_string(e.column) + " " + e.message);
  return out;
}

// Uses EXPECT rather than ASSERT because a fatal assertion can't be used in a function that
// returns a value. The tree comes back even when the check fails, and the caller's own checks
// still run on it.
ParsedFile checked_parse(std::string_view text, const st::StringTable& t) {
  ParsedFile f = parse_string(text, t);
  auto broken = ast::check_invariants(f);
  EXPECT_FALSE(broken.has_value()) << text << ": " << broken.value_or("");
  return f;
}

// In the expected tree, I, F and B mark integers, floats and yes/no, T a bare word, Q a quoted
// string and C a comment. An entry is its key, the operator in square brackets, then the value;
// braces hold a clause. So `a = { b = 1 }` would be `a[=]{b[=]I1}`.
struct TreeCase {
  std::string text;
  std::string tree;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. PrintToString
// escapes control bytes, which keeps carriage returns and stray bytes readable in the output.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class TreeShape : public ::testing::TestWithParam<TreeCase> {};

TEST_P(TreeShape, ParsesTo) {
  const auto t = st::new_table();
  const ParsedFile f = checked_parse(GetParam().text, t);
  EXPECT_EQ(render(f, t), GetParam().tree) << "text: " << GetParam().text;
}

// Blanks decide how an operator is read. In `a >= 1` the operator is `>=`, but in `a>=1` the word
// runs up to the `=`, giving key `a>` and operator `=`. `?=` is read as one operator even when
// glued, as in `a?=1`. A key directly before a clause gets `=`, and in `a = b = c` the second `=`
// is dropped, leaving `c` as a bare word.
INSTANTIATE_TEST_SUITE_P(Operators, TreeShape, ::testing::Values(
    TreeCase{"a = 1", "a[=]I1"}, TreeCase{"a=1", "a[=]I1"},
    TreeCase{"a>=1", "a>[=]I1"}, TreeCase{"a<=1", "a<[=]I1"}, TreeCase{"a!=1", "a![=]I1"},
    TreeCase{"a >= 1", "a[>=]I1"}, TreeCase{"a <= 1", "a[<=]I1"}, TreeCase{"a != 1", "a[!=]I1"},
    TreeCase{"a == 1", "a[==]I1"}, TreeCase{"a ?= 1", "a[?=]I1"}, TreeCase{"a?=1", "a[?=]I1"},
    TreeCase{"a > 1", "a[>]I1"}, TreeCase{"a < 1", "a[<]I1"}, TreeCase{"a?b = 1", "a?b[=]I1"},
    TreeCase{"a ! 1", "T(a) T(!) I1"}, TreeCase{"a ? 1", "T(a) T(?) I1"},
    TreeCase{"a { b = c }", "a[=]{b[=]T(c)}"}, TreeCase{"a = b = c", "a[=]T(b) T(c)"},
    TreeCase{"a b", "T(a) T(b)"}, TreeCase{"} a = 1 }", "a[=]I1"},
    TreeCase{"\"k\" = 1", "\"k\"[=]I1"}, TreeCase{"k\"x = 1", "k\"x[=]I1"},
    TreeCase{"\xC3\xA4 = \xC3\xB6", "\xC3\xA4[=]T(\xC3\xB6)"}));

// A word is a number just when the whole of it reads as one, so `1.2.3`, `5%` and `1e5` stay
// words. The integer rows sit on the ends of the signed 64-bit range; past it the value becomes a
// float, as 99999999999999999999 gives 1e+20. Four hundred nines overflow to infinity and a far
// too small fraction becomes 0, with neither reported as a word.
INSTANTIATE_TEST_SUITE_P(Numbers, TreeShape, ::testing::Values(
    TreeCase{"x = 12", "x[=]I12"}, TreeCase{"x = -3", "x[=]I-3"}, TreeCase{"x = +4", "x[=]I4"},
    TreeCase{"x = 007", "x[=]I7"}, TreeCase{"x = 1.5", "x[=]F1.5"}, TreeCase{"x = 1.", "x[=]F1"},
    TreeCase{"x = .5", "x[=]F0.5"}, TreeCase{"x = -.5", "x[=]F-0.5"}, TreeCase{"x = -0.0", "x[=]F-0"},
    TreeCase{"x = 1.2.3", "x[=]T(1.2.3)"}, TreeCase{"x = 12abc", "x[=]T(12abc)"},
    TreeCase{"x = 1e5", "x[=]T(1e5)"}, TreeCase{"x = 5%", "x[=]T(5%)"}, TreeCase{"x = -", "x[=]T(-)"},
    TreeCase{"x = +", "x[=]T(+)"}, TreeCase{"x = .", "x[=]T(.)"}, TreeCase{"x = +.", "x[=]T(+.)"},
    TreeCase{"x = 99999999999999999999", "x[=]F1e+20"},
    TreeCase{"x = 9223372036854775807", "x[=]I9223372036854775807"},
    TreeCase{"x = -9223372036854775808", "x[=]I-9223372036854775808"},
    TreeCase{"x = " + std::string(400, '9'), "x[=]Finf"},
    TreeCase{"x = 0." + std::string(400, '0') + "1", "x[=]F0"},
    TreeCase{"x = 5}", "x[=]I5"}, TreeCase{"x = 5#c", "x[=]I5 C(#c)"},
    TreeCase{"{ 1 -2 3.5 }", "{I1 I-2 F3.5}"}, TreeCase{"-3", "I-3"}, TreeCase{"+4", "I4"}));

// `yes` and `no` become booleans in lower case and as whole words only. A control byte ends the
// word and is left out of it. `@\[` reads on through blanks to its `]`, so `@\[a + 1]` is one
// word.
INSTANTIATE_TEST_SUITE_P(Words, TreeShape, ::testing::Values(
    TreeCase{"x = yes", "x[=]B1"}, TreeCase{"x = no", "x[=]B0"}, TreeCase{"x = yesterday", "x[=]T(yesterday)"},
    TreeCase{"x = no_way", "x[=]T(no_way)"}, TreeCase{"x = Yes", "x[=]T(Yes)"}, TreeCase{"x = YES", "x[=]T(YES)"},
    TreeCase{"x = yes}", "x[=]B1"}, TreeCase{"yes no", "B1 B0"},
    TreeCase{"x = it\xE2\x80\x99s", "x[=]T(it\xE2\x80\x99s)"},
    TreeCase{"x = a\x01", "x[=]T(a)"}, TreeCase{"x = [a]", "x[=]T([a])"},
    TreeCase{"x = @\\[a + 1]", "x[=]T(@\\[a + 1])"}, TreeCase{"x = @\\[a", "x[=]T(@\\[a)"},
    TreeCase{"x = @var", "x[=]T(@var)"}));

// A colour tag counts as one in value position with a clause after it, even across blank lines or
// an `=`. Without the clause, `rgb` is an ordinary word. The match ignores case, and a 360 after
// `rgb` is dropped while `hsv360` is a kind of its own. At the start of a statement `rgb { 1 2 3
// }` is a plain entry whose key is `rgb`.
INSTANTIATE_TEST_SUITE_P(Colours, TreeShape, ::testing::Values(
    TreeCase{"c = rgb { 1 2 3 }", "c[=]rgb{I1 I2 I3}"}, TreeCase{"c = RGB = { 1 2 3 }", "c[=]rgb{I1 I2 I3}"},
    TreeCase{"c = hsv { 0 0 0 }", "c[=]hsv{I0 I0 I0}"}, TreeCase{"c = hsv360 { 0 0 0 }", "c[=]hsv360{I0 I0 I0}"},
    TreeCase{"c = hsv 360 { 0 0 0 }", "c[=]hsv360{I0 I0 I0}"}, TreeCase{"c = rgb360 { 1 }", "c[=]rgb{I1}"},
    TreeCase{"c = rgb 360 { 1 }", "c[=]rgb{I1}"}, TreeCase{"c = rgb\n\n{ 1 2 3 }", "c[=]rgb{I1 I2 I3}"},
    TreeCase{"c = rgb_x", "c[=]T(rgb_x)"}, TreeCase{"c = rgb", "c[=]T(rgb)"}, TreeCase{"c = rgb x", "c[=]T(rgb) T(x)"},
    TreeCase{"c = rgb{1}", "c[=]rgb{I1}"}, TreeCase{"c = rgbx { 1 }", "c[=]T(rgbx) {I1}"},
    TreeCase{"c = rgb3 { 1 }", "c[=]T(rgb3) {I1}"},
    TreeCase{"rgb { 1 2 3 }", "rgb[=]{I1 I2 I3}"}, TreeCase{"{ rgb 5 }", "{T(rgb) I5}"}));

// Inside quotes a backslash is removed before a quote or another backslash and kept before other
// characters, as `\q` shows. An unclosed string stops at the line end and is stored with a closing
// quote, so `y` on the next line is a separate word. A comment between an operator and its value
// leaves no C in the tree.
INSTANTIATE_TEST_SUITE_P(QuotesAndComments, TreeShape, ::testing::Values(
    TreeCase{"a = \"x \\\" y\"", "a[=]Q(\"x \" y\")"}, TreeCase{"a = \"x \\q\"", "a[=]Q(\"x \\q\")"},
    TreeCase{"a = \"x \\\\\"", "a[=]Q(\"x \\\")"}, TreeCase{"a = \"a b\"", "a[=]Q(\"a b\")"},
    TreeCase{"a = \"\"", "a[=]Q(\"\")"}, TreeCase{"\"a { b\" = 1", "\"a { b\"[=]I1"},
    TreeCase{"# x\na = 1", "C(# x) a[=]I1"}, TreeCase{"a = 1 # x", "a[=]I1 C(# x)"},
    TreeCase{"a = # c\n 1", "a[=]I1"}, TreeCase{"a = { # in\n}", "a[=]{C(# in)}"},
    TreeCase{"a = \"open", "a[=]Q(\"open\")"}, TreeCase{"a = \"x\ny", "a[=]Q(\"x\") T(y)"}));

// A conditional parameter block's markers read with or without blanks around them: `[[NAME]` (or
// `[[!NAME]`) and the `]` closing it are bare words of their own, as when spaced.
INSTANTIATE_TEST_SUITE_P(ConditionalMarkers, TreeShape, ::testing::Values(
    TreeCase{"[[p] a = b ]", "T([[p]) a[=]T(b) T(])"},
    TreeCase{"[[p]a = { b = c }]", "T([[p]) a[=]{b[=]T(c)} T(])"},
    TreeCase{"[[p]a = $p$\n]", "T([[p]) a[=]T($p$) T(])"},
    TreeCase{"[[p]a = $p$]", "T([[p]) a[=]T($p$) T(])"},
    TreeCase{"[[!p]a = b ]", "T([[!p]) a[=]T(b) T(])"},
    TreeCase{"[[RE]]", "T([[RE]) T(])"}, TreeCase{"{ [[RE]] }", "{T([[RE]) T(])}"},
    TreeCase{"[[p]a = yes]", "T([[p]) a[=]B1 T(])"}, TreeCase{"[[p]a = 5]", "T([[p]) a[=]I5 T(])"},
    TreeCase{"[[p]a = -1.5]}", "T([[p]) a[=]F-1.5 T(])"}, TreeCase{"[[p]a = b]]", "T([[p]) a[=]T(b) T(]) T(])"},
    TreeCase{"[[p]\"q\" = 1]", "T([[p]) \"q\"[=]I1 T(])"},
    TreeCase{"[[p]b]", "T([[p]) T(b) T(])"}, TreeCase{"[[a][[!b]c = d]]", "T([[a]) T([[!b]) c[=]T(d) T(]) T(])"},
    TreeCase{"[[a]x = 1][[!a]x = 2]", "T([[a]) x[=]I1 T(]) T([[!a]) x[=]I2 T(])"},
    TreeCase{"a = { b = c }]", "a[=]{b[=]T(c)} T(])"},
    // Brackets of a word, of inline math over the words of a clause, and of strings stay as they are.
    TreeCase{"x = [a]", "x[=]T([a])"}, TreeCase{"x = @[a+1]", "x[=]T(@[a+1])"},
    TreeCase{"x = @[ a + 1]", "x[=]T(@[) T(a) T(+) T(1])"}, TreeCase{"x = @[ a ]", "x[=]T(@[) T(a) T(])"},
    TreeCase{"x = @[ a\ny = b]", "x[=]T(@[) T(a) y[=]T(b])"},
    TreeCase{"x = { y = @[ a } z = b]", "x[=]{y[=]T(@[) T(a)} z[=]T(b) T(])"},
    // Inside inline math no marker is read: `[[p]x]` is one word there, its brackets paired with
    // the others; once the math closes, markers are read again.
    TreeCase{"x = @[ a + [[p]x] ]", "x[=]T(@[) T(a) T(+) T([[p]x]) T(])"},
    TreeCase{"x = @[ [[p]x] ] [[q]y = 1]", "x[=]T(@[) T([[p]x]) T(]) T([[q]) y[=]I1 T(])"},
    TreeCase{"x = @[ a + [[p]x]]\n[[q]y = 1]", "x[=]T(@[) T(a) T(+) T([[p]x]]) T([[q]) y[=]I1 T(])"},
    TreeCase{"x = { y = @[ a } [[q]z = 1]", "x[=]{y[=]T(@[) T(a)} T([[q]) z[=]I1 T(])"},
    TreeCase{"x = @\\[a + 1]]", "x[=]T(@\\[a + 1]) T(])"},
    TreeCase{"x = \"[Root.GetName]\"]", "x[=]Q(\"[Root.GetName]\") T(])"},
    TreeCase{"x = a]b", "x[=]T(a]b)"}, TreeCase{"x = ]", "x[=]T(])"}, TreeCase{"]a = 1", "]a[=]I1"},
    TreeCase{"x = name]?[/i]", "x[=]T(name]?[/i])"},
    // Not a marker: no name, or followed by an operator or a clause as when spaced.
    TreeCase{"[[]a = 1", "[[]a[=]I1"}, TreeCase{"[[] [[a]b", "T([[]) T([[a]) T(b)"}, TreeCase{"[[p] = 1", "[[p][=]I1"}, TreeCase{"[[p]{ a }", "[[p][=]{T(a)}"}));

TEST(Parser, GluedMarkersKeepExactPositions) {
  const auto t = st::new_table();
  const std::string text = "x = {\n\t[[p]my_eff = { a = b }]\n\t[[RE]]\n\t[[!q]\xC3\xA4 = v]\n}";
  const ParsedFile f = checked_parse(text, t);
  ASSERT_EQ(render(f, t), "x[=]{T([[p]) my_eff[=]{a[=]T(b)} T(]) T([[RE]) T(]) T([[!q]) \xC3\xA4[=]T(v) T(])}");
  const Entry* eff = nullptr;
  const Entry* uml = nullptr;
  for (const Entry& e : f.entries) {
    if (testing::text_of(t, e.key) == "my_eff") eff = &e;
    if (testing::text_of(t, e.key) == "\xC3\xA4") uml = &e;
  }
  ASSERT_TRUE(eff != nullptr && uml != nullptr);
  EXPECT_EQ(eff->start, (Position{2, 5}));
  EXPECT_EQ(eff->key_bytes, (ByteSpan{11, 17}));
  ASSERT_EQ(f.bare_values.size(), 6u);
  const auto spans = [&](std::size_t i) {
    const BareValue& b = f.bare_values[i];
    return std::to_string(b.start.line) + ":" + std::to_string(b.start.column) + "-" + std::to_string(b.end.column) + " " +
           std::string(text.substr(b.bytes.begin, b.bytes.end - b.bytes.begin));
  };
  EXPECT_EQ(spans(0), "2:1-5 [[p]");
  EXPECT_EQ(spans(1), "2:23-24 ]");
  EXPECT_EQ(spans(2), "3:1-6 [[RE]");
  EXPECT_EQ(spans(3), "3:6-7 ]");
  EXPECT_EQ(spans(4), "4:1-6 [[!q]");
  EXPECT_EQ(spans(5), "4:11-12 ]");
  EXPECT_EQ(uml->start, (Position{4, 6}));
  // The value `v` is column 10 alone: it ends at 11, where the glued `]` begins. The two-byte key
  // before it counts as one column.
  EXPECT_EQ(uml->value_end, (Position{4, 11}));
  EXPECT_EQ(uml->value_bytes.end - uml->value_bytes.begin, 1u);
  EXPECT_FALSE(f.skipped_text);
  EXPECT_TRUE(f.errors.empty());
}

// Blank text and a lone byte-order mark give an empty tree without counting as skipped text.
// comment_text stays null when there are no comments, so callers must test it before reading
// through it.
TEST(Parser, EmptyText) {
  const auto t = st::new_table();
  for (std::string_view text : {"", "   \n\t\r\n", "\xEF\xBB\xBF"}) {
    const ParsedFile f = checked_parse(text, t);
    EXPECT_TRUE(f.entries.empty() && f.bare_values.empty() && f.comments.empty() && f.children.empty());
    EXPECT_EQ(f.comment_text, nullptr);
    EXPECT_TRUE(f.errors.empty());
    EXPECT_FALSE(f.unclosed_quote_line.has_value());
    EXPECT_FALSE(f.skipped_text);
  }
}

// A child reference of the wrong kind, or past its list, and a block range past the children throw
// rather than read outside the tree.
TEST(Parser, ChildAccessorsRefuseReferencesOutsideTheTree) {
  // The tree holds one entry and one bare value, so index 7 is past both lists and a block of 9
  // children is past the single one stored.
  const auto t = st::new_table();
  const ParsedFile f = checked_parse("a = { b }", t);
  ASSERT_EQ(f.children.size(), 1u);
  const ChildRef top = f.children.front();
  const ChildRef bare = f.block(f.entry(top).value).front();
  EXPECT_EQ(bare.kind, ChildKind::BareValue);
  EXPECT_NO_THROW((void)f.bare_value(bare));
  EXPECT_THROW((void)f.entry(bare), std::out_of_range);
  EXPECT_THROW((void)f.bare_value(top), std::out_of_range);
  EXPECT_THROW((void)f.entry(ChildRef{ChildKind::Entry, 7}), std::out_of_range);
  EXPECT_THROW((void)f.bare_value(ChildRef{ChildKind::BareValue, 7}), std::out_of_range);
  EXPECT_THROW((void)f.block(Block{0, 9}), std::out_of_range);
}

TEST(Parser, ParsingRunsInATraceSpanOfItsOwnName) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  profiling::init_logging_from("qelvok_parser::parser=trace", std::nullopt, file);
  const auto t = st::new_table();
  (void)parse_string("a = b", t);
  (void)parse_string_without_comments("a = b # c", t);
  // A stream open for update needs a flush or a reposition between writing and reading. Without
  // the rewind, fread would start at the end of the log and find nothing.
  std::fflush(file);
  std::rewind(file);
  std::string logged(8192, '\0');
  logged.resize(std::fread(logged.data(), 1, logged.size(), file));
  // The colon after the name matters: `parse_string:` does not match inside
  // `parse_string_without_comments:`, so each search proves its own span.
  EXPECT_NE(logged.find("parse_string: qelvok_parser::parser: close"), std::string::npos) << logged;
  EXPECT_NE(logged.find("parse_string_without_comments: qelvok_parser::parser: close"), std::string::npos) << logged;
}

// The unclosed-quote line is kept apart from the error list because one can be set without the
// other: a bare unclosed string sets the line and adds no error.
struct ErrorCase {
  std::string text;
  std::vector<std::string> errors;
  std::optional<std::uint32_t> unclosed_quote_line;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, Reported) {
  const auto t = st::new_table();
  const ParsedFile f = checked_parse(GetParam().text, t);
  EXPECT_EQ(errors_of(f), GetParam().errors) << GetParam().text;
  EXPECT_EQ(f.unclosed_quote_line, GetParam().unclosed_quote_line) << GetParam().text;
  // The syntax check finds the same without a tree.
  EXPECT_EQ(check_syntax(GetParam().text), (SyntaxCheck{!GetParam().errors.empty(), GetParam().unclosed_quote_line}))
      << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, Errors, ::testing::Values(
    ErrorCase{"a = \"abc", {"1:4 unclosed quoted string starting at line 1"}, std::nullopt},
    ErrorCase{"x\n\"abc\n\"def", {}, 2u},
    ErrorCase{"\"a=b", {"1:0 unclosed quoted string starting at line 1"}, 1u},
    ErrorCase{"\"ab\n= 1", {"1:0 unclosed quoted string starting at line 1"}, std::nullopt},
    ErrorCase{"a = { b = {", {"1:11 unclosed clause: expected '}' before end of file",
                              "1:11 unclosed clause: expected '}' before end of file"}, std::nullopt},
    ErrorCase{"a = @\\[x", {"1:4 unclosed metaprogramming bracket: expected ']'"}, std::nullopt},
    ErrorCase{"a = @\\[x b = @\\[y\nc = @\\[z]",
              {"1:4 unclosed metaprogramming bracket: expected ']'",
               "1:13 unclosed metaprogramming bracket: expected ']'"}, std::nullopt},
    ErrorCase{"a =", {"1:0 key 'a' has no value after '='"}, std::nullopt},
    ErrorCase{"a >= }", {"1:0 key 'a' has no value after '='"}, std::nullopt},
    ErrorCase{"x { a = ~ }", {"1:4 key 'a' has no value after '='"}, std::nullopt},
    ErrorCase{"} = ~ \x01 \xE2\x82\xAC", {}, std::nullopt}));

TEST(Parser, MissingValueEntry) {
  const auto t = st::new_table();
  const ParsedFile f = checked_parse("a = \n  ", t);
  ASSERT_EQ(f.entries.size(), 1u);
  const Entry& e = f.entries[0];
  EXPECT_EQ(std::get<Token>(e.value).text, (InternedText{0, 0}));
  EXPECT_EQ(e.colour, kColourNone);
  EXPECT_EQ(e.value_start, (Position{2, 2}));
  EXPECT_EQ(e.value_end, e.value_start);
  EXPECT_EQ(e.after, e.value_start);
}

// The 257th opening brace is the first past the limit and stands at column 256, which the error
// names. The skipped part holds a `}` inside a string and another inside a comment. Neither may
// count as a closer, or the 257 real ones would no longer match up. The line feed after the
// comment is needed, since otherwise the comment would swallow them.
TEST(Parser, NestingLimit) {
  const auto t = st::new_table();
  std::string text(257, '{');
  text += " a = 1 { } \"}\" # }\n";
  text += std::string(257, '}');
  const ParsedFile f = checked_parse(text, t);
  EXPECT_EQ(errors_of(f), std::vector<std::string>{
                              "1:256 clause nesting deeper than the limit of 256; this subtree was skipped"});
  EXPECT_TRUE(f.skipped_text);
  // Walk down 256 levels; the last holds one empty Block.
  std::span<const ChildRef> list = f.children;
  for (int level = 1; level <= 256; ++level) {
    ASSERT_EQ(list.size(), 1u) << level;
    // Each step replaces the list with the children of its only block. After 256 steps it is the
    // content of the deepest block that was kept.
    list = f.block(f.bare_value(list[0]).value);
  }
  ASSERT_EQ(list.size(), 1u);
  const Value& innermost = f.bare_value(list[0]).value;
  ASSERT_TRUE(std::holds_alternative<Block>(innermost));
  EXPECT_TRUE(f.block(innermost).empty());

  // Unclosed beyond the limit: the nesting error, then one unclosed-clause error per level.
  const ParsedFile g = checked_parse(std::string(258, '{'), t);
  // 258 open braces give 258 errors: one for the nesting, one for the skipped subtree, which
  // covers the last two braces together, and 256 for the levels above it.
  ASSERT_EQ(g.errors.size(), 1u + 1u + 256u);
  EXPECT_EQ(g.errors[1].message, "unclosed clause: expected '}' before end of file");
  EXPECT_TRUE(check_syntax(text).has_errors);
}

// An entry is stored once its value is complete, so the inner `b` gets index 0 and `a` index 1.
// Top-level references live in children, while those of a clause are reached through block.
TEST(Parser, FlatLayoutChildrenBeforeParents) {
  const auto t = st::new_table();
  const ParsedFile f = checked_parse("a = { b = 1 }", t);
  ASSERT_EQ(f.entries.size(), 2u);
  EXPECT_EQ(string_table::resolve(t, f.entries[0].key.exact), "b");
  EXPECT_EQ(string_table::resolve(t, f.entries[1].key.exact), "a");
  EXPECT_EQ(f.children, (std::vector<ChildRef>{{ChildKind::Entry, 1}}));
  const auto block = f.block(f.entries[1].value);
  ASSERT_EQ(block.size(), 1u);
  EXPECT_EQ(block[0], (ChildRef{ChildKind::Entry, 0}));
}

// `after` is where the next thing begins, or the end of the text: the comment for `a`, the next
// line's key for `b`. Columns count characters and spans count bytes, so the two-byte letters of
// the last key take columns 0 to 2 but bytes 26 to 30. A colour value's span starts at its tag,
// giving bytes 16 to 25 for `rgb { x }`.
TEST(Parser, Positions) {
  const auto t = st::new_table();
  const ParsedFile f = checked_parse("a = 1 # c\n  b = rgb { x }\n\xC3\xA4\xC3\xA4 = \"q\" ", t);
  ASSERT_EQ(f.entries.size(), 3u);
  const Entry& a = f.entries[0];
  EXPECT_EQ(a.start, (Position{1, 0}));
  EXPECT_EQ(a.value_start, (Position{1, 4}));
  EXPECT_EQ(a.value_end, (Position{1, 5}));
  EXPECT_EQ(a.after, (Position{1, 6}));
  EXPECT_EQ(a.key_bytes, (ByteSpan{0, 1}));
  EXPECT_EQ(a.value_bytes, (ByteSpan{4, 5}));
  const Entry& b = f.entries[1];
  EXPECT_EQ(b.start, (Position{2, 2}));
  EXPECT_EQ(b.value_start, (Position{2, 6}));
  EXPECT_EQ(b.value_end, (Position{2, 15}));
  EXPECT_EQ(b.after, (Position{3, 0}));
  EXPECT_EQ(b.colour, kColourRgb);
  EXPECT_EQ(b.value_bytes, (ByteSpan{16, 25}));
  const Entry& u = f.entries[2];  // two-byte characters count once
  EXPECT_EQ(u.value_start, (Position{3, 5}));
  EXPECT_EQ(u.value_end, (Position{3, 8}));
  EXPECT_EQ(u.after, (Position{3, 9}));
  EXPECT_EQ(u.key_bytes, (ByteSpan{26, 30}));
  ASSERT_EQ(f.comments.size(), 1u);
  EXPECT_EQ(f.comments[0].start, (Position{1, 6}));
  EXPECT_EQ(f.comments[0].end, (Position{1, 9}));
  EXPECT_EQ(f.comments[0].bytes, (ByteSpan{6, 9}));
  EXPECT_FALSE(f.skipped_text);
  EXPECT_FALSE(f.columns_saturated);
}

// The byte-order mark takes one column but three bytes, so the key is at column 1 and byte 3. In
// the second text the carriage return belongs to neither the comment's text nor its end column.
TEST(Parser, ByteOrderMarkAndCrLf) {
  const auto t = st::new_table();
  const ParsedFile f = checked_parse("\xEF\xBB\xBF" "a = 1", t);
  ASSERT_EQ(f.entries.size(), 1u);
  EXPECT_EQ(f.entries[0].start, (Position{1, 1}));
  EXPECT_EQ(f.entries[0].key_bytes, (ByteSpan{3, 4}));

  const ParsedFile g = checked_parse("# x\r\na = 1\r\n", t);
  ASSERT_EQ(g.comments.size(), 1u);
  EXPECT_EQ(g.comments[0].start, (Position{1, 0}));
  EXPECT_EQ(g.comments[0].end, (Position{1, 3}));
  EXPECT_EQ(g.comment_text_of(g.comments[0]), "# x");
  ASSERT_EQ(g.entries.size(), 1u);
  EXPECT_EQ(g.entries[0].start, (Position{2, 0}));
  EXPECT_EQ(g.entries[0].value_end, (Position{2, 5}));
}

// Columns are 16-bit and stop at 65535 instead of wrapping. `b` really stands at column 70005, so
// both its start and end read 65535. Byte offsets are not capped, and its value begins at byte
// 70009. The next line counts from 0 again, while the flag stays set for the whole file.
TEST(Parser, ColumnsSaturate) {
  const auto t = st::new_table();
  const std::string text = "a = " + std::string(70000, 'x') + " b = 1\nc = 2";
  const ParsedFile f = checked_parse(text, t);
  ASSERT_EQ(f.entries.size(), 3u);
  EXPECT_EQ(f.entries[0].value_end.column, 65535);
  EXPECT_EQ(f.entries[1].start, (Position{1, 65535}));
  EXPECT_EQ(f.entries[1].value_end, (Position{1, 65535}));
  EXPECT_EQ(f.entries[2].start, (Position{2, 0}));
  EXPECT_EQ(f.entries[1].value_bytes.begin, text.find("= 1") + 2);
  EXPECT_TRUE(f.columns_saturated);
}

// The flag means that some text is found nowhere in the tree: a second operator, a stray brace, an
// unreadable byte, or a comment between an operator and its value. Comments that are stored don't
// set it, but the comment-free parse drops them and so does.
TEST(Parser, SkippedTextIsFlagged) {
  const auto t = st::new_table();
  for (std::string_view text : {"a = b = c", "}", "a = # c\n 1", "\x01", "a = 1 ~", "x = { } }"}) {
    EXPECT_TRUE(parse_string(text, t).skipped_text) << text;
  }
  for (std::string_view text : {"a = 1 # c\nb = { c d }", "rgb x", "a b c"}) {
    EXPECT_FALSE(parse_string(text, t).skipped_text) << text;
  }
  const ParsedFile f = parse_string_without_comments("# x\na = 1 # y", t);
  EXPECT_TRUE(f.comments.empty());
  EXPECT_EQ(f.comment_text, nullptr);
  EXPECT_TRUE(f.skipped_text);
  EXPECT_EQ(render(f, t), "a[=]I1");
}

// The pool joins the comments with no separator, so a comment's text can only be found through its
// own range. `#bb` is characters 2 to 5 of `#a#bb#ccc`.
TEST(Parser, CommentTextPool) {
  const auto t = st::new_table();
  const ParsedFile f = checked_parse("#a\n x = { #bb\n } #ccc", t);
  ASSERT_NE(f.comment_text, nullptr);
  EXPECT_EQ(*f.comment_text, "#a#bb#ccc");
  ASSERT_EQ(f.comments.size(), 3u);
  EXPECT_EQ(f.comment_text_of(f.comments[1]), "#bb");
}

// The quotes are part of the interned text, so the key `"k"` and the bare key `k` have different
// exact ids.
TEST(Parser, QuotedKeysAndValuesKeepQuotes) {
  const auto t = st::new_table();
  const ParsedFile f = checked_parse("\"k\" = \"a b\"", t);
  ASSERT_EQ(f.entries.size(), 1u);
  EXPECT_EQ(string_table::resolve(t, f.entries[0].key.exact), "\"k\"");
  EXPECT_EQ(string_table::resolve(t, std::get<Quoted>(f.entries[0].value).text.exact), "\"a b\"");
}

// A folded id is the exact id of the lower-case spelling. `Foo` and `FOO` therefore share the id
// of `foo` as their folded id while their exact ids differ, and a lookup that ignores case can
// compare folded ids alone.
TEST(Parser, InternsFoldedIds) {
  const auto t = st::new_table();
  const ParsedFile f = checked_parse("Foo = foo FOO = Bar", t);
  ASSERT_EQ(f.entries.size(), 2u);
  const auto foo = std::get<Token>(f.entries[0].value).text;
  EXPECT_EQ(f.entries[0].key.folded, foo.exact);
  EXPECT_EQ(f.entries[1].key.folded, foo.exact);
  EXPECT_NE(f.entries[1].key.exact, f.entries[0].key.exact);
}

// With an overlay handle, a text the shared table already has keeps its shared id, and a new one
// gets an overlay id. That id resolves only while something owns the overlay.
TEST(Parser, OverlayHandleTreeKeepsOverlay) {
  const auto shared = st::new_table();
  st::intern(shared, "known");
  std::optional<ParsedFile> f;
  {
    // The handle must go out of scope before the checks below, so that the tree is the overlay's
    // last owner.
    const auto handle = st::with_overlay(shared);
    f = parse_string("known = fresh", handle);
  }
  ASSERT_NE(f->overlay, nullptr);
  const auto fresh = std::get<Token>(f->entries[0].value).text;
  EXPECT_TRUE(st::is_overlay_id(fresh.exact));
  EXPECT_FALSE(st::is_overlay_id(f->entries[0].key.exact));
  EXPECT_EQ(st::resolve(shared, fresh.exact), "fresh");  // the tree keeps the overlay alive
  // A weak pointer watches the overlay without owning it; a shared one here would keep it alive
  // and the expiry check would fail.
  std::weak_ptr<st::StringOverlay> weak = f->overlay;
  *f = ast::replace_overlay(std::move(*f), nullptr);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(st::resolve(shared, fresh.exact), std::nullopt);
}

// Each breakage spoils one rule of a good tree. Children come before parents, so entry 0 is `b`
// and entry 1 is `a`; the block rows rely on that order when they edit entry 1.
TEST(Parser, InvariantCheckRejectsBrokenTrees) {
  const auto t = st::new_table();
  const ParsedFile good = checked_parse("a = { b = 1 c } # x", t);
  struct Breakage {
    const char* what;
    void (*apply)(ParsedFile&);
  };
  const Breakage breakages[] = {
      {"index out of range", [](ParsedFile& f) { f.children[0].index = 99; }},
      {"referenced twice", [](ParsedFile& f) { f.children.push_back(f.children[0]); }},
      {"not referenced", [](ParsedFile& f) { f.children.pop_back(); }},
      {"block range", [](ParsedFile& f) { std::get<Block>(f.entries[1].value).count = 9; }},
      {"child after parent", [](ParsedFile& f) {
         // The block points at itself: a cycle.
         f.block_children[0] = ChildRef{ChildKind::Entry, 1};
       }},
      {"comment range", [](ParsedFile& f) { f.comments[0].text_end = 1; }},
      {"positions", [](ParsedFile& f) { f.entries[0].after = Position{0, 0}; }},
  };
  for (const auto& b : breakages) {
    // A fresh copy for each breakage keeps one fault from being reported in place of the next.
    ParsedFile f = good;
    b.apply(f);
    EXPECT_TRUE(ast::check_invariants(f).has_value()) << b.what;
  }
}

// Stricter than what the parser reads as a word: `12abc` parses to a word, yet `1a` is refused
// here, as is anything starting with a sign. `yes` and `no` are refused because they would read
// back as booleans.
TEST(Parser, IsPlainWord) {
  for (std::string_view w : {"abc", "a.b", "x_1", "it\xE2\x80\x99s", "\xC3\xA4"}) EXPECT_TRUE(is_plain_word(w)) << w;
  for (std::string_view w : {"", "yes", "no", "+a", "-a", "1a", "a b", "a=b", "a\"", "a{", "a#"}) {
    EXPECT_FALSE(is_plain_word(w)) << w;
  }
}

// An unclosed string ends before the carriage returns that end its line, so that its byte span
// and its end position name the same byte.
TEST(Parser, UnclosedStringEndsBeforeTheLineEndingsCarriageReturn) {
  const auto t = st::new_table();
  struct Case {
    std::string text;
    std::string quoted;
    ByteSpan bytes;
    std::uint16_t end_column;
  };
  // In the last case the inner carriage return takes a byte but no column, so the string ends at
  // byte 6 and column 5. The closing quote in the expected text is supplied by the parser and lies
  // outside the span: `"ab"` has four characters, its span three bytes.
  for (const Case& c : {Case{"h=\"\r\n", "\"\"", {2, 3}, 3}, Case{"h=\"\r", "\"\"", {2, 3}, 3},
                        Case{"h=\"ab\r\r\nx", "\"ab\"", {2, 5}, 5},
                        Case{"h=\"a\rb\r\n", "\"a\rb\"", {2, 6}, 5}}) {
    const ParsedFile f = checked_parse(c.text, t);
    ASSERT_FALSE(f.entries.empty()) << ::testing::PrintToString(c.text);
    const Entry& e = f.entries[0];
    EXPECT_EQ(testing::text_of(t, std::get<Quoted>(e.value).text), c.quoted);
    EXPECT_EQ(e.value_bytes, c.bytes) << ::testing::PrintToString(c.text);
    EXPECT_EQ(e.value_end, (Position{1, c.end_column})) << ::testing::PrintToString(c.text);
    auto index = fix::new_line_index(c.text, fix::line_starts(c.text));
    EXPECT_EQ(index.offset_at(e.value_end.line, e.value_end.column), e.value_bytes.end)
        << ::testing::PrintToString(c.text);
  }
}

TEST(Parser, NeverFailsOnArbitraryBytes) {
  const auto t = st::new_table();
  // A fixed seed makes every run produce the same texts, so a failure can be repeated.
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  // Bytes are drawn one at a time, so multi-byte characters are often cut apart and malformed
  // sequences reach the parser along with the syntax characters.
  const std::string alphabet = "ab1.{}=\"#\\@[] \n\r\t<>!?+-~\x01\xC3\xA4\xE2\x80\x99\xFF\xEF\xBB\xBF";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int len = static_cast<int>(x % 64);
    for (int i = 0; i < len; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      text.push_back(alphabet[x % alphabet.size()]);
    }
    // Moves the state on between rounds. When x is a multiple of 64 the length is 0 and the inner
    // loop never runs, so without this step every later round would test the same empty text.
    x += 0x632BE59BD9B4E019ULL;
    const ParsedFile f = parse_string(text, t);
    auto broken = ast::check_invariants(f);
    ASSERT_FALSE(broken.has_value()) << *broken;
    const ParsedFile bare = parse_string_without_comments(text, t);
    ASSERT_EQ(check_syntax(text), (SyntaxCheck{!bare.errors.empty(), bare.unclosed_quote_line}))
        << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace qelvok::parser
