// Alias rule lookup and alias usage validation: which aliases a key selects, the scope findings
// of a usage, the choice of the best branch, the alias branch budget and the memo.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "golden_runner.hpp"
#include "index/type_index.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "rules/rule_set.hpp"
#include "validation/entry.hpp"
#include "validation/rule_core/alias_lookup.hpp"
#include "validation/rule_core/alias_usage.hpp"
#include "validation/rule_core/rule_matching.hpp"
#include "validation/subtype_matching.hpp"

namespace {

namespace v = qelvok::validation;
namespace r = qelvok::rules;
namespace ti = qelvok::index::type_index;
namespace alias = v::rule_core::alias;
namespace matching = v::rule_core::matching;
using v::testing::GoldenCase;
using v::testing::index_with;

constexpr const char* kAliasRules = "tests/fixtures/validation/aliases/rules";

const r::RuleSet& fixture() { return *v::testing::fixture_rules(kAliasRules); }

using qelvok::validation::testing::expect_golden;

using qelvok::validation::testing::leaf;
using qelvok::validation::testing::specific;

std::vector<std::string> texts(const alias::AliasMatches& matches) {
  std::vector<std::string> out;
  for (const alias::AliasMatch& match : matches) {
    std::string text = std::to_string(match.flag) + ":";
    if (const auto* l = std::get_if<r::LeafRule>(&match.rule->rule)) {
      text += std::holds_alternative<r::ValueField>(l->right) ? "value" : "other";
    } else {
      text += "node";
    }
    out.push_back(text);
  }
  return out;
}

TEST(AliasLookup, FixtureLoadsWithoutFindings) {
  const auto loaded = r::load_rules(std::string(QELVOK_SOURCE_DIR) + "/" + kAliasRules, v::testing::runner_strings(),
                                    r::kRulesScanBudget);
  for (const auto& finding : loaded.findings) ADD_FAILURE() << finding.message;
}

TEST(AliasLookup, LiteralLowerCasedTemplateAndScopeTargetSteps) {
  const r::RuleSet& rules = fixture();
  struct Case {
    const char* category;
    const char* key;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"trigger", "is_colony", {"1:value", "1:value"}},  // one key defined twice: two entries
      {"trigger", "IS_COLONY", {"1:value", "1:value"}},  // found through the lower-cased step
      {"trigger", "has_moon", {"1:value"}},              // written Has_Moon, filed under has_moon too
      {"trigger", "red_light", {"1:value"}},             // enum template, value declared
      {"trigger", "blue_light", {}},                     // enum template, value not declared
      {"trigger", "foo_dark", {"0:value"}},              // the template's enum is not declared: open
      {"trigger", "root", {"1:node"}},                   // the scope_field alias
      {"trigger", "event_target:x", {"1:node"}},
      {"trigger", "nothing_at_all", {}},
      {"no_such_category", "is_colony", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(texts(alias::find_alias_rules(rules, nullptr, c.category, c.key, true)), c.expected) << c.key;
}

TEST(AliasLookup, TypeTemplateNeedsAnInstance) {
  const r::RuleSet& rules = fixture();
  const auto index = index_with("building", {"farm"});
  EXPECT_EQ(alias::find_alias_rules(rules, index.get(), "trigger", "has_farm", true).size(), 1u);
  EXPECT_TRUE(alias::find_alias_rules(rules, index.get(), "trigger", "has_mine", true).empty());
}

// A key holding a parameter where a type template wants the instance's name (`has_$b$`, `$eff$`
// under `<scripted_effect>`) names whatever the caller passes: it selects the alias as open, as a
// typed field takes a value holding a parameter, and is no unexpected field. The template's own
// text around the name still has to be there.
TEST(AliasLookup, AParameterInATypeTemplateKeyMatchesOpen) {
  const r::RuleSet& rules = fixture();
  const auto index = index_with("building", {"farm"});
  EXPECT_EQ(texts(alias::find_alias_rules(rules, index.get(), "trigger", "has_$b$", true)), (std::vector<std::string>{"0:other"}));
  EXPECT_TRUE(alias::find_alias_rules(rules, index.get(), "trigger", "$b$", true).empty());
  GoldenCase c;
  c.rules_dir = kAliasRules;
  c.path = "events/aliases.txt";
  c.type_index = index;
  c.text = R"(ev = {
    trigger = {
        has_$b$ = yes
        has_farm = yes
        has_mine = yes
#       ^^^^^^^^ QZ263 Unexpected field 'has_mine'
    }
}
)";
  const std::string failures = v::testing::check_annotated(c);
  EXPECT_TRUE(failures.empty()) << failures;
}

