// The completion builders at a cursor of a script: the keys of a clause, the values of a field,
// alias keys, type instances and the top-level snippets of a typed file. Each case is a script
// with a "$0" cursor against one small rules text.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/completion/builders.hpp"
#include "analysis/completion/resolve.hpp"
#include "analysis/completion/snippets.hpp"
#include "completion_fixture.hpp"

namespace qelvok::analysis::completion {
namespace {

using test::complete_script;
using test::find_label;
using test::labels;

constexpr const char* kRules = R"(types = {
    type[army] = {
        path = "common/armies"
    }
    type[unit] = {
        path = "common/units"
    }
    ## type_key_filter = country_event
    type[event] = {
        path = "events"
        subtype[hidden] = {
            type_key_field = hidden_event
        }
    }
}
army = {
    name = bool
    ## cardinality = 0..1
    size = int
    ## scope = country
    units = {
        ## cardinality = 0..inf
        <unit> = int
    }
    ## cardinality = 0..1
    day = enum[weekday]
    ## cardinality = 0..1
    target = <unit>
    ## cardinality = 0..1
    leader = scope[country]
    ## cardinality = 0..1
    desc = localisation
    ## cardinality = 0..1
    effect = {
        alias_name[effect] = alias_match_left[effect]
    }
    ## cardinality = 0..1
    gfx = filepath[Common\Units/,.TXT]
    ## cardinality = 0..1
    picture = icon[gfx]
    ## cardinality = 0..1
    flag = value[flags]
    ## cardinality = 0..1
    mode = "quoted mode"
    ## cardinality = 0..1
    flags = {
        ## cardinality = 0..inf
        enum[weekday]
    }
    ## cardinality = 0..1
    switch = {
        ## cardinality = 0..inf
        bool
    }
}
event = {
    ## cardinality = 0..1
    title = scalar
}
enums = {
    enum[weekday] = { tuesday monday }
}
values = {
    value[flags] = { red blue }
}
alias[effect:add_gold] = int
### Adds gold.
alias[effect:add_gold] = float
alias[effect:if] = {
    alias_name[effect] = alias_match_left[effect]
}
alias[effect:<unit>] = int
scopes = {
    Country = { aliases = { country } }
}
links = {
    owner = {
        input_scopes = country
        output_scope = country
    }
}
)";

const std::shared_ptr<const rules::RuleSet>& fixture_rules() {
  static const std::shared_ptr<const rules::RuleSet> rules = test::rules_from_text(kRules);
  return rules;
}

test::Workspace workspace() {
  test::Workspace ws;
  ws.instances("unit", {"archer", "knight"});
  ws.variable("gold_var");
  ws.event_target("hero");
  ws.known_file("common/units/a.txt");
  ws.known_file("common/unitsx/b.txt");
  ws.known_file("gfx/a.dds");
  ws.known_file("gfx/a.png");
  ws.known_file("x.dds_");
  ws.collected("weekday", {"sunday"}, false);
  ws.collected("flags", {"green"}, true);
  return ws;
}

struct Case {
  const char* name;
  const char* script;
  std::vector<std::string> expected;  // labels, in order
};

void expect_labels(const std::vector<Case>& cases, const std::string& path = "common/armies/a.txt") {
  const test::Workspace ws = workspace();
  for (const Case& c : cases) {
    const auto result = complete_script(fixture_rules(), ws, c.script, path);
    EXPECT_EQ(labels(result.build.batch.items), c.expected) << c.name;
  }
}

TEST(CompletionFromRules, KeysOfAClause) {
  const std::vector<std::string> keys = {"name", "size",    "units", "day",  "target", "leader", "desc",
                                         "effect", "gfx", "picture", "flag", "mode", "flags",  "switch"};
  expect_labels({
      {"empty line of an entity", "a = {\n    $0\n}\n", keys},
      {"instances as block keys", "a = {\n    units = {\n        $0\n    }\n}\n", {"archer", "knight"}},
      {"enum values as bare values, with collected ones", "a = {\n    flags = { $0 }\n}\n",
       {"monday", "sunday", "tuesday"}},
      {"a bare boolean is offered whatever is typed", "a = {\n    switch = { x$0 }\n}\n", {"yes", "no"}},
      {"alias keys with templates, once per label", "a = {\n    effect = {\n        $0\n    }\n}\n",
       {"add_gold", "if", "archer", "knight"}},
  });
}

TEST(CompletionFromRules, ItemsCarryTheirSnippets) {
  const test::Workspace ws = workspace();
  const auto keys = complete_script(fixture_rules(), ws, "a = {\n    $0\n}\n", "common/armies/a.txt").build.batch.items;
  const CompletionItem* units = find_label(keys, "units");
  ASSERT_NE(units, nullptr);
  EXPECT_EQ(units->sort_text, "0_units");  // required scopes
  EXPECT_EQ(units->kind, kind::kStruct);
  EXPECT_EQ(units->insert_text, "units = {\n\t$0\n}");
  EXPECT_EQ(find_label(keys, "effect")->sort_text, "1_effect");
  EXPECT_EQ(find_label(keys, "name")->insert_text, "name = ${1|yes,no|}");
  EXPECT_EQ(find_label(keys, "day")->insert_text, "day = ${1|tuesday,monday|}");
  EXPECT_EQ(find_label(keys, "size")->insert_text, "size = $0");
  EXPECT_TRUE(find_label(keys, "size")->snippet);

  const auto effects =
      complete_script(fixture_rules(), ws, "a = {\n    effect = {\n        $0\n    }\n}\n", "common/armies/a.txt")
          .build.batch.items;
  const CompletionItem* gold = find_label(effects, "add_gold");
  ASSERT_NE(gold, nullptr);
  EXPECT_EQ(gold->detail, "effect");
  EXPECT_EQ(gold->data, "alias:effect:add_gold");  // the second alias has a description
  EXPECT_EQ(gold->insert_text, "add_gold = ${1}$0");
  EXPECT_EQ(gold->sort_text, "3_add_gold");
  EXPECT_EQ(find_label(effects, "if")->sort_text, "0_if");  // nests its own category
  EXPECT_FALSE(find_label(effects, "if")->data);
  EXPECT_EQ(find_label(effects, "archer")->sort_text, "3_archer");
}

