// The completion builders at a cursor of a script: the keys of a clause, the values of a field,
// alias keys, type instances and the top-level snippets of a typed file. Each case is a script
// with a "$0" cursor against one small rules text.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/completion/builders.hpp"
#include "analysis/completion/filter.hpp"
#include "analysis/completion/resolve.hpp"
#include "analysis/completion/snippets.hpp"
#include "completion_fixture.hpp"

namespace qelvok::analysis::completion {
namespace {

using test::complete_script;
using test::find_label;
using test::labels;

// Entries without a cardinality line, such as name and units, are the required ones. Some parts
// serve a single test: add_gold is declared twice, weekday lists its values out of alphabetical
// order, and the filepath mixes case and slashes yet must still find common/units/a.txt.
// Reordering the fields of army changes the expected label lists.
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

// Parses the text on the first call and keeps the result in a local static, so the tests share one
// rule set and a raw pointer taken from it stays valid.
const std::shared_ptr<const rules::RuleSet>& fixture_rules() {
  static const std::shared_ptr<const rules::RuleSet> rules = test::rules_from_text(kRules);
  return rules;
}

// Near misses stand beside the names that should match: common/unitsx starts like common/units but
// is another folder, and x.dds_ is not a .dds file. gfx/a.dds and gfx/a.png both reduce to the
// icon a, which must be offered once.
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

// Compares the labels as built, before limit_items sorts or cuts them, so the order checked is the
// builders' own. A mismatch is reported under the case's name and the loop goes on.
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
  // Enum values come out sorted with the collected sunday merged in, although the rules write
  // tuesday first. The two add_gold aliases give one label, and the alias keyed by <unit> expands
  // into the unit instances.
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
  // An ASSERT, because the lines below dereference the pointer.
  ASSERT_NE(units, nullptr);
  EXPECT_EQ(units->sort_text, "0_units");  // required scopes
  EXPECT_EQ(units->kind, kind::kStruct);
  // The body is a bare cursor stop: the one rule inside units may occur zero times.
  EXPECT_EQ(units->insert_text, "units = {\n\t$0\n}");
  EXPECT_EQ(find_label(keys, "effect")->sort_text, "1_effect");
  EXPECT_EQ(find_label(keys, "name")->insert_text, "name = ${1|yes,no|}");
  // The choice keeps the order of the rules text and leaves out the collected sunday, unlike the
  // value list, which sorts and merges both.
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

// The filter works while the list is built: xyz is a subsequence of none of monday, sunday and
// tuesday, so the batch arrives empty. The count must survive, since limit_items marks a list with
// omitted candidates as incomplete.
TEST(CompletionFromRules, TypedTextCountsWhatItLeavesOut) {
  const test::Workspace ws = workspace();
  const auto result =
      complete_script(fixture_rules(), ws, "a = {\n    flags = { xyz$0 }\n}\n", "common/armies/a.txt");
  EXPECT_TRUE(result.build.batch.items.empty());
  EXPECT_EQ(result.build.batch.omitted, 3u);  // the three enum values, counted once
}

// Three orders meet here. The enum is sorted with its collected value mixed in; the value set
// keeps the order of the rules and puts the collected green last; the scope list starts with this,
// root, prev and from, then sorts the rest by byte, so Country precedes all_country. For target,
// archer drops out because it holds no k.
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

// The item must replace the last link alone. The dot is at column 17, so the edit starts at 18 for
// both scripts; it ends at 18 with nothing typed after the dot and at 20 after ow.
TEST(CompletionValues, AScopeChainCompletesItsLastLink) {
  const test::Workspace ws = workspace();
  for (const char* script : {"a = {\n    leader = root.$0\n}\n", "a = {\n    leader = root.ow$0\n}\n"}) {
    const auto result = complete_script(fixture_rules(), ws, script, "common/armies/a.txt");
    // A tree with parse errors filters the list by the typed word: the last link still meets it.
    const filter::Limited limited = filter::limit_items(result.build.batch, result.typed, false, true, 750, 1000);
    Items items = limited.items;
    ASSERT_NE(find_label(items, "owner"), nullptr) << script;
    // The word has to be measured on the text without the $0 marker, which would otherwise count
    // as part of it.
    const testsupport::AnnotatedText at = testsupport::annotated(script);
    request::apply_edit_range(items, request::word_at_cursor(at.text, at.line, at.character, "utf-16"));
    EXPECT_EQ(find_label(items, "owner")->text_edit, (TextEdit{EditRange{1, 18, 1, at.character}, "owner"})) << script;
  }
}

TEST(CompletionValues, QuotesAndData) {
  const test::Workspace ws = workspace();
  const auto literal = complete_script(fixture_rules(), ws, "a = {\n    mode = $0\n}\n", "common/armies/a.txt");
  ASSERT_EQ(literal.build.batch.items.size(), 1u);
  // The label shows the bare words; the insert text carries the quotes, without which the space
  // would split the value.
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

// Builds the rule by hand and calls the builder without a script. The context holds plain
// pointers, so the rule set and the workspace must outlive it.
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

// The candidates come from the lookup, not from the workspace. It receives the typed ar, and its
// answer is filtered again: army_desc and army_name hold an a and then an r, while other has no a
// and is counted as omitted.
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
  // Sorted so that the check does not rest on the order of the set.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"army_desc", "army_name"}));
  EXPECT_EQ(result.build.batch.omitted, 1u);
}

// The file path chooses the type: common/armies gives army, events gives the event keys, and gfx
// matches no type path and gives nothing.
TEST(CompletionRootTypes, SnippetsAtTheTopOfATypedFile) {
  const auto& rules = fixture_rules();
  const Items army = builders::root_type_snippets(*rules, "common/armies/a.txt");
  ASSERT_EQ(labels(army), std::vector<std::string>{"army"});
  EXPECT_EQ(army[0].detail, "type army instance");
  EXPECT_EQ(army[0].sort_text, "0_army");
  // Fields that may occur zero times are left out, so name and units remain. The boolean choice
  // takes tab stop 1 and the units block takes 2.
  EXPECT_EQ(army[0].insert_text, "army = {\n\tname = ${1|yes,no|}\n\tunits = { $2 }\n}");

  const Items events = builders::root_type_snippets(*rules, "events/e.txt");
  // The type name event is not offered: country_event comes from type_key_filter, hidden_event
  // from the subtype's type_key_field.
  EXPECT_EQ(labels(events), (std::vector<std::string>{"country_event", "hidden_event"}));
  EXPECT_EQ(events[0].insert_text, "country_event = {\n\t$0\n}");
  EXPECT_TRUE(builders::root_type_snippets(*rules, "gfx/x.txt").empty());

  // The request gets them outside every entity.
  const test::Workspace ws = workspace();
  EXPECT_EQ(labels(complete_script(rules, ws, "$0\n", "common/armies/b.txt").build.batch.items),
            std::vector<std::string>{"army"});
}

// A clause whose trigger category accepts scope expressions, beside a link that takes title
// instances as data; `keys` adds a rule whose keys are title instances too.
std::shared_ptr<const rules::RuleSet> link_rules(bool keys) {
  // The first piece ends with the thing clause still open, so the optional rule lands inside it,
  // and the last piece adds the alias rules and closes it. The alias rule stands twice, which lets
  // a test check that its items appear once.
  std::string text = R"(types = {
    type[thing] = {
        path = "common/things"
    }
    type[landed_title] = {
        path = "common/titles"
    }
}
thing = {
)";
  if (keys) text += "    ## cardinality = 0..inf\n    <landed_title> = bool\n";
  text += R"(    ## cardinality = 0..inf
    alias_name[trigger] = alias_match_left[trigger]
    ## cardinality = 0..inf
    alias_name[trigger] = alias_match_left[trigger]
}
alias[trigger:always] = bool
alias[trigger:scope_field] = {
    alias_name[trigger] = alias_match_left[trigger]
}
links = {
    title = {
        from_data = yes
        data_source = <landed_title>
        prefix = title:
        input_scopes = any
        output_scope = landed_title
    }
}
)";
  return test::rules_from_text(text);
}