TEST(AliasLookup, DedupMergesEqualRulesAndOrsFlags) {
  const r::RuleEntry a = leaf(specific("k"), r::ValueField{r::vt::Bool{}});
  const r::RuleEntry same = leaf(specific("k"), r::ValueField{r::vt::Bool{}});
  r::Options warning;
  warning.severity = r::RuleSeverity::Warning;
  const r::RuleEntry other_options = leaf(specific("k"), r::ValueField{r::vt::Bool{}}, warning);

  alias::AliasMatches deduped;
  alias::push_alias_match(deduped, a, 0, true);
  alias::push_alias_match(deduped, same, 1, true);
  alias::push_alias_match(deduped, other_options, 1, true);
  ASSERT_EQ(deduped.size(), 2u);
  EXPECT_EQ(deduped[0].flag, 1);
  EXPECT_EQ(deduped[0].rule, &a);

  alias::AliasMatches plain;
  alias::push_alias_match(plain, a, 0, false);
  alias::push_alias_match(plain, same, 1, false);
  EXPECT_EQ(plain.size(), 2u);

  // Bodies are compared by content, not by the identity of their lists.
  const r::RuleList body1({leaf(specific("x"), r::ScalarField{})});
  const r::RuleList body2({leaf(specific("x"), r::ScalarField{})});
  const r::RuleList body3({leaf(specific("y"), r::ScalarField{})});
  const r::RuleEntry n1{r::NodeRule{specific("k"), body1}, {}};
  const r::RuleEntry n2{r::NodeRule{specific("k"), body2}, {}};
  const r::RuleEntry n3{r::NodeRule{specific("k"), body3}, {}};
  EXPECT_TRUE(alias::rules_structurally_equal(n1, n2));
  EXPECT_FALSE(alias::rules_structurally_equal(n1, n3));

  // Past 31 entries nothing is compared any more.
  std::vector<r::RuleEntry> many;
  for (int i = 0; i < 40; ++i) many.push_back(leaf(specific("k" + std::to_string(i)), r::ScalarField{}));
  alias::AliasMatches spilled;
  for (const r::RuleEntry& entry : many) alias::push_alias_match(spilled, entry, 1, true);
  alias::push_alias_match(spilled, many[0], 1, true);
  EXPECT_EQ(spilled.size(), 41u);
}

TEST(AliasLookup, ExpandingCandidates) {
  const r::RuleSet& rules = fixture();
  const r::RuleEntry plain = leaf(specific("x"), r::ScalarField{});
  const r::RuleEntry trigger_alias = leaf(r::AliasField{"trigger"}, r::AliasField{"trigger"});
  const r::RuleEntry value_rule{r::LeafValueRule{r::ScalarField{}}, {}};
  matching::RuleMatches candidates = {&plain, &trigger_alias, &value_rule, &plain};
  const auto expanded = matching::expand_alias_candidates(rules, nullptr, "is_colony", candidates);
  ASSERT_EQ(expanded.size(), 4u);
  EXPECT_EQ(expanded[0], &plain);
  EXPECT_EQ(expanded[3], &plain);
  // A key that selects no alias drops the alias candidate and keeps the others in order.
  const auto none = matching::expand_alias_candidates(rules, nullptr, "unknown_key", candidates);
  EXPECT_EQ(none, (std::vector<const r::RuleEntry*>{&plain, &plain}));
}

// Scope findings (sorted, de-duplicated expected scopes), scope commands, the best branch, a
// block alias given a scalar, error_if_only_match and the math-expression leaf.
TEST(AliasUsage, Findings) {
  GoldenCase c;
  c.rules_dir = kAliasRules;
  c.path = "events/aliases.txt";
  c.text = R"(ev = {
    trigger = {
        is_colony = maybe
        is_rich = yes
        has_moon = yes
        capital = { is_colony = yes }
        capital.owner = { is_rich = yes }
        capital.nonsense = { is_colony = yes }
        foo_dark = yes
    }
    modifier = { planet_mult = 2 }
    immediate = {
        add_stuff = yes
        add_stuff = { amount = 1 }
        set_x = 5
        set_x = { a = 1 }
        set_x = { b = 1 }
        pair = {
            a = yes
            b = yes
        }
        counted = {
            a = 1
        }
        old_thing = 1
        dual = 1
        calc = { value = 1 }
        every_item = { value = my_var set_x = 1 }
    }
}
)";
  expect_golden("alias_findings", c);
}