TEST(CompletionFromRules, TypedTextCountsWhatItLeavesOut) {
  const test::Workspace ws = workspace();
  const auto result =
      complete_script(fixture_rules(), ws, "a = {\n    flags = { xyz$0 }\n}\n", "common/armies/a.txt");
  EXPECT_TRUE(result.build.batch.items.empty());
  EXPECT_EQ(result.build.batch.omitted, 3u);  // the three enum values, counted once
}

TEST(CompletionValues, ValuesOfAField) {
  expect_labels({
      {"boolean", "a = {\n    name = $0\n}\n", {"yes", "no"}},
      {"enum with collected values", "a = {\n    day = $0\n}\n", {"monday", "sunday", "tuesday"}},
      {"type instances", "a = {\n    target = k$0\n}\n", {"knight"}},
      {"scope names", "a = {\n    leader = $0\n}\n",
       {"this", "root", "prev", "from", "Country", "all_country", "any_country", "every_country", "owner",
        "random_country"}},
      {"file names under the folder, extension cut", "a = {\n    gfx = $0\n}\n", {"a"}},
      {"icons", "a = {\n    picture = $0\n}\n", {"a"}},
      {"value set: the rules' values, then collected ones", "a = {\n    flag = $0\n}\n", {"red", "blue", "green"}},
      {"a literal", "a = {\n    mode = $0\n}\n", {"quoted mode"}},
      {"nothing to offer for an int", "a = {\n    size = $0\n}\n", {}},
  });
}

TEST(CompletionValues, QuotesAndData) {
  const test::Workspace ws = workspace();
  const auto literal = complete_script(fixture_rules(), ws, "a = {\n    mode = $0\n}\n", "common/armies/a.txt");
  ASSERT_EQ(literal.build.batch.items.size(), 1u);
  EXPECT_EQ(literal.build.batch.items[0].insert_text, "\"quoted mode\"");
  EXPECT_EQ(literal.build.batch.items[0].detail, "literal");
  EXPECT_TRUE(literal.build.value_rules_known);

  const auto target = complete_script(fixture_rules(), ws, "a = {\n    target = $0\n}\n", "common/armies/a.txt");
  ASSERT_FALSE(target.build.batch.items.empty());
  EXPECT_EQ(target.build.batch.items[0].data, "type:unit");
  EXPECT_EQ(target.build.batch.items[0].kind, kind::kReference);

  const auto empty = complete_script(fixture_rules(), ws, "a = {\n    size = $0\n}\n", "common/armies/a.txt");
  EXPECT_TRUE(empty.build.value_rules_known);  // the request answers null, not the fallback
}

TEST(CompletionValues, AnIgnoreFieldOffersWhatItWraps) {
  const test::Workspace ws = workspace();
  CompletionContext context;
  context.rules = fixture_rules().get();
  context.info = &ws.info;
  const rules::RuleEntry rule{
      rules::LeafRule{rules::SpecificField{"maybe"}, rules::IgnoreField{rules::Field{rules::ValueField{rules::vt::Bool{}}}}},
      rules::Options{}};
  EXPECT_EQ(labels(builders::value_completions(std::span<const rules::RuleEntry>(&rule, 1), context).items),
            (std::vector<std::string>{"yes", "no"}));
}

TEST(CompletionValues, LocalisationFieldsAskForCandidates) {
  const test::Workspace ws = workspace();
  std::string asked;
  const request::LocCandidateLookup lookup = [&asked](std::string_view typed) {
    asked = std::string(typed);
    return support::TextSet{"army_desc", "army_name", "other"};
  };
  const auto result =
      complete_script(fixture_rules(), ws, "a = {\n    desc = ar$0\n}\n", "common/armies/a.txt", "stellaris", lookup);
  EXPECT_EQ(asked, "ar");
  std::vector<std::string> got = labels(result.build.batch.items);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"army_desc", "army_name"}));
  EXPECT_EQ(result.build.batch.omitted, 1u);
}

TEST(CompletionRootTypes, SnippetsAtTheTopOfATypedFile) {
  const auto& rules = fixture_rules();
  const Items army = builders::root_type_snippets(*rules, "common/armies/a.txt");
  ASSERT_EQ(labels(army), std::vector<std::string>{"army"});
  EXPECT_EQ(army[0].detail, "type army instance");
  EXPECT_EQ(army[0].sort_text, "0_army");
  EXPECT_EQ(army[0].insert_text, "army = {\n\tname = ${1|yes,no|}\n\tunits = { $2 }\n}");

  const Items events = builders::root_type_snippets(*rules, "events/e.txt");
  EXPECT_EQ(labels(events), (std::vector<std::string>{"country_event", "hidden_event"}));
  EXPECT_EQ(events[0].insert_text, "country_event = {\n\t$0\n}");
  EXPECT_TRUE(builders::root_type_snippets(*rules, "gfx/x.txt").empty());

  // The request gets them outside every entity.
  const test::Workspace ws = workspace();
  EXPECT_EQ(labels(complete_script(rules, ws, "$0\n", "common/armies/b.txt").build.batch.items),
            std::vector<std::string>{"army"});
}

}  // namespace
}  // namespace qelvok::analysis::completion