// Yields k_0 to k_(n-1), all distinct, so removing duplicate labels cannot change the counts the
// budget test expects.
std::vector<std::string> title_names(std::size_t n) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < n; ++i) names.push_back("k_" + std::to_string(i));
  return names;
}

TEST(CompletionFromRules, LinkPrefixItemsJoinPrefixAndInstance) {
  test::Workspace ws;
  ws.instances("landed_title", {"k_gondor", "k_rohan"}, "common/titles/t.txt");
  const auto rules = link_rules(false);
  const auto all = complete_script(rules, ws, "a = {\n    $0\n}\n", "common/things/a.txt");
  // Two rules of the category: its keys and the link items are offered once.
  EXPECT_EQ(labels(all.build.batch.items), (std::vector<std::string>{"always", "title:k_gondor", "title:k_rohan"}));
  const CompletionItem* gondor = find_label(all.build.batch.items, "title:k_gondor");
  ASSERT_NE(gondor, nullptr);
  EXPECT_EQ(gondor->detail, "title scope");
  EXPECT_EQ(gondor->kind, kind::kReference);
  EXPECT_EQ(gondor->sort_text, "7_title:k_gondor");
  EXPECT_EQ(gondor->insert_text, "title:k_gondor = {\n\t$0\n}");

  // The typed text holds the prefix, and the item replaces all of it.
  const auto typed = complete_script(rules, ws, "a = {\n    title:k_go$0\n}\n", "common/things/a.txt");
  EXPECT_EQ(typed.typed, "title:k_go");
  EXPECT_EQ(labels(typed.build.batch.items), std::vector<std::string>{"title:k_gondor"});
  Items items = typed.build.batch.items;
  // Passing the range alone replaces the whole word: four spaces put its start at 4, and the ten
  // characters of title:k_go end it at 14.
  request::apply_edit_range(items, request::word_at_cursor("a = {\n    title:k_go\n}\n", 1, 14, "utf-16").range);
  EXPECT_EQ(items[0].text_edit, (TextEdit{EditRange{1, 4, 1, 14}, "title:k_gondor = {\n\t$0\n}"}));
}