// An effect and a scope command used in the wrong scope: the code follows the alias category;
// with scope checks off neither is reported.
TEST(AliasUsage, WrongScopeEffectsAndScopeCommands) {
  GoldenCase c;
  c.rules_dir = kAliasRules;
  c.path = "events/aliases.txt";
  c.text = R"(ev = {
    immediate = { terraform = yes }
#                 ^^^^^^^^^ QZ105 terraform effect used in incorrect scope. In country but expected planet
    commands = { jump = yes }
#                ^^^^ QZ106 jump scope command used in incorrect scope. In country but expected planet or ship
}
)";
  const std::string failures = v::testing::check_annotated(c);
  EXPECT_TRUE(failures.empty()) << failures;

  v::ValidationInputs inputs = v::testing::inputs_for(c);
  inputs.scope_checks = false;
  const auto file = qelvok::parser::parse_string(c.text, v::testing::runner_strings());
  EXPECT_TRUE(v::validate_prepared(file, c.path, inputs).empty());
}

TEST(AliasUsage, ScopeChecksOff) {
  GoldenCase c;
  c.rules_dir = kAliasRules;
  c.path = "events/aliases.txt";
  c.text = "ev = { trigger = { is_colony = yes capital.nonsense = { } } immediate = { add_stuff = yes } }\n";
  v::ValidationInputs inputs = v::testing::inputs_for(c);
  inputs.scope_checks = false;
  const auto file = qelvok::parser::parse_string(c.text, v::testing::runner_strings());
  const v::Diagnostics found = v::validate_prepared(file, c.path, inputs);
  std::vector<std::string> codes;
  for (const auto& d : found) codes.emplace_back(d.code.value_or(""));
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "QZ104"), 0);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "QZ248"), 0);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "QZ267"), 1);
}

// A file that fans out into more alias branches than a run allows: one QZ277 where the budget
// ran out, nothing after it (no game checks either).
TEST(AliasUsage, BudgetStopsOnce) {
  GoldenCase c;
  c.rules_dir = kAliasRules;
  c.path = "events/fan_out.txt";
  c.text = "ev = {\n    immediate = {\n";
  for (int i = 0; i < 33000; ++i) c.text += "        set_x = 1\n";
  c.text += "    }\n}\n";
  // A game check would flag this NOT with two children, had the checks not stopped.
  c.text += "NOT = { a = yes b = yes }\n";
  expect_golden("alias_budget", c);
}

// A context of its own for calling the usage check directly.
struct DirectRun {
  explicit DirectRun(std::string text)
      : file(qelvok::parser::parse_string(text, v::testing::runner_strings())) {
    context.file = &file;
    context.rules = &fixture();
    context.strings = &v::testing::runner_strings();
    context.path = std::make_shared<const std::string>("events/direct.txt");
    context.budget = &budget;
    context.inline_state = &inline_state;
    context.inline_stack = &inline_stack;
  }
  const qelvok::parser::Entry& entry(std::size_t n) { return file.entry(file.children[n]); }
  std::string key(std::size_t n) { return v::ctx::text_of(context, entry(n).key.exact); }

  qelvok::parser::ParsedFile file;
  v::AliasBudget budget;
  v::InlineScriptState inline_state;
  std::vector<std::string> inline_stack;
  v::ValidationContext context;
};

TEST(AliasUsage, MemoOnlyAfterHalfTheBudget) {
  DirectRun run("set_x = { b = 1 }\n");
  v::Diagnostics first;
  v::rule_core::validate_alias_usage(run.context, "effect", run.key(0), run.entry(0), nullptr, first);
  EXPECT_FALSE(first.empty());
  EXPECT_TRUE(run.context.alias_memo.empty());

  run.budget.remaining = v::kAliasBranchBudget / 2;
  v::Diagnostics second;
  v::rule_core::validate_alias_usage(run.context, "effect", run.key(0), run.entry(0), nullptr, second);
  EXPECT_EQ(second, first);
  ASSERT_EQ(run.context.alias_memo.size(), 1u);

  // A repeated usage answers from the memo without validating again.
  run.context.alias_memo.begin()->second.clear();
  v::Diagnostics third;
  v::rule_core::validate_alias_usage(run.context, "effect", run.key(0), run.entry(0), nullptr, third);
  EXPECT_TRUE(third.empty());

  // Other variables set make another usage.
  run.context.variables_set.push_back("x");
  v::Diagnostics fourth;
  v::rule_core::validate_alias_usage(run.context, "effect", run.key(0), run.entry(0), nullptr, fourth);
  EXPECT_EQ(fourth, first);
  EXPECT_EQ(run.context.alias_memo.size(), 2u);
}

