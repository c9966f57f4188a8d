// The per-file collectors on the fixture rules of tests/fixtures/info/rules.
#include "index/collect.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "collect_test_util.hpp"

namespace {

using namespace qelvok::index;
using qelvok::index::testing::info_rules;
using qelvok::index::testing::parse;
using qelvok::index::testing::test_strings;

// A type without instances gives an empty list, so a miss shows up as a difference between lists
// and not as an exception from at().
std::vector<std::string> names_of(const type_index::TypeCollection& map, const std::string& type) {
  std::vector<std::string> out;
  if (auto it = map.find(type); it != map.end())
    for (const auto& f : it->second) out.push_back(f.name);
  return out;
}

using V = std::vector<std::string>;

// The path decides which types are tried, so the same text can give instances under one folder and
// none under another.
type_index::TypeCollection instances(std::string_view path, std::string_view text) {
  const auto file = parse(text);
  return collect::collect_type_instances(info_rules(), file, path, test_strings());
}

TEST(CollectInstances, SkipRootKeyNameFieldAndLocalisation) {
  // The instances lie one level down, inside `country`. `scalar` and `top_scalar` are no blocks
  // and must not show up as ideas.
  const auto file = parse(
      "country = {\n"
      "  idea_a = { loc_key = a_name title_key = a_title maybe_key = a_maybe }\n"
      "  \"quoted\" = { }\n"
      "  scalar = 5\n"
      "}\n"
      "top_scalar = 1\n");
  const auto map = collect::collect_type_instances(info_rules(), file, "mod/x/common/ideas/i.txt", test_strings());
  EXPECT_TRUE(map.empty()) << "strict path: a deeper relative folder is no match";
  const auto found = collect::collect_type_instances(info_rules(), file, "common/ideas/i.txt", test_strings());
  // Stops the test if the list is wrong, since the next line takes the first element.
  ASSERT_EQ(names_of(found, "idea"), (V{"idea_a", "quoted"}));
  const auto& first = found.at("idea").front();
  EXPECT_EQ(first.primary_loc_key, std::optional<std::string>("a_title"));
  EXPECT_EQ(first.required_loc_keys, (V{"a_name"})) << "required and optional entries are left out";
  // The entry starts on the second line after two blanks: lines count from 1, columns from 0.
  EXPECT_EQ(first.line, 2u);
  EXPECT_EQ(first.column, 2u);

  // The first usable `name` wins: `a` gives `first`, and `b` passes over its empty one to `late`.
  // With a block as the name, or with none, there is no instance and no fallback to the key.
  EXPECT_EQ(names_of(instances("common/named/n.txt",
                               "a = { name = first name = second }\n"
                               "b = { Name = \"\" name = \"late\" }\n"
                               "c = { name = { } }\n"
                               "d = { }\n"),
                     "named"),
            (V{"first", "late"}));
}

TEST(CollectInstances, KeyFiltersAndTypePerFile) {
  // filtered: <> { skip other } and starts_with f_; listed: an empty non-negated list.
  const auto map = instances("common/filtered/f.txt", "f_a = { }\nskip = { }\nF_B = { }\nf = { }\nSKIP = { }\n");
  EXPECT_EQ(names_of(map, "filtered"), (V{"f_a", "F_B"}));
  EXPECT_FALSE(map.contains("listed"));

  struct Case {
    const char* path;
    const char* name;
  };
  // A per-file type makes the file itself the instance, so the key `anything` plays no part in the
  // name. A bare `.txt` still gives an instance, with an empty name.
  for (const Case& c : {Case{"common/sheets/a.txt.txt", "a"}, Case{"common/sheets/x.gui.txt", "x"},
                        Case{"common\\sheets\\Y.txt", "Y"}, Case{"common/sheets/.txt", ""}}) {
    const auto per_file = instances(c.path, "anything = { }\n");
    ASSERT_EQ(names_of(per_file, "sheet"), (V{c.name})) << c.path;
    // The position is the start of the file, as there is no entry of its own to point at.
    EXPECT_EQ(per_file.at("sheet").front().line, 1u);
    EXPECT_EQ(per_file.at("sheet").front().column, 0u);
  }
  // Endings come off in a fixed order, `.txt` first, repeated if need be, and then `.gui`. So
  // `x.gui.txt` gives `x`, but here the `.txt` uncovered by removing `.gui` stays. The endings are
  // matched in lower case only.
  EXPECT_EQ(collect::per_file_instance_name("x.txt.gui"), "x.txt");
  EXPECT_EQ(collect::per_file_instance_name("X.TXT"), "X.TXT");
}

// The hook is a free function without a context of its own, so the count is global and has to be
// set to 0 before each use.
int g_hook_calls = 0;
// Files each visited instance under its type name plus `.seen`, so a test can check the order of
// the calls as well as their number. The position is passed on with the end before the start, as
// FoundInstance expects.
void counting_hook(const qelvok::rules::RuleSet&, const qelvok::parser::ParsedFile&, const collect::InstanceContext& site,
                   const qelvok::string_table::StringTable&, collect::FileTypeCollection& collection) {
  ++g_hook_calls;
  collection.subtype_instances[std::string(site.type->name) + ".seen"].push_back(
      type_index::FoundInstance{std::string(site.name), {}, std::nullopt, site.end.line, site.end.column,
                                site.start.line, site.start.column});
}

TEST(CollectInstances, HookOncePerInstanceOfTypesWithSubtypesAndArchetypes) {
  const auto file = parse("c = { one = { } two = { hidden = yes } }\nduplicate_archetypes = { copy = { archetype = one } plain = { } }\n");
  g_hook_calls = 0;
  const auto collection = collect::collect_file_types(info_rules(), file, "common/ideas/i.txt", test_strings(), &counting_hook);
  // skip_root_key any: the children of duplicate_archetypes are instances as well.
  EXPECT_EQ(g_hook_calls, 4);
  // The names come in file order, across both top-level blocks.
  EXPECT_EQ(names_of(collection.subtype_instances, "idea.seen"), (V{"one", "two", "copy", "plain"}));
  // `plain` has no archetype field and adds no record, although it is an instance. For `copy`, the
  // key becomes the prefix and the field's value the replacement.
  ASSERT_EQ(collection.archetypes.size(), 1u);
  EXPECT_EQ(collection.archetypes[0].base_type, "idea");
  EXPECT_EQ(collection.archetypes[0].prefix, "copy");
  EXPECT_EQ(collection.archetypes[0].replacement, "one");

  // No hook call for a type without subtypes; no archetypes for a type without skip_root_key.
  g_hook_calls = 0;
  // The text has the shape of an archetype, but under this path it must be ignored.
  const auto named = collect::collect_file_types(info_rules(), parse("duplicate_archetypes = { a = { archetype = b } }\n"),
                                                 "common/named/n.txt", test_strings(), &counting_hook);
  EXPECT_EQ(g_hook_calls, 0);
  EXPECT_TRUE(named.archetypes.empty());
  EXPECT_TRUE(collection.hook_records.empty());
}

TEST(CollectNames, ScriptedLocalisationAndGuis) {
  // The two equal names are both kept, so the collector does not remove duplicates. A block or an
  // empty text as the name gives nothing, nor does the scalar `e`.
  const auto loc = parse("a = { name = GetFoo }\nb = { name = GetFoo }\nc = { name = { } }\nd = { name = \"\" }\ne = 1\n");
  EXPECT_EQ(collect::collect_scripted_loc(loc, "common/scripted_localisation/x.txt", test_strings()),
            (V{"GetFoo", "GetFoo"}));
  // Path matching ignores case, takes backslashes and knows several spellings of the folder. The
  // folder must match as a whole, which the `_old` path below shows.
  EXPECT_EQ(collect::collect_scripted_loc(loc, "COMMON\\Scripted_Localization\\x.txt", test_strings()).size(), 2u);
  EXPECT_EQ(collect::collect_scripted_loc(loc, "a/scripted_loc/x.txt", test_strings()).size(), 2u);
  EXPECT_TRUE(collect::collect_scripted_loc(loc, "common/scripted_localisation_old/x.txt", test_strings()).empty());

  // Names are the keys of blocks under `effects` and `triggers` of a gui, three levels below
  // `scripted_gui`. `c = yes` is no block, and the plural `scripted_guis` is not accepted as the
  // top key.
  const auto gui = parse(
      "scripted_gui = { my_gui = { effects = { b_click = { } } triggers = { b_click_enabled = { } c = yes "
      "\"q\" = { } } } }\nscripted_guis = { g = { effects = { no = { } } } }\n");
  EXPECT_EQ(collect::collect_scripted_guis(gui, "common/scripted_guis/g.txt", test_strings()),
            (V{"b_click", "b_click_enabled", "q"}));
  EXPECT_TRUE(collect::collect_scripted_guis(gui, "other/scripted_guis/g.txt", test_strings()).empty());
}

TEST(CollectDynamicValues, ParametersAndComplexEnumsOfOneName) {
  // Holds the ways to use a parameter: as a key, with a default after a bar, in a condition
  // negated by an exclamation mark, and inside a longer word. The last dollar sign is never
  // closed, so `D` is no parameter.
  const auto effects = parse("my_effect = { $TARGET$ = yes x = \"$TARGET|ROOT$\" y = \"[[!TARGET] z\" w = a$B$c$D }\n");
  const auto values =
      dynamic_values::collect_file_dynamic_values(info_rules(), effects, "mod/common/scripted_effects/x.txt", test_strings());
  // The fixture rules use enum[scripted_effect_params] without defining it: the index supplies it.
  ASSERT_TRUE(info_rules().supplies_scripted_effect_params);
  // TARGET occurs three times and ahead of B, yet the result is sorted and lists it once.
  EXPECT_EQ(values.at("scripted_effect_params"), (V{"B", "TARGET"}));
  EXPECT_FALSE(dynamic_values::collect_file_dynamic_values(info_rules(), effects, "mod/common/effects/x.txt",
                                                           test_strings())
                   .contains("scripted_effect_params"));
  std::vector<std::string> params;
  // Conditions count even without an exclamation mark. `$$` and `$|d$` have nothing before the
  // closing sign or the bar, and an empty name is not collected.
  dynamic_values::extract_params("[[X] and [[Y] $$ $|d$", params);
  EXPECT_EQ(params, (V{"X", "Y"}));

  const auto colours = parse("red = { shade = Dark }\nBlue = { shade = \"light\" }\nx = 1\n");
  const auto enums = dynamic_values::collect_file_dynamic_values(info_rules(), colours, "common/colours/c.txt", test_strings());
  // Two sources feed the one name: first the keys of the blocks, then the values of `shade`. The
  // lists are joined one after the other, which is why `Dark` comes after `Blue` and not after
  // `red`.
  EXPECT_EQ(enums.at("colours"), (V{"red", "Blue", "Dark", "light"}));
  EXPECT_TRUE(dynamic_values::collect_file_dynamic_values(info_rules(), colours, "common/other/c.txt", test_strings()).empty());
}

TEST(CollectValues, MembersFieldPairsAndVariableWriters) {
  // The writers are worked out once from the rules and handed to collect_values below, which needs
  // them to recognise `set_variable`.
  const auto writers = variables::variable_value_sets(info_rules());
  EXPECT_TRUE(writers.contains("set_variable"));
  EXPECT_FALSE(writers.contains("odd_writer")) << "Effect:X is not an effect";
  const auto file = parse(
      "e = {\n"
      "  set_flag = my_flag@root\n"
      "  set_flag = \"@only_at\"\n"
      "  set_flag = \"quoted\"\n"
      "  set_flag = 5\n"
      "  add_mood = { mood = happy level = high other = x }\n"
      "  set_variable = { var = v1 value = 3 }\n"
      "  set_variable = { my_count = 5 }\n"
      "}\n");
  const auto values = collect::collect_values(file, info_rules(), test_strings(), &writers);
  // The part before the @ counts, so `my_flag@root` gives `my_flag` and `@only_at` gives nothing.
  // The number 5 is no name and is left out.
  EXPECT_EQ(values.members.at("flags"), (V{"my_flag", "quoted"}));
  // One `add_mood` block fills two sets, as each listed field has its own. The field `other`
  // belongs to none and is ignored.
  EXPECT_EQ(values.members.at("moods"), (V{"happy"}));
  EXPECT_EQ(values.members.at("levels"), (V{"high"}));
  // `set_variable` comes in two forms: one names the variable in `var` and gives its value in
  // `value`, the other uses the variable itself as the key. Both must end as the same kind of
  // item, with the number kept as text.
  ASSERT_EQ(values.items.size(), 2u);
  EXPECT_EQ(values.items[0].name, "v1");
  EXPECT_EQ(values.items[0].value, std::optional<std::string>("3"));
  EXPECT_EQ(values.items[1].name, "my_count");
  EXPECT_EQ(values.items[1].value, std::optional<std::string>("5"));
  EXPECT_EQ(values.items[1].kind, std::optional<std::string>("variable"));
}

TEST(CollectVariables, ScriptedVariablesAndRuleMarkedValuesInPathOrder) {
  // The idea rules apply to the children of every top-level block; a nested block whose key no
  // rule names is not entered.
  const auto file = parse(
      "i1 = {\n  flag = first\n  hidden = yes\n  flag = second\n  deeper = { flag = never }\n}\n"
      "i2 = { flag = third }\n");
  // An item found beforehand by the caller. It is passed through unchanged and filed under `@`,
  // next to what the rules mark.
  collect::VariableItem at{"@x", std::nullopt, std::nullopt, {1, 0}, {1, 5}};
  const auto map = variables::collect_variables(info_rules(), file, "common/ideas/i.txt", test_strings(), {at});
  EXPECT_EQ(map.at("@").size(), 1u);
  ASSERT_TRUE(map.contains("idea_flags"));
  std::vector<std::string> names;
  for (const auto& item : map.at("idea_flags")) names.push_back(item.name);
  EXPECT_EQ(names, (V{"first", "second", "third"}));
  // `second` stands on the fourth line of the text, so items carry their own position and not that
  // of the block.
  EXPECT_EQ(map.at("idea_flags")[1].start.line, 4u);
  // Just `@` and `idea_flags`. The last call passes no items and a path that fits no type, and
  // then not even an empty `@` list is made.
  EXPECT_EQ(map.size(), 2u);
  EXPECT_TRUE(variables::collect_variables(info_rules(), file, "elsewhere/i.txt", test_strings(), {}).empty());
}

TEST(CollectDigests, FixedValues) {
  // The literals pin the digest, so a change in the hash or in how names are fed to it fails here.
  // An empty list of names has a digest other than 0, whereas an empty map gives 0.
  EXPECT_EQ(collect::names_digest(std::span<const std::string_view>()), 0xd1fba762150c532cULL);
  EXPECT_EQ(collect::names_digest({"abc"}), 0xd10b4cf4f75dda75ULL);
  EXPECT_EQ(collect::map_digest({}), 0u);
  type_index::TypeCollection a;
  a["t1"].push_back(type_index::FoundInstance{"x", {}, std::nullopt, 1, 0, 1, 0});
  a["t2"].push_back(type_index::FoundInstance{"y", {}, std::nullopt, 9, 0, 9, 0});
  type_index::TypeCollection b;
  b["t2"].push_back(type_index::FoundInstance{"y", {}, std::nullopt, 2, 0, 2, 0});
  b["t1"].push_back(type_index::FoundInstance{"x", {}, std::nullopt, 3, 0, 3, 0});
  EXPECT_EQ(collect::map_digest(a), collect::map_digest(b)) << "positions and order take no part";
}

}  // namespace
