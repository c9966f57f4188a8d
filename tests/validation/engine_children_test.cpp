// The children check on its own: cardinality slots, value rules, unexpected keys and their
// suggestions, and the candidate choice of one entry.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "golden_runner.hpp"
#include "parser/parser.hpp"
#include "rules/rule_set.hpp"
#include "validation/entry.hpp"
#include "validation/rule_core/children.hpp"

namespace {

namespace v = qelvok::validation;
namespace r = qelvok::rules;

// With `strict` false, a missing field is not reported, but the maximum still applies.
r::Options card(std::int32_t min, std::int32_t max, bool strict = true) {
  r::Options o;
  o.min = min;
  o.max = max;
  o.strict_min = strict;
  return o;
}
// With the default options the field must appear exactly once, which several tests below rely on
// for their count findings.
r::RuleEntry leaf(std::string key, r::Field right, r::Options options = {}) {
  return r::RuleEntry{r::LeafRule{r::SpecificField{std::move(key)}, std::move(right)}, std::move(options)};
}

// Runs the children check of the top level of `text` against `list`, block position (0, 0).
v::Diagnostics findings(const r::RuleList& list, const std::string& text) {
  // Built once and shared by all calls. It holds no enums or other definitions, so a test that
  // needs some has to set up its own context. The static also keeps the set alive for the raw
  // pointer stored in the context.
  static const auto rules = [] {
    auto set = std::make_shared<r::RuleSet>();
    r::build(*set);
    return set;
  }();
  // The parser and the context must use the same string table, since the ids in the parsed file
  // can be resolved only through the table that made them.
  const auto& strings = v::testing::runner_strings();
  const auto file = qelvok::parser::parse_string(text, strings);
  // Budget and inline state are new for each call, so no check can use up or alter what a later
  // one sees. The context only points to these locals, which is fine because the check finishes
  // before they go out of scope.
  v::AliasBudget budget;
  v::InlineScriptState inline_state;
  v::ValidationContext context;
  context.file = &file;
  context.rules = rules.get();
  context.strings = &strings;
  context.path = std::make_shared<const std::string>("t.txt");
  context.budget = &budget;
  context.inline_state = &inline_state;
  v::Diagnostics out;
  v::rule_core::children::check_cardinality(context, file.children, list, nullptr, 0, 0, out);
  return out;
}

// Renders the findings as one line of JSON each, so a test compares code, severity, range, message
// and fix at once, and their order too.
std::string check(const r::RuleList& list, const std::string& text) {
  return v::testing::format_findings(findings(list, text));
}

TEST(Children, CardinalitySlots) {
  const r::RuleList list({leaf("plain", r::ScalarField{}), leaf("soft", r::ScalarField{}, card(1, 2, false)),
                          leaf("merged", r::ScalarField{}, card(0, 1)), leaf("MERGED", r::ScalarField{}, card(1, 3))});
  // plain missing: at least at the first child; soft missing: nothing; merged 0..3 as one slot.
  EXPECT_EQ(check(list, "# note\nmerged = a\n"),
            "{\"code\":\"QZ242\",\"severity\":1,\"range\":[2,0],\"message\":\"Field 'plain' appears 0 time(s), "
            "expected at least 1\",\"fix\":null}\n");
  EXPECT_EQ(check(list, "plain = a\nsoft = a\nSOFT = b\nsoft = c\nmerged = 1\nMerged = 2\nmerged = 3\nmerged = 4\n"),
            "{\"code\":\"QZ242\",\"severity\":1,\"range\":[2,0],\"message\":\"Field 'soft' appears 3 time(s), "
            "expected at most 2\",\"fix\":null}\n"
            "{\"code\":\"QZ242\",\"severity\":1,\"range\":[5,0],\"message\":\"Field 'merged' appears 4 time(s), "
            "expected at most 3\",\"fix\":null}\n");
  // An empty block at (0, 0) reports at (0, 0).
  EXPECT_EQ(check(list, ""),
            "{\"code\":\"QZ242\",\"severity\":1,\"range\":[0,0],\"message\":\"Field 'plain' appears 0 time(s), "
            "expected at least 1\",\"fix\":null}\n");
}

TEST(Children, UnexpectedKeysAndSuggestions) {
  // A minimum of 0 keeps missing fields out of the output, which leaves only the findings about
  // unexpected keys.
  r::Options optional = card(0, 1);
  const r::RuleList list({leaf("cat", r::ScalarField{}, optional), leaf("car", r::ScalarField{}, optional),
                          leaf("colour", r::ScalarField{}, optional)});
  // The finding covers the whole statement, columns 0 to 9, but the edit covers only the key,
  // columns 0 to 5, so the value survives the fix. `cab` is one letter away from both `cat` and
  // `car` and gets no suggestion. Keys that start with `@` are not reported at all, while an empty
  // quoted key is.
  EXPECT_EQ(check(list, "colur = 1\ncab = 2\n@ = 3\n@x = 4\n\"\" = 5\n"),
            "{\"code\":\"QZ263\",\"severity\":0,\"range\":[1,0,1,9],\"message\":\"Unexpected field 'colur'\","
            "\"fix\":{\"title\":\"Did you mean 'colour'?\",\"edits\":[{\"range\":[1,0,1,5],\"text\":\"colour\"}]}}\n"
            "{\"code\":\"QZ263\",\"severity\":0,\"range\":[2,0,2,7],\"message\":\"Unexpected field 'cab'\","
            "\"fix\":null}\n"
            "{\"code\":\"QZ263\",\"severity\":0,\"range\":[5,0,5,6],\"message\":\"Unexpected field ''\","
            "\"fix\":null}\n");
}

// A guess is marked as one (no fix-all applies it), and only a name whose rule can take the
// written value is guessed: a block is offered block rules, any other value field rules.
TEST(Children, SuggestionsAreGuessesOfANameThatTakesTheWrittenValue) {
  const r::RuleList list({leaf("limit", r::ScalarField{}, card(0, 1)),
                          r::RuleEntry{r::NodeRule{r::SpecificField{"limits"}, r::RuleList()}, card(0, 1)}});
  // `limt` is one letter short of `limit` and two short of `limits`. The block still gets
  // `limits`, so rules that cannot take the value are left out before the closest name is chosen.
  const struct {
    std::string text;
    std::optional<std::string> title;
  } cases[] = {
      {"limt = { }\n", "Did you mean 'limits'?"},
      {"limt = yes\n", "Did you mean 'limit'?"},
      {"lmt = { }\n", std::nullopt},  // only the scalar rule is close enough
  };
  for (const auto& c : cases) {
    const auto out = findings(list, c.text);
    // Ends the test on a wrong count, because the lines below index the first finding.
    ASSERT_EQ(out.size(), 1u) << c.text;
    ASSERT_EQ(out[0].fix.has_value(), c.title.has_value()) << c.text;
    // No fix is expected here, so there is none to look into.
    if (!c.title) continue;
    EXPECT_EQ(out[0].fix->title, *c.title) << c.text;
    EXPECT_TRUE(out[0].fix->suggestion) << c.text;
  }
}

// The markers of conditional parameter blocks are not bare values; a `]` that closes nothing and
// texts that only look like a marker are.
TEST(Children, ConditionalParameterBlockMarkersAreNoBareValues) {
  const r::RuleList list({leaf("cat", r::ScalarField{}, card(0, 5))});
  EXPECT_EQ(check(list, "[[a] cat = 1 ]\n[[!a]\ncat = 2\n[[b] ] ]\n]\n[[] [[!] [[a]b\n"),
            "{\"code\":\"QZ264\",\"severity\":1,\"range\":[5,0,5,1],\"message\":\"Unexpected bare value ']'\","
            "\"fix\":null}\n"
            "{\"code\":\"QZ264\",\"severity\":1,\"range\":[6,0,6,3],\"message\":\"Unexpected bare value '[[]'\","
            "\"fix\":null}\n"
            "{\"code\":\"QZ264\",\"severity\":1,\"range\":[6,4,6,8],\"message\":\"Unexpected bare value '[[!]'\","
            "\"fix\":null}\n"
            "{\"code\":\"QZ264\",\"severity\":1,\"range\":[6,13,6,14],\"message\":\"Unexpected bare value 'b'\","
            "\"fix\":null}\n");
}

// A marker written against the text after it and a `]` written against the text before it are read
// as when spaced: no finding of their own, and the statement between them is checked where it stands.
TEST(Children, ConditionalParameterBlockMarkersWrittenAgainstTheirText) {
  const r::RuleList list({leaf("cat", r::ScalarField{}, card(0, 5))});
  struct Case {
    const char* text;
    const char* findings;
  };
  // Empty findings mean that the text passes. In `[[a][[!b]cat = 1]]` the two closing brackets end
  // the inner and the outer block in turn. The `dog` case shows that ranges leave the brackets
  // out: the marker fills columns 0 to 4, and the statement runs from 4 to 11, just before the
  // `]`.
  const Case cases[] = {
      {"[[p]cat = 1]", ""},
      {"[[p]cat = $p$\n]", ""},
      {"[[!p]cat = yes ]", ""},
      {"[[RE]]", ""},
      {"[[a][[!b]cat = 1]]", ""},
      {"[[a]cat = 1][[!a]cat = 2]", ""},
      {"[[p]dog = 1]",
       "{\"code\":\"QZ263\",\"severity\":0,\"range\":[1,4,1,11],\"message\":\"Unexpected field 'dog'\","
       "\"fix\":null}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(check(list, c.text), c.findings) << c.text;
}

TEST(Children, ValueRules) {
  const r::RuleList inner({leaf("x", r::ScalarField{})});
  // Findings about the children come first, in the order of the text, and the counts for the block
  // follow in the order of the rules. The second clause lacks `x`, which is reported where that
  // clause starts. Two clauses exceed the first rule's maximum of 1 but not the second rule's 5,
  // and since `abc` fits no rule, the integer rule still counts 0.
  const r::RuleList list({r::RuleEntry{r::ValueClauseRule{inner}, card(0, 1)},
                          r::RuleEntry{r::ValueClauseRule{r::RuleList()}, card(0, 5)},
                          r::RuleEntry{r::LeafValueRule{r::ValueField{r::vt::Int{0, 9}}}, card(1, 1)}});
  // Two clauses count for both clause rules; only the first validates them. "abc" fits no value rule.
  EXPECT_EQ(check(list, "{ x = 1 }\n{ y = 2 }\nabc\n"),
            "{\"code\":\"QZ263\",\"severity\":0,\"range\":[2,2,2,7],\"message\":\"Unexpected field 'y'\","
            "\"fix\":null}\n"
            "{\"code\":\"QZ242\",\"severity\":1,\"range\":[2,0],\"message\":\"Field 'x' appears 0 time(s), "
            "expected at least 1\",\"fix\":null}\n"
            "{\"code\":\"QZ264\",\"severity\":1,\"range\":[3,0,3,3],\"message\":\"Unexpected bare value 'abc'\","
            "\"fix\":null}\n"
            "{\"code\":\"QZ242\",\"severity\":1,\"range\":[1,0],\"message\":\"ValueClause appears 2 time(s), "
            "expected at most 1\",\"fix\":null}\n"
            "{\"code\":\"QZ242\",\"severity\":1,\"range\":[1,0],\"message\":\"LeafValue ValueField(Int { min: 0, "
            "max: 9 }) appears 0 time(s), expected at least 1\",\"fix\":null}\n");
}

TEST(Children, MathExpressionBlock) {
  // The scalar and the block count in the same slot, so two of them break the default maximum of
  // 1. That is the only finding, which shows that `value` and `tooltip` inside the block were
  // accepted.
  const r::RuleList list({leaf("amount", r::ValueField{r::vt::MathExpr{}})});
  // A scalar and a block both fit; the block is checked against the math-expression rules.
  EXPECT_EQ(check(list, "amount = 5\namount = { value = 2 tooltip = x }\n"),
            "{\"code\":\"QZ242\",\"severity\":1,\"range\":[1,0],\"message\":\"Field 'amount' appears 2 time(s), "
            "expected at most 1\",\"fix\":null}\n");
}

TEST(Children, EnumSuggestionOnValues) {
  // Needs its own rule set and context, because the helper above works with a set that declares no
  // enums. The enums are in place before `build` runs.
  auto set = std::make_shared<r::RuleSet>();
  set->enums = {r::EnumDef{"letters", "letters", {"alpha", "bravo", "charlie"}},
                r::EnumDef{"pets", "pets", {"cat", "car"}}, r::EnumDef{"cased", "cased", {"Alpha", "alpha"}}};
  r::build(*set);
  const auto& strings = v::testing::runner_strings();
  // `d` is written as 5.0: it lies within 0 to 10 but is not an integer, so it is rejected, and
  // the message shows the parsed value as 5.
  const auto file = qelvok::parser::parse_string("a = alpah\nb = cab\nc = \"alpah\"\nd = 5.0\n", strings);
  v::AliasBudget budget;
  v::InlineScriptState inline_state;
  v::ValidationContext context;
  context.file = &file;
  context.rules = set.get();
  context.strings = &strings;
  context.path = std::make_shared<const std::string>("t.txt");
  context.budget = &budget;
  context.inline_state = &inline_state;
  const auto optional = card(0, 1);
  const r::RuleList list({leaf("a", r::ValueField{r::vt::Enum{"letters"}}, optional),
                          leaf("b", r::ValueField{r::vt::Enum{"pets"}}, optional),
                          leaf("c", r::ValueField{r::vt::Enum{"cased"}}, optional),
                          leaf("d", r::ValueField{r::vt::Int{0, 10}}, optional)});
  v::Diagnostics out;
  v::rule_core::children::check_cardinality(context, file.children, list, nullptr, 0, 0, out);
  // A value fix replaces only the value and always inserts quotes. For `a` the range covers the
  // bare word, columns 4 to 9; for `c` it runs to 11 and takes in the old quotes, so they are not
  // doubled. `Alpha` and `alpha` differ only in case, and the one declared first is suggested.
  // `cab` again gets no suggestion between `cat` and `car`.
  EXPECT_EQ(v::testing::format_findings(out),
            "{\"code\":\"QZ240\",\"severity\":0,\"range\":[1,0,1,9],\"message\":\"Field 'a' has value 'alpah', "
            "expected Enum(\\\"letters\\\")\",\"fix\":{\"title\":\"Did you mean 'alpha'?\",\"edits\":[{\"range\":"
            "[1,4,1,9],\"text\":\"\\\"alpha\\\"\"}]}}\n"
            "{\"code\":\"QZ240\",\"severity\":0,\"range\":[2,0,2,7],\"message\":\"Field 'b' has value 'cab', "
            "expected Enum(\\\"pets\\\")\",\"fix\":null}\n"
            "{\"code\":\"QZ240\",\"severity\":0,\"range\":[3,0,3,11],\"message\":\"Field 'c' has value "
            "'\\\"alpah\\\"', expected Enum(\\\"cased\\\")\",\"fix\":{\"title\":\"Did you mean 'Alpha'?\",\"edits\":"
            "[{\"range\":[3,4,3,11],\"text\":\"\\\"Alpha\\\"\"}]}}\n"
            "{\"code\":\"QZ240\",\"severity\":0,\"range\":[4,0,4,7],\"message\":\"Field 'd' has value '5', "
            "expected Int { min: 0, max: 10 }\",\"fix\":null}\n");
}

}  // namespace
