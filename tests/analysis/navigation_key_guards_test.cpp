// Which keys are calls where the rules describe the file: an events file with scope blocks, id and
// tag blocks, real calls with parameters and keys met at two rule lists. The closed file's
// records (extracted without the type index, each block that only a name template makes a call
// read both ways) must list the same uses as the walk of its open tree (given the index), before
// a scripted effect named like a scope block is defined, while it is, and after it is removed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/navigation/use_sites.hpp"
#include "info/workspace_info.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "support/line_text.hpp"

namespace qelvok::analysis::navigation {
namespace key_guards_test {

const string_table::StringTable& strings() {
  static const string_table::StringTable table = string_table::new_table();
  return table;
}

std::shared_ptr<const rules::RuleSet> load(const std::string& name) {
  rules::LoadedRules loaded = rules::load_rules(std::string(QELVOK_SOURCE_DIR) + "/tests/fixtures/key_uses/" + name,
                                                strings(), rules::kRulesScanBudget);
  return std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
}

const rules::RuleSet& scope_rules() {
  static const std::shared_ptr<const rules::RuleSet> rules = load("scope_rules");
  return *rules;
}

// A scripted effect's call types its parameter `check` as a scripted trigger; `set_check` takes
// any text there, so the key's values are typed by the rules at their place.
const rules::RuleSet& guarded_value_rules() {
  static const std::shared_ptr<const rules::RuleSet> rules = load("guarded_values");
  return *rules;
}

constexpr std::string_view kRoot = "/mod";
const std::string kEvents = "file:///mod/events/a.txt";

const std::string kEventsText =
    "country_event = {\n"                          // 1
    "    id = ns.1\n"                              // 2
    "    trigger = {\n"                            // 3
    "        FRA = {\n"                            // 4
    "            my_trigger = yes\n"               // 5
    "            dual = yes\n"                     // 6
    "        }\n"                                  // 7
    "        custom_trigger_tooltip = {\n"         // 8
    "            tooltip = \"tt\"\n"               // 9
    "            my_trigger = yes\n"               // 10
    "        }\n"                                  // 11
    "        dual = yes\n"                         // 12
    "    }\n"                                      // 13
    "    immediate = {\n"                          // 14
    "        capital_scope = {\n"                  // 15
    "            my_effect = yes\n"                // 16
    "            dual = yes\n"                     // 17
    "            amount = 3\n"                     // 18
    "        }\n"                                  // 19
    "        random_owned_province = {\n"          // 20
    "            my_effect = yes\n"                // 21
    "            if = { limit = { my_trigger = yes } my_effect = yes }\n"  // 22
    "        }\n"                                  // 23
    "        214 = { my_effect = yes }\n"          // 24
    "        give_gold = { amount = 5 dual = yes }\n"  // 25
    "        dual = yes\n"                         // 26
    "        amount = yes\n"                       // 27
    "        if = { limit = { dual = yes } dual = yes }\n"  // 28
    "    }\n"                                      // 29
    "    option = {\n"                             // 30
    "        name = dual\n"                        // 31
    "        capital_scope = { my_effect = yes CAPITAL_SCOPE = yes }\n"  // 32
    "        dual = yes\n"                         // 33
    "    }\n"                                      // 34
    "}\n";

struct Workspace {
  const rules::RuleSet& rules;
  info::WorkspaceInfo info = info::new_info();
  std::vector<std::pair<std::string, std::shared_ptr<const parser::ParsedFile>>> trees;