TEST(AliasUsage, LargeResultsAreNotMemoized) {
  std::string text = "add_stuff = {\n";
  for (int i = 0; i < 128; ++i) text += "    k" + std::to_string(i) + " = 1\n";
  text += "}\nadd_stuff = {\n";
  for (int i = 0; i < 126; ++i) text += "    k" + std::to_string(i) + " = 1\n";
  text += "}\n";
  DirectRun run(text);
  run.budget.remaining = 100;
  v::Diagnostics big;
  v::rule_core::validate_alias_usage(run.context, "effect", run.key(0), run.entry(0), nullptr, big);
  EXPECT_EQ(big.size(), 129u);  // 128 unexpected keys and the missing amount
  EXPECT_TRUE(run.context.alias_memo.empty());
  v::Diagnostics small;
  v::rule_core::validate_alias_usage(run.context, "effect", run.key(1), run.entry(1), nullptr, small);
  EXPECT_EQ(small.size(), 127u);
  EXPECT_EQ(run.context.alias_memo.size(), 1u);
}

TEST(AliasUsage, LoopVariablesHoldOnlyInsideTheUsage) {
  DirectRun run("every_item = { value = my_var }\n");
  run.context.variables_set.push_back("before");
  v::Diagnostics out;
  v::rule_core::validate_alias_usage(run.context, "effect", run.key(0), run.entry(0), nullptr, out);
  EXPECT_EQ(run.context.variables_set, std::vector<std::string>{"before"});
}

TEST(AliasUsage, StoppedOrCancelledRunAddsNothing) {
  DirectRun run("set_x = { b = 1 }\n");
  std::atomic<bool> cancel{true};
  run.context.cancel = &cancel;
  v::Diagnostics out;
  v::rule_core::validate_alias_usage(run.context, "effect", run.key(0), run.entry(0), nullptr, out);
  EXPECT_TRUE(out.empty());
  cancel = false;
  run.budget.remaining = 1;  // two aliases: the charge is not covered
  v::rule_core::validate_alias_usage(run.context, "effect", run.key(0), run.entry(0), nullptr, out);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(run.budget.running());
}

// The callback the type index's collector calls: memberships under type "." subtype, and the
// tests that need the finished index as link records.
TEST(SubtypeCollection, CallbackFilesMembershipsAndLinks) {
  r::RuleSet rules;
  r::TypeDefinition ship;
  ship.name = "ship";
  r::SubtypeDefinition big;
  big.name = "big";
  big.rules = {leaf(specific("size"), specific("big"))};
  r::SubtypeDefinition owned;
  owned.name = "owned";
  owned.rules = {leaf(specific("owner"), r::TypeField{r::type_ref::Simple{"country"}})};
  ship.subtypes = {big, owned};
  rules.types = {ship};
  r::build(rules);

  const auto& table = v::testing::runner_strings();
  const auto file = qelvok::parser::parse_string("s1 = { size = big owner = \"FRA\" }\n", table);
  v::subtype::SubtypeCollection collection;
  v::subtype::InstanceCollector collector{&rules, &file, &table, &collection};
  const auto callback = v::subtype::instance_callback(collector);
  const auto& entry = file.entry(file.children[0]);
  qelvok::index::collect::InstanceSite site;
  site.type = &rules.types[0];
  site.name = "s1";
  site.key = "s1";
  site.children = file.block(entry.value);
  site.start = {1, 0};
  site.end = {1, 34};
  callback.call(callback.context, site);

  ASSERT_EQ(collection.instances.size(), 1u);
  ASSERT_EQ(collection.instances.at("ship.big").size(), 1u);
  EXPECT_EQ(collection.instances.at("ship.big")[0].name, "s1");
  ASSERT_EQ(collection.records.links.size(), 1u);
  const ti::LinkInput& link = collection.records.links[0];
  EXPECT_EQ(link.type_key, "ship.owned");
  EXPECT_EQ(link.name, "s1");
  EXPECT_EQ(link.target_type, "country");
  EXPECT_EQ(link.target_name, "FRA");
  EXPECT_EQ(link.end.column, 34);
}

}  // namespace