TEST(CompletionFromRules, LinkItemsStopAt2000AndTheCallSharesOneBudget) {
  test::Workspace ws;
  ws.instances("landed_title", title_names(2500), "common/titles/t.txt");
  const std::string script = "a = {\n    $0\n}\n";

  // The link pass alone: 2000 items, and the first one past the cap ends the pass.
  const auto capped = complete_script(link_rules(false), ws, script, "common/things/a.txt");
  std::size_t links = 0;
  // Counted by prefix, because the list can also hold keys of the trigger category.
  for (const CompletionItem& item : capped.build.batch.items) links += item.label.starts_with("title:");
  EXPECT_EQ(links, 2000u);
  EXPECT_EQ(capped.build.batch.omitted, 1u);

  // The 2500 instance keys spend 2500 of the call's 4000; the link pass gets the other 1500 and
  // counts the 1000 it refuses.
  const auto shared = complete_script(link_rules(true), ws, script, "common/things/a.txt");
  std::size_t keys = 0;
  links = 0;
  for (const CompletionItem& item : shared.build.batch.items) {
    keys += item.label.starts_with("k_");
    links += item.label.starts_with("title:");
  }
  EXPECT_EQ(keys, 2500u);
  // 1500 links stay below the pass's own cap of 2000, so it does not end at its first refusal:
  // 2500 - 1500 leaves 1000 counted, against 1 above.
  EXPECT_EQ(links, 1500u);
  EXPECT_EQ(shared.build.batch.omitted, 1000u);
}

TEST(CompletionFromRules, LabelsAreEscapedInSnippets) {
  test::Workspace ws = workspace();
  ws.instances("unit", {"elite_$TAG$_guard", "a}b\\c"});
  const auto keys = complete_script(fixture_rules(), ws, "a = {\n    units = {\n        $0\n    }\n}\n",
                                    "common/armies/a.txt");
  const CompletionItem* elite = find_label(keys.build.batch.items, "elite_$TAG$_guard");
  ASSERT_NE(elite, nullptr);
  EXPECT_EQ(elite->insert_text, "elite_\\$TAG\\$_guard = ${1}");
  const CompletionItem* odd = find_label(keys.build.batch.items, "a}b\\c");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->insert_text, "a\\}b\\\\c = ${1}");

  const auto rules = link_rules(false);
  test::Workspace titles;
  titles.instances("landed_title", {"d_$X$"}, "common/titles/t.txt");
  const auto linked = complete_script(rules, titles, "a = {\n    $0\n}\n", "common/things/a.txt");
  const CompletionItem* link = find_label(linked.build.batch.items, "title:d_$X$");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->insert_text, "title:d_\\$X\\$ = {\n\t$0\n}");

  // An empty rule list gives a block with the cursor stop alone, so the escaped key is the part
  // under test.
  const rules::RuleList block;
  EXPECT_EQ(builders::block_snippet("k$}", block, *rules), "k\\$\\} = {\n\t$0\n}");
}

}  // namespace
}  // namespace qelvok::analysis::completion