  explicit Workspace(const rules::RuleSet& set = scope_rules()) : rules(set) {}
  void put(const std::string& uri, const std::string& text) {
    info::remove_file(info, uri);
    auto tree = std::make_shared<const parser::ParsedFile>(parser::parse_string(text, strings()));
    const std::string path = support::paths::root_relative_text(uri, kRoot);
    info::update_file(info, uri, *tree, strings(), rules, path, info::collect_file_types(rules, *tree, path, strings()),
                      true);
    std::erase_if(trees, [&](const auto& t) { return t.first == uri; });
    trees.emplace_back(uri, std::move(tree));
    (void)info::refresh_template_references(info, rules);
  }
  void drop(const std::string& uri) {
    info::remove_file(info, uri);
    std::erase_if(trees, [&](const auto& t) { return t.first == uri; });
    (void)info::refresh_template_references(info, rules);
  }
};

using Places = std::set<std::tuple<std::uint32_t, std::uint16_t>>;  // the name's start

// The file's uses of the entity as its records list them.
Places closed_uses(const Workspace& ws, std::string_view type, std::string_view name,
                   std::string_view file = kEvents) {
  Places out;
  for (const auto* map : {&ws.info.references, &ws.info.template_references})
    for (const info::ReferenceSite& site : info::lookup_reference_sites(*map, type, name))
      if (site.file.view() == file) out.emplace(site.name_range.start.line, site.name_range.start.column);
  return out;
}

// The same from the open tree's walk.
Places open_uses(const Workspace& ws, std::string_view type, std::string_view name, std::string_view file = kEvents) {
  const auto derived = info::derived_index(ws.info, ws.rules);
  UseSiteFiles files;
  for (const auto& [uri, tree] : ws.trees)
    if (uri == file) files.emplace_back(uri, tree);
  Places out;
  for (const UseSite& site : collect_use_sites(type, name, files, ws.rules, *derived, kRoot, strings(), {}, {},
                                               &ws.info.type_index.get()))
    out.emplace(site.name_range.start.line, site.name_range.start.column);
  return out;
}

const std::vector<std::pair<std::string, std::string>> kEntities = {
    {"scripted_effect", "my_effect"}, {"scripted_effect", "dual"},       {"scripted_effect", "amount"},
    {"scripted_effect", "give_gold"}, {"scripted_effect", "capital_scope"}, {"scripted_trigger", "my_trigger"},
    {"scripted_trigger", "dual"},
};

// Uses are asked of entities that exist (the walk of a tree takes the entity as given).
void expect_same_uses(const Workspace& ws) {
  for (const auto& [type, name] : kEntities) {
    if (!ws.info.type_index.get().has_instance_ci(type, name)) continue;
    SCOPED_TRACE(type + " " + name);
    EXPECT_EQ(closed_uses(ws, type, name), open_uses(ws, type, name));
  }
}

TEST(KeyGuards, ClosedRecordsListTheUsesOfTheOpenTreeAsDefinitionsComeAndGo) {
  Workspace ws;
  ws.put("file:///mod/common/scripted_effects/e.txt",
         "my_effect = { add_gold = 1 }\ndual = { add_gold = 1 }\namount = { add_gold = 1 }\n"
         "give_gold = { add_gold = $amount$ }\n");
  ws.put("file:///mod/common/scripted_triggers/t.txt", "my_trigger = { always = yes }\ndual = { always = yes }\n");
  ws.put(kEvents, kEventsText);
  const std::string scope_file = "file:///mod/common/scripted_effects/scope.txt";

  // No capital_scope: every block the rules leave undescribed holds uses by name, whatever the
  // category reads there (an effect and a trigger named alike); give_gold's block holds its
  // parameters; the key met at both lists is the effect in effects and the trigger in triggers.
  const Places effect_calls{{16, 12}, {21, 12}, {22, 48}, {24, 16}, {32, 26}};
  EXPECT_EQ(closed_uses(ws, "scripted_effect", "my_effect"), effect_calls);
  EXPECT_EQ(closed_uses(ws, "scripted_trigger", "my_trigger"), (Places{{5, 12}, {10, 12}, {22, 29}}));
  EXPECT_EQ(closed_uses(ws, "scripted_effect", "amount"), (Places{{18, 12}, {27, 8}}));
  EXPECT_EQ(closed_uses(ws, "scripted_effect", "dual"), (Places{{6, 12}, {17, 12}, {26, 8}, {28, 38}, {33, 8}}));
  EXPECT_EQ(closed_uses(ws, "scripted_trigger", "dual"), (Places{{6, 12}, {12, 8}, {17, 12}, {28, 25}}));
  expect_same_uses(ws);

  // A scripted effect named capital_scope (in other letters too): its blocks are its calls, their
  // keys its parameters.
  ws.put(scope_file, "Capital_Scope = { add_gold = 1 }\n");
  EXPECT_EQ(closed_uses(ws, "scripted_effect", "capital_scope"), (Places{{15, 8}, {32, 8}}));
  EXPECT_EQ(closed_uses(ws, "scripted_effect", "my_effect"), (Places{{21, 12}, {22, 48}, {24, 16}}));
  EXPECT_EQ(closed_uses(ws, "scripted_effect", "amount"), (Places{{27, 8}}));
  expect_same_uses(ws);

  // Removed again: uses by name again.
  ws.drop(scope_file);
  EXPECT_EQ(closed_uses(ws, "scripted_effect", "my_effect"), effect_calls);
  EXPECT_EQ(closed_uses(ws, "scripted_effect", "capital_scope"), Places{});
  expect_same_uses(ws);

  // The events file filed while the definition already stands, as a scan files it.
  ws.put(scope_file, "capital_scope = { add_gold = 1 }\n");
  ws.put(kEvents, kEventsText);
  EXPECT_EQ(closed_uses(ws, "scripted_effect", "my_effect"), (Places{{21, 12}, {22, 48}, {24, 16}}));
  expect_same_uses(ws);
}

// A value the call's rules type holds only while the block is a call: the record files it while
// the key names a scripted effect, and only then, once, as the open tree finds it.
TEST(KeyGuards, AValueTypedByACallsRulesIsAUseOnlyWhileTheBlockIsACall) {
  Workspace ws(guarded_value_rules());
  ws.put("file:///mod/common/scripted_triggers/t.txt", "my_trigger = { always = yes }\n");
  const std::string text =
      "country_event = {\n"
      "    id = ns.1\n"
      "    immediate = {\n"
      "        my_scope = { check = my_trigger }\n"
      "        set_check = { check = my_trigger }\n"
      "    }\n"
      "}\n";
  ws.put(kEvents, text);
  const std::string scope_file = "file:///mod/common/scripted_effects/scope.txt";
  const auto uses = [&] { return closed_uses(ws, "scripted_trigger", "my_trigger"); };
  EXPECT_EQ(uses(), Places{});
  EXPECT_EQ(uses(), open_uses(ws, "scripted_trigger", "my_trigger"));
  ws.put(scope_file, "my_scope = { }\n");
  EXPECT_EQ(uses(), (Places{{4, 29}}));
  EXPECT_EQ(uses(), open_uses(ws, "scripted_trigger", "my_trigger"));
  ws.put(kEvents, text);  // filed again while the effect stands
  EXPECT_EQ(uses(), (Places{{4, 29}}));
  EXPECT_EQ(info::references_in_file(ws.info, kEvents).size(), 2u) << "the value and the call, once each";
  ws.drop(scope_file);
  EXPECT_EQ(uses(), Places{});
  EXPECT_EQ(uses(), open_uses(ws, "scripted_trigger", "my_trigger"));
  // The whole index recomputed, as a scan ends.
  ws.put(scope_file, "my_scope = { }\n");
  info::recompute_template_references(ws.info, ws.rules);
  EXPECT_EQ(uses(), (Places{{4, 29}}));
  EXPECT_EQ(info::references_in_file(ws.info, kEvents).size(), 2u);
}

// ---- every rule form that takes an instance's name as its key

// The nesting of scope blocks: `depth` ROOT blocks around a call, each level also holding a call
// with a parameter.
std::string nested_events(int depth) {
  std::string text = "country_event = {\n    id = ns.1\n    immediate = {\n";
  for (int i = 0; i < depth; ++i) text += "ROOT = { give_gold = { amount = 1 }\n";
  text += "my_effect = yes\n";
  for (int i = 0; i < depth; ++i) text += "}\n";
  return text + "    }\n}\n";
}

struct FormCase {
  const char* what;
  const char* rules;
  std::vector<std::pair<std::string, std::string>> definitions;
  std::string file;  // the file whose uses are compared
  std::string text;
  // A definition that changes what the file's keys are, put and dropped again.
  std::pair<std::string, std::string> toggled;
  std::vector<std::pair<std::string, std::string>> entities;
  // The uses of the first entity without and with the toggled definition.
  Places without;
  Places with;
};

const std::string kSpells = "file:///mod/common/spells/s.txt";

std::vector<FormCase> form_cases() {
  return {
      {"a rule keyed by a type takes only a key that names an instance",
       "type_keyed",
       {{"file:///mod/common/scripted_effects/e.txt", "my_effect = { add_gold = 1 }\n"}},
       kEvents,
       "country_event = {\n    id = ns.1\n    immediate = {\n"
       "        capital_scope = { my_effect = yes }\n"
       "        my_effect = { x = 1 }\n    }\n}\n",
       {"file:///mod/common/scripted_effects/scope.txt", "capital_scope = { add_gold = 1 }\n"},
       {{"scripted_effect", "my_effect"}, {"scripted_effect", "capital_scope"}, {"scripted_effect", "x"}},
       {{4, 26}, {5, 8}},
       {{5, 8}}},
      {"two templates fitting one key each read by its own instance",
       "two_templates",
       {{"file:///mod/common/scripted_effects/e.txt", "foo = { add_gold = 1 }\nbar = { add_gold = 1 }\n"}},
       kEvents,
       "country_event = {\n    id = ns.1\n    immediate = {\n"
       "        foo = { bar = 5 }\n"
       "        bar = yes\n    }\n}\n",
       {"file:///mod/common/special_blocks/b.txt", "foo = { add_gold = 1 }\n"},
       {{"scripted_effect", "bar"}, {"scripted_effect", "foo"}, {"special_block", "foo"}},
       {{5, 8}},
       {{4, 16}, {5, 8}}},
      {"an affixed template's call keeps its parameter from a same-named spell",
       "two_templates",
       {{"file:///mod/common/spells/x.txt", "x = { effect = { add_gold = 1 } }\n"},
        {"file:///mod/common/things/t.txt", "x = { cost = 1 }\n"}},
       kSpells,
       "s1 = {\n    effect = {\n        x_go = { x = 0 }\n        x = { }\n    }\n}\n",
       {"file:///mod/common/spells/go.txt", "x_go = { effect = { add_gold = 1 } }\n"},
       {{"spell", "x"}, {"thing", "x"}, {"spell", "x_go"}},
       {{4, 8}},
       {{3, 17}, {4, 8}}},
      {"a call inside an undescribed block keeps its parameters",
       "scope_rules",
       {{"file:///mod/common/scripted_effects/e.txt", "amount = { add_gold = 1 }\n"}},
       kEvents,
       "country_event = {\n    id = ns.1\n    immediate = {\n"
       "        capital_scope = { give_gold = { amount = 7 } }\n"
       "        amount = yes\n    }\n}\n",
       {"file:///mod/common/scripted_effects/give.txt", "give_gold = { add_gold = 1 }\n"},
       {{"scripted_effect", "amount"}, {"scripted_effect", "give_gold"}},
       {{4, 40}, {5, 8}},
       {{5, 8}}},
      {"nested scope blocks, each holding a call with a parameter",
       "nested_scopes",
       {{"file:///mod/common/scripted_effects/e.txt",
         "my_effect = { add_gold = 1 }\ngive_gold = { add_gold = 1 }\namount = { add_gold = 1 }\n"}},
       kEvents,
       nested_events(10),
       {"file:///mod/common/scripted_effects/scope.txt", "Root = { add_gold = 1 }\n"},
       {{"scripted_effect", "my_effect"}, {"scripted_effect", "give_gold"}, {"scripted_effect", "amount"},
        {"scripted_effect", "root"}},
       {{14, 0}},
       {{14, 0}}},
      {"a call of a scripted trigger in an undescribed block keeps its parameters, read once with the "
       "effect's alike",
       "scope_rules",
       {{"file:///mod/common/scripted_effects/e.txt", "bar = { add_gold = 1 }\n"}},
       kEvents,
       "country_event = {\n    id = ns.1\n    immediate = {\n"
       "        capital_scope = { foo = { bar = 5 } }\n"
       "        bar = yes\n    }\n}\n",
       {"file:///mod/common/scripted_triggers/foo.txt", "foo = { always = yes }\n"},
       {{"scripted_effect", "bar"}, {"scripted_trigger", "foo"}},
       {{4, 34}, {5, 8}},
       {{5, 8}}},
      {"a call written as the block of a parameter stays a call",
       "scope_rules",
       {{"file:///mod/common/scripted_effects/e.txt", "give_gold = { add_gold = 1 }\namount = { add_gold = 1 }\n"}},
       kEvents,
       "country_event = {\n    id = ns.1\n    immediate = {\n"
       "        capital_scope = { post_effect = { give_gold = { amount = 7 } } }\n    }\n}\n",
       {"file:///mod/common/scripted_effects/post.txt", "Post_Effect = { add_gold = 1 }\n"},
       {{"scripted_effect", "give_gold"}, {"scripted_effect", "amount"}, {"scripted_effect", "post_effect"}},
       {{4, 42}},
       {{4, 42}}},
      {"five templates fitting one key each read by its own instance",
       "five_templates",
       {{"file:///mod/common/scripted_effects/e.txt", "foo = { add_gold = 1 }\nbar = { add_gold = 1 }\n"}},
       kEvents,
       "country_event = {\n    id = ns.1\n    immediate = {\n"
       "        foo = { bar = 5 }\n"
       "        bar = yes\n    }\n}\n",
       {"file:///mod/common/special_blocks/b.txt", "foo = { add_gold = 1 }\n"},
       {{"scripted_effect", "bar"}, {"scripted_effect", "foo"}, {"special_block", "foo"}},
       {{5, 8}},
       {{4, 16}, {5, 8}}},
      {"eight templates fitting one key, each alias a field of its own, decide by their own instances",
       "many_templates",
       {{"file:///mod/common/t1/a.txt", "foo = { }\n"}},
       kEvents,
       "country_event = {\n    id = ns.1\n    immediate = {\n"
       "        foo = { bar = 5 f1 = foo baz = { qux = 1 } }\n"
       "        foo = { f2 = foo add_gold = 1 }\n    }\n}\n",
       {"file:///mod/common/t2/b.txt", "foo = { }\n"},
       {{"t1", "foo"}, {"t2", "foo"}},
       {{4, 8}, {4, 29}, {5, 8}},
       {{4, 8}, {4, 29}, {5, 8}}},
      {"a block without a key read with its parent's value clause",
       "keyless",
       {{"file:///mod/common/scripted_triggers/t.txt", "a_tr = { always = yes }\n"}},
       "file:///mod/common/rulers/r.txt",
       "king = {\n    modifier = { { a_tr = yes } { b_tr = yes } }\n}\n",
       {"file:///mod/common/scripted_triggers/b.txt", "b_tr = { always = yes }\n"},
       {{"scripted_trigger", "b_tr"}, {"scripted_trigger", "a_tr"}},
       {},
       {{2, 34}}},
  };
}

// Each form's closed records list the uses the open tree's walk finds, before the definition that
// changes the file's keys, while it stands (the file filed before it and again after it), and once
// it is gone.
TEST(KeyGuards, EveryRuleFormThatTakesAnInstancesNameDecidesByThatInstance) {
  for (const FormCase& c : form_cases()) {
    SCOPED_TRACE(c.what);
    const auto rules = load(c.rules);
    Workspace ws(*rules);
    for (const auto& [uri, text] : c.definitions) ws.put(uri, text);
    ws.put(c.file, c.text);
    const auto agree = [&](const char* when) {
      SCOPED_TRACE(when);
      for (const auto& [type, name] : c.entities) {
        if (!ws.info.type_index.get().has_instance_ci(type, name)) continue;
        SCOPED_TRACE(type + " " + name);
        EXPECT_EQ(closed_uses(ws, type, name, c.file), open_uses(ws, type, name, c.file));
      }
    };
    const auto& [first_type, first_name] = c.entities.front();
    EXPECT_EQ(closed_uses(ws, first_type, first_name, c.file), c.without);
    agree("without the definition");
    ws.put(c.toggled.first, c.toggled.second);
    EXPECT_EQ(closed_uses(ws, first_type, first_name, c.file), c.with);
    agree("with the definition");
    ws.put(c.file, c.text);
    EXPECT_EQ(closed_uses(ws, first_type, first_name, c.file), c.with);
    agree("filed while the definition stands");
    ws.drop(c.toggled.first);
    EXPECT_EQ(closed_uses(ws, first_type, first_name, c.file), c.without);
    agree("the definition gone");
  }
}

}  // namespace key_guards_test
}  // namespace qelvok::analysis::navigation
