// The values calls pass to parameters: what each callee's parameter takes as the places of its body
// read against the index (a key where triggers or effects go, a typed value, a parameter passed on,
// round in a circle too; a key the rules read as plain text takes nothing), kept in a table that
// follows the places and the instances it stands on, the arguments a closed file's record
// holds equal to those read from its tree, and the uses one entity finds among them, from the
// definition's side and from the cursor at each value.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/navigation/parameter_uses.hpp"
#include "info/workspace_info.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "support/line_text.hpp"

namespace qelvok::analysis::navigation {
namespace parameter_uses_test {

const string_table::StringTable& strings() {
  static const string_table::StringTable table = string_table::new_table();
  return table;
}

const rules::RuleSet& parameter_rules() {
  static const std::shared_ptr<const rules::RuleSet> rules = [] {
    rules::LoadedRules loaded = rules::load_rules(std::string(QELVOK_SOURCE_DIR) + "/tests/fixtures/key_uses/parameters",
                                                  strings(), rules::kRulesScanBudget);
    return std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
  }();
  return *rules;
}

constexpr std::string_view kRoot = "/mod";
const std::string kEffects = "file:///mod/common/scripted_effects/e.txt";
const std::string kEvents = "file:///mod/events/a.txt";

const std::string kEffectsText =
    "distribute = {\n"
    "    every_state = {\n"
    "        limit = { $limit_trigger$ = yes }\n"
    "        $fx$ = yes\n"
    "        add_idea = $idea$\n"
    "    }\n"
    "}\n"
    "wrapper = { distribute = { limit_trigger = $lt$ } }\n"
    "loop_a = { loop_b = { lt = $lt$ } }\n"
    "loop_b = { loop_a = { lt = $lt$ } wrapper = { lt = $lt$ } }\n"
    "unsure = { set_flags = { $who$ = yes } }\n"
    "both = { either = { $x$ = yes } }\n"
    "guarded = { maybe_fx = { $g$ = yes } }\n"
    "my_fx = { add_gold = 1 }\n"
    "twin = { add_gold = 1 }\n";

const std::string kEventsText =
    "country_event = {\n"                                                                    // 1
    "    id = ns.1\n"                                                                        // 2
    "    immediate = {\n"                                                                    // 3
    "        distribute = { limit_trigger = egypt_distrib fx = my_fx idea = \"my_idea\" }\n"  // 4
    "        loop_a = { lt = Egypt_Distrib }\n"                                              // 5
    "        unsure = { who = egypt_distrib }\n"                                             // 6
    "        both = { x = twin }\n"                                                          // 7
    "        both = { x = egypt_distrib }\n"                                                 // 8
    "    }\n"
    "}\n";

struct Workspace {
  info::WorkspaceInfo info = info::new_info();
  std::map<std::string, std::shared_ptr<const parser::ParsedFile>> trees;

