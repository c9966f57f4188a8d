// Semantic tokens: the walk with and without rules, the position units, ranges, the lookup budget
// and the relative encoding.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/semantic/semantic_tokens.hpp"
#include "doc_features_fixture.hpp"
#include "parser/line_index.hpp"

namespace qelvok::analysis::semantic {
namespace {

using testing::DocFeaturesFixture;

// describe() indexes this by token_type, so the order must match the token type constants, and a
// new type needs its name here: a missing initialiser would leave a null pointer.
constexpr std::array<const char*, kTokenTypeCount> kNames{"comment", "property", "operator", "number",
                                                          "string",  "keyword",  "type",     "enumMember",
                                                          "variable", "namespace", "function"};

// Each token as "line:start:length type", with "+decl" for the declaration modifier.
std::vector<std::string> describe(const std::vector<AbsoluteToken>& tokens) {
  std::vector<std::string> out;
  for (const auto& t : tokens) {
    out.push_back(std::to_string(t.line) + ":" + std::to_string(t.start) + ":" + std::to_string(t.length) + " " +
                  kNames.at(t.token_type) + (t.modifiers == kDeclaration ? "+decl" : ""));
  }
  return out;
}

struct WalkRun {
  std::string path = "common/buildings/b.txt";
  std::string encoding = "utf-16";
  bool rules = true;
  std::optional<LineRange> range;
};

// Returns the tokens in the order the walk made them, not in the sorted order of encode_tokens, so
// expectations also pin the walk order. Each test that calls this compares both encoding paths as
// well.
std::vector<std::string> tokens(const DocFeaturesFixture& fx, const std::string& text, const WalkRun& run = {}) {
  const auto tree = fx.parse(text);
  std::vector<std::uint32_t> starts;
  for (const std::size_t start : parser::fix::line_starts(text)) starts.push_back(static_cast<std::uint32_t>(start));
  const auto inputs = fx.inputs();
  const RuleInputs rule_inputs{inputs, run.path};
  // A null pointer, not an empty rule set, asks for a walk without rules. rule_inputs is a local
  // that lives until both walks are done.
  const RuleInputs* rules = run.rules ? &rule_inputs : nullptr;
  auto walk = collect_document_tokens(*tree, fx.strings, text, starts, run.encoding, rules, run.range);
  // The server's road, encoded in the walk's own array, gives the same wire values.
  EXPECT_EQ(encoded_document_tokens(*tree, fx.strings, text, starts, run.encoding, rules, run.range),
            flatten(encode_tokens(walk)));
  return describe(walk);
}

TEST(SemanticTokens, LiteralKindsWithoutRules) {
  DocFeaturesFixture fx;
  WalkRun plain;
  plain.rules = false;
  EXPECT_EQ(tokens(fx, "size = abc # note\n", plain),
            (std::vector<std::string>{"0:0:4 property", "0:5:1 operator", "0:7:3 string", "0:11:6 comment"}));
  EXPECT_EQ(tokens(fx, "a = 1\nb >= 2.5\nc = yes\nd = no\n", plain),
            (std::vector<std::string>{"0:0:1 property", "0:2:1 operator", "0:4:1 number", "1:0:1 property",
                                      "1:2:2 operator", "1:5:3 number", "2:0:1 property", "2:2:1 operator",
                                      "2:4:3 keyword", "3:0:1 property", "3:2:1 operator", "3:4:2 keyword"}));
  // One string token over both outer quotes, escaped quotes inside.
  EXPECT_EQ(tokens(fx, R"(t = "say \"hi\" now")", plain),
            (std::vector<std::string>{"0:0:1 property", "0:2:1 operator", "0:4:16 string"}));
  // A value on the next line gets no token; nor does an operator on a later line.
  EXPECT_EQ(tokens(fx, "a =\n  b\nc\n= d\n", plain),
            (std::vector<std::string>{"0:0:1 property", "0:2:1 operator", "2:0:1 property"}));
}

TEST(SemanticTokens, RuleGuidedKinds) {
  DocFeaturesFixture fx;
  fx.index("common/traits/t.txt", "strong = { }\n");
  const std::string building =
      "b1 = {\n"                                  // 0
      "    size = large\n"                        // 1: enum value
      "    title = b1_title\n"                    // 2: localisation key stays a string
      "    icon = \"gfx/b.dds\"\n"                // 3: file path stays a string
      "    owner_scope = root\n"                  // 4: scope
      "    counter = my_counter\n"                // 5: variable
      "    required = strong\n"                   // 6: type reference
      "    potential = { has_owner = yes }\n"     // 7: alias key
      "    tags = { large huge }\n"               // 8: bare enum values
      "    groups = { { size = tiny } }\n"        // 9: value clause
      "}\n";
  const auto found = tokens(fx, building);
  const std::vector<std::string> expected{
      "0:0:2 property",    "0:3:1 operator",
      "1:4:4 property",    "1:9:1 operator",  "1:11:5 enumMember",
      "2:4:5 property",    "2:10:1 operator", "2:12:8 string",
      "3:4:4 property",    "3:9:1 operator",  "3:11:11 string",
      "4:4:11 property",   "4:16:1 operator", "4:18:4 namespace",
      "5:4:7 property",    "5:12:1 operator", "5:14:10 variable",
      "6:4:8 property",    "6:13:1 operator", "6:15:6 type",
      "7:4:9 property",    "7:14:1 operator", "7:18:9 function", "7:28:1 operator", "7:30:3 keyword",
      "8:4:4 property",    "8:9:1 operator",  "8:13:5 enumMember", "8:19:4 enumMember",
      "9:4:6 property",    "9:11:1 operator", "9:17:4 property", "9:22:1 operator", "9:24:4 enumMember",
  };
  EXPECT_EQ(found, expected);

  // A key that names a type instance declares it.
  WalkRun trait;
  trait.path = "common/traits/t.txt";
  // This makes b1 a known type instance, so the nested key b1 in the trait file becomes a
  // declaration. The top-level key strong, which is indexed as well, stays a property.
  fx.index("common/buildings/b.txt", building);
  EXPECT_EQ(tokens(fx, "strong = {\n    b1 = { cost = 1 }\n}\n", trait),
            (std::vector<std::string>{"0:0:6 property", "0:7:1 operator", "1:4:2 type+decl", "1:7:1 operator",
                                      "1:11:4 property", "1:16:1 operator", "1:18:1 number"}));
}

TEST(SemanticTokens, ColumnsInTheNegotiatedUnits) {
  DocFeaturesFixture fx;
  WalkRun utf16;
  utf16.rules = false;
  WalkRun utf32 = utf16;
  utf32.encoding = "utf-32";
  // Two characters above U+FFFF before the key k; its value ends where the parser ends it, before
  // the third.
  const std::string text = "t = \"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\" k = a\xF0\x9F\x98\x80\n";
  // In UTF-16 each character above U+FFFF takes two units, so the string is 1 + 2 * 2 + 1 = 6 long
  // and k starts at 11. In UTF-32 it takes one, which gives 4 and 9.
  EXPECT_EQ(tokens(fx, text, utf16),
            (std::vector<std::string>{"0:0:1 property", "0:2:1 operator", "0:4:6 string", "0:11:1 property",
                                      "0:13:1 operator", "0:15:1 string"}));
  EXPECT_EQ(tokens(fx, text, utf32),
            (std::vector<std::string>{"0:0:1 property", "0:2:1 operator", "0:4:4 string", "0:9:1 property",
                                      "0:11:1 operator", "0:13:1 string"}));
}

TEST(SemanticTokens, ExtentsComeFromTheParsedSpans) {
  DocFeaturesFixture fx;
  WalkRun plain;
  plain.rules = false;
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // In b~c the ~ gets no token but keeps its column, so c is found at 6. In w{o=x} the = belongs
  // to o, and the brace takes column 1, so o is at 2. The quoted key is six units: two outer
  // quotes, a, the backslash, the inner quote and b.
  const std::vector<Case> cases{
      // A value that runs into the next statement ends where the parser ends it.
      {"a = b\"c\"", {"0:0:1 property", "0:2:1 operator", "0:4:1 string", "0:5:3 string"}},
      {"a = b~c", {"0:0:1 property", "0:2:1 operator", "0:4:1 string", "0:6:1 string"}},
      {"{ x\"y\" }", {"0:2:1 string", "0:3:3 string"}},
      // A key directly before its block has no operator: none is taken from inside the block or a string.
      {"w{o=x}", {"0:0:1 property", "0:2:1 property", "0:3:1 operator", "0:4:1 string"}},
      {"w{ \"a=b\" }", {"0:0:1 property", "0:3:5 string"}},
      // A quoted key is measured as written, escapes included.
      {"\"a\\\"b\" = { x = y }",
       {"0:0:6 property", "0:7:1 operator", "0:11:1 property", "0:13:1 operator", "0:15:1 string"}},
      // A carriage return inside a line takes no column but keeps its unit.
      {"a = b\rc = d", {"0:0:1 property", "0:2:1 operator", "0:4:1 string", "0:6:1 property", "0:8:1 operator",
                        "0:10:1 string"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens(fx, c.text, plain), c.expected) << c.text;
}

TEST(SemanticTokens, RangeKeepsItsLinesAndEntersBlocksThatReachIt) {
  DocFeaturesFixture fx;
  const std::string text =
      "b1 = {\n"           // 0
      "    cost = 1\n"     // 1
      "    size = large\n" // 2
      "    cost = 2\n"     // 3
      "}\n"                // 4
      "b2 = { cost = 3 }\n";  // 5
  WalkRun run;
  run.range = LineRange{3, 4};  // 0-based lines 2 and 3
  EXPECT_EQ(tokens(fx, text, run),
            (std::vector<std::string>{"2:4:4 property", "2:9:1 operator", "2:11:5 enumMember", "3:4:4 property",
                                      "3:9:1 operator", "3:11:1 number"}));
  // The text has six lines, so this range lies past the last of them and gives nothing instead of
  // failing.
  run.range = LineRange{7, 9};
  EXPECT_TRUE(tokens(fx, text, run).empty());
}

TEST(SemanticTokens, LookupBudgetEndsRuleContext) {
  DocFeaturesFixture fx;
  std::string text;
  // Each entity takes one line, so line numbers equal entity indexes, and has_owner is a function
  // token only while the walk has rule context. 2001 entities reach two past the last one that
  // gets rules.
  for (int i = 0; i < 2001; ++i) text += "b" + std::to_string(i) + " = { potential = { has_owner = yes } }\n";
  const auto found = tokens(fx, text);
  // Entity 1999 (0-based 1998) used the last lookup; the next ones walk without rules.
  auto has_function = [&](std::uint32_t line) {
    const std::string prefix = std::to_string(line) + ":";
    for (const auto& t : found) {
      if (t.starts_with(prefix) && t.ends_with(" function")) return true;
    }
    return false;
  };
  EXPECT_TRUE(has_function(1998));
  EXPECT_FALSE(has_function(1999));
  EXPECT_FALSE(has_function(2000));
}

TEST(SemanticTokens, EncodingSortsAndMakesRelative) {
  const std::vector<AbsoluteToken> walk{{2, 4, 3, kString, 0}, {0, 5, 1, kOperator, 0}, {0, 0, 4, kProperty, 0},
                                        {2, 4, 1, kNumber, 0}, {1, 0, 0, kComment, 0}};
  EXPECT_EQ(encode_tokens(walk), (std::vector<SemanticToken>{{0, 0, 4, kProperty, 0},
                                                             {0, 5, 1, kOperator, 0},
                                                             {2, 4, 3, kString, 0},
                                                             {0, 0, 1, kNumber, 0}}));
  EXPECT_EQ(encode_flat(walk), flatten(encode_tokens(walk)));
}

TEST(SemanticTokens, OneEditFromCommonPrefixAndSuffix) {
  const std::vector<std::uint32_t> a{0, 0, 1, 1, 0};
  const std::vector<std::uint32_t> b{0, 2, 1, 2, 0};
  const std::vector<std::uint32_t> c{1, 0, 3, 4, 0};
  const std::vector<std::uint32_t> x{0, 4, 2, 3, 0};
  auto join = [](std::initializer_list<std::vector<std::uint32_t>> parts) {
    std::vector<std::uint32_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // An edit covers whole tokens of five values. b and x share their first and last value, so a
  // comparison by single values would give start 6 with 3 deleted; the result is start 5 with 5
  // deleted and all of x inserted.
  EXPECT_EQ(token_edits(join({a, b, c}), join({a, x, c})), (TokenEdit{5, 5, x}));
  EXPECT_EQ(token_edits(join({a, b}), join({a, b, c})), (TokenEdit{10, 0, c}));
  EXPECT_EQ(token_edits(join({a, b, c}), join({a, c})), (TokenEdit{5, 5, {}}));
  // Equal streams give no edit at all, which is different from an edit that deletes and inserts
  // nothing.
  EXPECT_EQ(token_edits(join({a, b}), join({a, b})), std::nullopt);
  // The new stream's one token already counts as the common prefix and must not be matched again
  // as the suffix, or the two would overlap. The second a is what gets deleted.
  EXPECT_EQ(token_edits(join({a, a}), join({a})), (TokenEdit{5, 5, {}}));
}

TEST(SemanticTokens, ValueExtent) {
  struct Case {
    std::u32string line;
    std::uint32_t column;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> extent;
  };
  // An extent is a half-open pair of columns: in the first case the blanks are skipped and 2 to 5
  // covers abc. A quoted value includes both quotes and steps over an escaped one, giving 0 to 6;
  // an unclosed one runs to the end of the line. A blank rest, a comment, a brace or a column past
  // the end gives no extent.
  const std::vector<Case> cases{
      {U"  abc def", 0, std::pair{2u, 5u}},
      {U"a{b", 0, std::pair{0u, 1u}},
      {U"\"x\\\"y\" z", 0, std::pair{0u, 6u}},
      {U"\"open", 0, std::pair{0u, 5u}},
      {U"   ", 0, std::nullopt},
      {U" # c", 0, std::nullopt},
      {U" { }", 0, std::nullopt},
      {U"ab", 5, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_extent(std::span<const char32_t>(c.line.data(), c.line.size()), c.column), c.extent);
  }
}

}  // namespace
}  // namespace qelvok::analysis::semantic