  void put(const std::string& uri, const std::string& text) {
    const rules::RuleSet& rules = parameter_rules();
    info::remove_file(info, uri);
    auto tree = std::make_shared<const parser::ParsedFile>(parser::parse_string(text, strings()));
    const std::string path = support::paths::root_relative_text(uri, kRoot);
    info::update_file(info, uri, *tree, strings(), rules, path, info::collect_file_types(rules, *tree, path, strings()),
                      true);
    trees[uri] = std::move(tree);
    (void)info::refresh_template_references(info, rules);
  }
  void remove(const std::string& uri) {
    info::remove_file(info, uri);
    trees.erase(uri);
    (void)info::refresh_template_references(info, parameter_rules());
  }
  std::vector<info::ParameterCallee> callees() const {
    return info::parameter_callees(info, derived()->name_templates, info.type_index.get());
  }
  std::shared_ptr<const info::ParameterTable> table() const {
    return info::parameter_table(info, derived()->name_templates, info.type_index.get());
  }
  std::shared_ptr<const info::DerivedIndex> derived() const { return info::derived_index(info, parameter_rules()); }
};

Workspace workspace() {
  Workspace ws;
  ws.put(kEffects, kEffectsText);
  ws.put("file:///mod/common/scripted_triggers/t.txt", "egypt_distrib = { always = yes }\ntwin = { always = yes }\n");
  ws.put("file:///mod/common/ideas/i.txt", "my_idea = { cost = 1 }\n");
  ws.put(kEvents, kEventsText);
  return ws;
}

// What a parameter takes, as text: the types of its templates, its value types, "untold".
std::string take_text(const info::ParameterTake& take, std::span<const info::NameTemplate> templates) {
  std::set<std::string> parts;
  for (std::uint32_t t = 0; t < templates.size(); ++t)
    if (take.any || std::binary_search(take.templates.begin(), take.templates.end(), t))
      parts.insert("call:" + templates[t].type_name);
  for (const std::string& type : take.types) parts.insert("value:" + type);
  if (take.untold) parts.insert("untold");
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : " ") + part;
  return out;
}

TEST(ParameterUses, EachParameterTakesWhatItsPlacesAndTheCalleesItPassesItToTake) {
  const Workspace ws = workspace();
  std::map<std::string, std::string> takes;
  const auto derived = ws.derived();
  for (const info::ParameterCallee& callee : ws.callees())
    for (const info::ParameterTake& take : callee.parameters)
      takes[callee.name + "." + take.parameter] = take_text(take, derived->name_templates);
  const std::map<std::string, std::string> expected = {
      {"distribute.limit_trigger", "call:scripted_trigger"},
      {"distribute.fx", "call:scripted_effect"},
      {"distribute.idea", "value:idea"},
      {"wrapper.lt", "call:scripted_trigger"},
      {"loop_a.lt", "call:scripted_trigger"},
      {"loop_b.lt", "call:scripted_trigger"},
      {"both.x", "call:scripted_effect call:scripted_trigger"},
      {"guarded.g", "call:scripted_effect call:scripted_trigger"},
  };
  EXPECT_EQ(takes, expected);
}

// The callee table is kept while nothing it stands on changes (a file without places, or with the
// same places, filed again), and worked out again when a callee's body changes or an instance
// appears or goes that decides a key's place: `maybe_fx = { $g$ = yes }` is a block the rules
// leave undescribed, where any template may make `$g$`, until a scripted effect maybe_fx makes it
// a call, whose keys the rules read as plain text.
TEST(ParameterUses, TheCalleeTableFollowsThePlacesAndInstancesItStandsOn) {
  Workspace ws = workspace();
  const auto derived = ws.derived();
  const auto take = [&](std::string_view name, std::string_view parameter) -> std::string {
    const auto table = ws.table();
    if (const info::ParameterCallee* callee = table->find("scripted_effect", name))
      for (const info::ParameterTake& t : callee->parameters)
        if (t.parameter == parameter) return take_text(t, derived->name_templates);
    return "-";
  };
  const std::string other = "file:///mod/common/scripted_effects/other.txt";
  const std::string other_text = "other_fx = { add_idea = $idea$ }\n";
  ws.put(other, other_text);
  const auto kept = ws.table();
  ws.put(other, other_text);
  ws.put(kEvents, kEventsText);
  EXPECT_EQ(ws.table(), kept);
  EXPECT_EQ(take("Other_FX", "idea"), "value:idea");

  EXPECT_EQ(take("guarded", "g"), "call:scripted_effect call:scripted_trigger");
  const std::string maybe = "file:///mod/common/scripted_effects/maybe.txt";
  ws.put(maybe, "maybe_fx = { add_gold = 1 }\n");
  EXPECT_EQ(take("guarded", "g"), "-");
  ws.remove(maybe);
  EXPECT_EQ(take("guarded", "g"), "call:scripted_effect call:scripted_trigger");

  std::string edited = kEffectsText;
  edited.replace(edited.find("$fx$"), 4, "my_fx");
  ws.put(kEffects, edited);
  EXPECT_EQ(take("distribute", "fx"), "-");
  EXPECT_EQ(take("distribute", "idea"), "value:idea");
  ws.remove(other);
  EXPECT_EQ(take("other_fx", "idea"), "-");
}

// Each call's arguments as the closed file's record holds them are those its tree gives.
TEST(ParameterUses, RecordedArgumentsAreThoseOfTheTree) {
  const Workspace ws = workspace();
  const parser::ParsedFile& tree = *ws.trees.at(kEvents);
  std::set<std::uint32_t> calls;
  for (const parser::Entry& entry : tree.entries) {
    if (!std::holds_alternative<parser::Block>(entry.value)) continue;
    const auto recorded = info::recorded_call_arguments(ws.info, kEvents, entry.start);
    const auto read = tree_call_arguments(tree, strings(), entry.start);
    EXPECT_EQ(std::vector<info::CallArgument>(recorded.begin(), recorded.end()), read) << entry.start.line;
    if (!read.empty() && entry.start.line >= 4) calls.insert(entry.start.line);
  }
  EXPECT_EQ(calls, (std::set<std::uint32_t>{4, 5, 6, 7, 8}));
}

struct EntityCase {
  std::string type;
  std::string name;
  std::set<std::tuple<std::uint32_t, std::uint16_t>> uses;  // the name's start
  std::set<std::string> untold;                              // the callees
};

// The uses one entity finds among the calls' arguments, and the values that cannot be told; the
// cursor at each use names the entity, and at an untold value names nothing.
TEST(ParameterUses, AnEntityIsUsedWhereAPassedValueNamesItAsThePlaceTakesIt) {
  const Workspace ws = workspace();
  const auto derived = ws.derived();
  const auto table = ws.table();
  const auto& callees = table->callees;
  const parser::ParsedFile& tree = *ws.trees.at(kEvents);
  const auto file = std::make_shared<const std::string>(kEvents);
  const std::vector<EntityCase> cases = {
      {"scripted_trigger", "egypt_distrib", {{4, 39}, {5, 24}, {8, 21}}, {}},
      {"scripted_effect", "my_fx", {{4, 58}}, {}},
      {"idea", "my_idea", {{4, 72}}, {}},
      {"scripted_trigger", "twin", {}, {"both"}},
      {"scripted_effect", "twin", {}, {"both"}},
  };
  for (const EntityCase& c : cases) {
    SCOPED_TRACE(c.type + " " + c.name);
    const ParameterEntity entity{c.type, c.name, derived->name_templates, &ws.info.type_index.get()};
    std::vector<UseSite> uses;
    std::vector<UntoldValue> untold;
    for (const info::ParameterCallee* callee : callees_for(callees, entity))
      for (const parser::Entry& entry : tree.entries)
        if (support::ascii_iequals(*string_table::resolve(strings(), entry.key.exact), callee->name))
          read_call_arguments(*callee, info::recorded_call_arguments(ws.info, kEvents, entry.start), file, entity,
                              uses, untold);
    std::set<std::tuple<std::uint32_t, std::uint16_t>> found;
    for (const UseSite& use : uses) {
      found.emplace(use.name_range.start.line, use.name_range.start.column);
      const auto named = parameter_value_use_at(tree, "events/a.txt", parameter_rules(), strings(), *derived,
                                                ws.info.type_index.get(), *table, use.name_range.start);
      ASSERT_TRUE(named.has_value());
      EXPECT_EQ(named->type_name, c.type);
      EXPECT_TRUE(support::ascii_iequals(named->name, c.name)) << named->name;
    }
    EXPECT_EQ(found, c.uses);
    std::set<std::string> callees_untold;
    for (const UntoldValue& value : untold) callees_untold.insert(value.callee);
    EXPECT_EQ(callees_untold, c.untold);
  }
  // At a value whose place cannot be told, the cursor names nothing.
  for (const parser::Position at : {parser::Position{6, 25}, parser::Position{7, 21}})
    EXPECT_FALSE(parameter_value_use_at(tree, "events/a.txt", parameter_rules(), strings(), *derived,
                                        ws.info.type_index.get(), *table, at)
                     .has_value())
        << at.line;
}

}  // namespace parameter_uses_test
}  // namespace qelvok::analysis::navigation
