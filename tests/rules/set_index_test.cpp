// The rule set's build step, its queries, key indexes and the rule-tree walks.
#include <gtest/gtest.h>

#include "rules/key_index.hpp"
#include "rules/merge.hpp"
#include "rules/rule_set.hpp"
#include "rules/walk.hpp"
#include "set_helpers.hpp"

namespace qelvok::rules {
namespace {

using test::convert_text;

// Parses the rule text and runs the build step on it. Tests that need the state before the build
// call convert_text themselves.
RuleSet built(std::string_view text) {
  RuleSet rules = convert_text(text);
  build(rules);
  return rules;
}

// Both blocks define enum e, so their values end up in one entry. Entries keep the order in which
// their names first appear, which puts e at 0 and other at 1.
TEST(RuleSetBuild, EnumsJoinByNameAndFirstCaseWins) {
  RuleSet rules = built(R"(
enums = { enum[e] = { A b } }
enums = { enum[other] = { x } enum[e] = { a B c } }
)");
  // Stops the test here on a wrong count, since the lines below index into the vector.
  ASSERT_EQ(rules.enums.size(), 2u);
  EXPECT_EQ(rules.enums[0].name, "e");
  // The second block's a and B match A and b when case is ignored, so they are dropped and the
  // first spelling stays. Only c is new and goes at the end.
  EXPECT_EQ(rules.enums[0].values, (std::vector<std::string>{"A", "b", "c"}));
  EXPECT_EQ(rules.enum_indices.at("e"), 0u);
  EXPECT_EQ(rules.enum_indices.at("other"), 1u);
  // The stored spelling is b, so a hit on B shows that lookups ignore case in the built set.
  EXPECT_TRUE(enum_contains(rules, 0, "B"));
  EXPECT_TRUE(enum_contains(rules, 0, "c"));
  // x belongs to enum 1. The lookup must stay within the enum whose index it is given.
  EXPECT_FALSE(enum_contains(rules, 0, "x"));
  // Building again changes nothing.
  build(rules);
  // A second build must not append the joined values again, so the list still holds three.
  EXPECT_EQ(rules.enums[0].values, (std::vector<std::string>{"A", "b", "c"}));
}

// No build has run here, so there are no lookup tables to use and the queries have to read the
// parsed lists themselves, with the same case-blind comparison.
TEST(RuleSetBuild, QueriesFallBackToScansBeforeBuild) {
  RuleSet rules = convert_text("enums = { enum[e] = { Abc @x } }\nvalues = { value[v] = { Foo } }");
  EXPECT_TRUE(enum_contains(rules, 0, "aBC"));
  // The value @x is what makes this true: the enum lists an entry that starts with an at sign.
  EXPECT_TRUE(enum_has_at_value(rules, 0));
  // The result has three states: 1 when the set holds the value, 0 when it does not, and 2 when
  // the set is absent or has no values.
  EXPECT_EQ(value_set_contains(rules, "v", "FOO"), 1);
  EXPECT_EQ(value_set_contains(rules, "v", "bar"), 0);
}

// Unlike enums, types of the same name are not joined. Both definitions stay in the vector and the
// index points at the first, position 0.
TEST(RuleSetBuild, TypesIndexTheFirstDefinition) {
  RuleSet rules = built(R"(
types = { type[t] = { path = "game/a" } type[t] = { path = "game\\b\\" path_file = X.TXT path_extension = .TXT } }
)");
  ASSERT_EQ(rules.types.size(), 2u);
  EXPECT_EQ(rules.type_indices.at("t"), 0u);
  const PathOptions& p = rules.types[1].path_options;
  // The raw string hands the backslashes to the parser as written. Normalising removes the leading
  // game folder and the trailing separators, which leaves just b.
  EXPECT_EQ(p.normalised_paths, (std::vector<std::string>{"b"}));
  EXPECT_EQ(p.path_file_folded, "x.txt");
  // Folding an extension also removes its leading dot, so .TXT becomes txt, while path_file is
  // merely lowered.
  EXPECT_EQ(p.path_extension_folded, "txt");
}

TEST(RuleSetBuild, ValueSetsAndVariables) {
  RuleSet rules = built(R"(
values = { value[empty] = { } value[v] = { Alpha beta } value[variable] = { my_var@scope Other } }
)");
  EXPECT_EQ(value_set_contains(rules, "none", "x"), 2);
  // An empty set answers 2 like a missing one, so a caller cannot take it for a set that rejects
  // the value.
  EXPECT_EQ(value_set_contains(rules, "empty", "x"), 2);
  EXPECT_EQ(value_set_contains(rules, "v", "ALPHA"), 1);
  EXPECT_EQ(value_set_contains(rules, "v", "gamma"), 0);
  EXPECT_EQ(value_set_contains(rules, "V", "alpha"), 2);  // names compare exactly
  // The entry my_var@scope is cut at the at sign before it is stored, so the bare name is known
  // and the full spelling, checked below, is not.
  EXPECT_TRUE(is_known_variable(rules, "my_var"));
  EXPECT_TRUE(is_known_variable(rules, "MY_VAR"));
  EXPECT_TRUE(is_known_variable(rules, "other"));
  EXPECT_FALSE(is_known_variable(rules, "my_var@scope"));
  // The same answers from the unbuilt set, by scanning.
  RuleSet raw = convert_text("values = { value[variable] = { my_var@scope } }");
  EXPECT_TRUE(is_known_variable(raw, "MY_VAR"));
  EXPECT_FALSE(is_known_variable(raw, "my_var@scope"));
}

// Checks how a key is split around its first marker into prefix, name and suffix, and which keys
// are no template at all.
TEST(RuleSetBuild, KeyTemplates) {
  // When present is false the loop skips the remaining fields, so those rows leave them empty. In
  // the table, kind is 0 for angle brackets, 1 for enum and complex_enum, and 2 for value and
  // value_set.
  struct Case {
    std::string_view name;
    bool present;
    std::string_view prefix, tmpl_name, suffix;
    std::uint8_t kind;
  };
  // Some rows guard an order of matching. p_complex_enum[c] must give the prefix p_, so the longer
  // marker wins over the enum[ inside it. value[v]_enum[e] takes the first marker and leaves the
  // second in the suffix. enum[a]value[b is refused because its last marker is never closed,
  // although the first one is.
  const Case cases[] = {
      {"prefix_<building>", true, "prefix_", "building", "", 0},
      {"a<b", false, "", "", "", 0},
      {"<>x", true, "", "", "x", 0},
      {"enum[e]_x", true, "", "e", "_x", 1},
      {"value_set[v", false, "", "", "", 0},
      {"plain_name", false, "", "", "", 0},
      {"p_complex_enum[c]", true, "p_", "c", "", 1},
      {"value[v]_enum[e]", true, "", "v", "_enum[e]", 2},
      {"x_value_set[s]y", true, "x_", "s", "y", 2},
      {"enum[a]value[b", false, "", "", "", 0},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, since all rows share the same expectation lines.
    SCOPED_TRACE(c.name);
    auto t = parse_key_template(c.name, 7);
    ASSERT_EQ(t.has_value(), c.present);
    if (!t) continue;
    EXPECT_EQ(t->prefix, c.prefix);
    EXPECT_EQ(t->name, c.tmpl_name);
    EXPECT_EQ(t->suffix, c.suffix);
    EXPECT_EQ(t->kind, c.kind);
    // The alias index is handed through unchanged; 7 merely differs from a zero default.
    EXPECT_EQ(t->alias_index, 7u);
  }
}

// Aliases are numbered in text order: scope_field 0, has_<building> 1, Always 2, <type>_x 3,
// b_enum[e] 4 and Is_AI 5. The expectations below rely on this order.
TEST(RuleSetBuild, AliasIndexes) {
  RuleSet rules = built(R"(
alias[trigger:scope_field] = scalar
alias[trigger:has_<building>] = bool
alias[trigger:Always] = bool
alias[trigger:<type>_x] = bool
alias[trigger:b_enum[e]] = bool
alias[country_pre_trigger:Is_AI] = bool
)");
  ASSERT_EQ(rules.aliases.size(), 6u);
  const AliasCategory& trigger = rules.alias_categories.at("trigger");
  EXPECT_TRUE(trigger.has_scope_field);
  EXPECT_EQ(trigger.scope_field_alias, 0u);
  // Neither the scope_field entry nor the templates count as plain, which leaves Always, alias 2.
  EXPECT_EQ(trigger.plain_aliases, (std::vector<std::size_t>{2}));
  ASSERT_EQ(trigger.templates.size(), 3u);
  // These lists hold positions in trigger.templates, not alias numbers. The templates are aliases
  // 1, 3 and 4 at positions 0, 1 and 2. <type>_x has no prefix, so it can match a key with any
  // first byte and sits in the list for all keys.
  EXPECT_EQ(trigger.any_key_templates, (std::vector<std::size_t>{1}));
  EXPECT_EQ(trigger.first_byte_templates.at('h'), (std::vector<std::size_t>{0}));
  EXPECT_EQ(trigger.first_byte_templates.at('b'), (std::vector<std::size_t>{2}));

  EXPECT_EQ(rules.alias_name_index.at("trigger").at("Always"), (std::vector<std::size_t>{2}));
  // The name is filed under its own spelling and under its lower-case form, so either finds alias
  // 2.
  EXPECT_EQ(rules.alias_name_index.at("trigger").at("always"), (std::vector<std::size_t>{2}));
  // The category country_pre_trigger is filed under country, without its suffix, and the name is
  // lowered.
  EXPECT_EQ(rules.pre_trigger_names.at("country"), (TextSet{"is_ai"}));

  // Turns candidates into alias numbers, so the expectations can show both which templates are
  // offered and in what order.
  auto names = [](const KeyTemplateCandidates& ts) {
    std::vector<std::size_t> out;
    for (const KeyTemplate* t : ts) out.push_back(t->alias_index);
    return out;
  };
  // An empty key has no first byte to look up, so it gets just the templates without a prefix.
  EXPECT_EQ(names(alias_key_candidates(trigger, "")), (std::vector<std::size_t>{3}));
  EXPECT_EQ(names(alias_key_candidates(trigger, "has_x")), (std::vector<std::size_t>{1, 3}));
  // The two lists are merged by alias number: 3 comes from the prefixless list and 4 from the list
  // for b. Joining the lists one after the other would give 4, 3 here or 3, 1 for has_x above.
  EXPECT_EQ(names(alias_key_candidates(trigger, "b_x")), (std::vector<std::size_t>{3, 4}));
  // The first byte is compared exactly. H has no list of its own, so only <type>_x remains.
  EXPECT_EQ(names(alias_key_candidates(trigger, "Has_x")), (std::vector<std::size_t>{3}));
}

TEST(RuleSetBuild, AliasWithoutColonIsInNoMap) {
  RuleSet rules;
  // The alias is put in by hand. An alias name holds its category and key with a colon between
  // them; without the colon there is no category to file it under, and the build passes over it.
  rules.aliases.push_back(AliasDef{"nocolon", RuleEntry{LeafRule{ScalarField{}, ScalarField{}}, {}}});
  build(rules);
  EXPECT_TRUE(rules.alias_name_index.empty());
  EXPECT_TRUE(rules.alias_categories.empty());
}

TEST(RuleSetBuild, RootRulesAndTypeReferences) {
  RuleSet rules = built(R"(
thing = { owner = <country> other = <country.big> pre = x_<country> }
thing = { }
alias[effect:e] = { target = <province> }
single_alias[s] = { Unit = <unit> }
)");
  EXPECT_EQ(rules.root_rule_first.at("thing"), 0u);
  // Both definitions of thing are listed, while root_rule_first keeps position 0 alone.
  EXPECT_EQ(rules.root_rule_indices.at("thing"), (std::vector<std::size_t>{0, 1}));
  const auto& owner = rules.type_reference_keys.at("owner");
  ASSERT_EQ(owner.size(), 1u);
  // The second member names the root rule that holds the key. References found in aliases have no
  // such owner and carry nullopt, as the entries for target and unit show.
  EXPECT_EQ(owner[0], (TypeReferenceKey{"country", std::string("thing")}));
  EXPECT_EQ(rules.type_reference_keys.at("other")[0].type_name, "country.big");
  EXPECT_FALSE(rules.type_reference_keys.contains("pre"));  // a Complex reference
  EXPECT_EQ(rules.type_reference_keys.at("target")[0], (TypeReferenceKey{"province", std::nullopt}));
  // Keys are lowered when filed, so Unit in the rules is found as unit.
  EXPECT_EQ(rules.type_reference_keys.at("unit")[0], (TypeReferenceKey{"unit", std::nullopt}));
}

// A key typed below a container's own block (in a nested block, a subtype, a value clause) is
// filed as nested, under the type whose rules hold it; a nested key its container already types
// the same way among its own children is filed once, as that child.
TEST(RuleSetBuild, TypeReferencesBelowTheTopLevelAreNested) {
  RuleSet rules = built(R"(
thing = {
  tgt = <t1>
  blk = { inner = <t1> deeper = { innermost = <t2> } tgt = <t1> TGT = <t2> }
  subtype[x] = { sub = <t1> }
  list = { { keyless = <t1> } }
}
thing = { blk = { inner = <t1> } }
alias[effect:e] = { opts = { pick = <t1> } }
)");
  using K = std::vector<TypeReferenceKey>;
  const std::optional<std::string> thing("thing");
  // The third member marks a nested key. For tgt, the nested <t1> repeats what thing already has
  // at its top level and is dropped, while TGT = <t2> folds to the same key with a new type and is
  // kept as nested. inner occurs in both definitions of thing and is still filed once.
  const std::vector<std::pair<std::string, K>> cases = {
      {"tgt", K{{"t1", thing, false}, {"t2", thing, true}}},
      {"inner", K{{"t1", thing, true}}},
      {"innermost", K{{"t2", thing, true}}},
      {"sub", K{{"t1", thing, true}}},
      {"keyless", K{{"t1", thing, true}}},
      {"pick", K{{"t1", std::nullopt, true}}},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(rules.type_reference_keys.at(key), want) << key;
  // blk holds a block, not a type reference, so it gets no entry of its own.
  EXPECT_FALSE(rules.type_reference_keys.contains("blk"));
}

// Rule lists are shared: a list reached through many parents is read once per type whose rules
// reach it, so lists shared at every level of a deep tree cost what the distinct lists cost.
TEST(RuleSetBuild, TypeReferencesReadASharedListOnce) {
  RuleList shared({RuleEntry{LeafRule{SpecificField{"deep"}, TypeField{type_ref::Simple{"t1"}}}, {}}});
  for (int level = 0; level < 64; ++level) {
    // Two children of the same list at every level: 2^64 roads down to the leaf.
    std::vector<RuleEntry> pair;
    for (const char* key : {"a", "b"}) pair.push_back(RuleEntry{NodeRule{SpecificField{key}, shared}, {}});
    // Both entries of the pair hold the same list, so each level adds one distinct list although
    // the number of roads doubles.
    shared = RuleList(std::move(pair));
  }
  RuleSet rules;
  rules.root_rules.push_back(RootRule{RootRuleKind::TypeRule, "thing", RuleEntry{NodeRule{SpecificField{"thing"}, shared}, {}}});
  rules.single_aliases.push_back(SingleAliasDef{"s", RuleEntry{NodeRule{SpecificField{"s"}, shared}, {}}});
  build(rules);
  // The list is read once for thing and once for the single alias, which has no owner, hence two
  // entries. A walk along every road would not come to an end, so finishing at all is part of the
  // check.
  EXPECT_EQ(rules.type_reference_keys.at("deep"),
            (std::vector<TypeReferenceKey>{{"t1", std::string("thing"), true}, {"t1", std::nullopt, true}}));
}

// A key tree groups a subtype's rules by key, in order of first appearance, and keeps the rules'
// positions. In plain, a is rule 0 as a leaf and rule 2 as a block, and b is rule 1.
TEST(RuleSetBuild, KeyTreesOfSubtypes) {
  RuleSet rules = built(R"(
types = {
  type[t] = {
    subtype[plain] = { a = int b = { c = int } a = { d = int } }
    ## type_key_filter = x
    subtype[filtered] = { a = int }
    subtype[keyed] = { type_key_field = k a = int }
  }
}
)");
  ASSERT_EQ(rules.subtype_key_trees.size(), 1u);
  const auto& trees = rules.subtype_key_trees[0];
  ASSERT_EQ(trees.size(), 3u);
  const KeyTree& tree = trees[0];
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0].key, "a");
  EXPECT_EQ(tree[0].leaf_rules, (std::vector<std::size_t>{0}));
  EXPECT_EQ(tree[0].node_rules, (std::vector<std::size_t>{2}));
  // Only the block form of a brings a child tree, so there is one, and it holds d.
  ASSERT_EQ(tree[0].children.size(), 1u);
  EXPECT_EQ(tree[0].children[0][0].key, "d");
  EXPECT_EQ(tree[1].key, "b");
  EXPECT_EQ(tree[1].node_rules, (std::vector<std::size_t>{1}));
  // Subtypes with a type_key_filter or a type_key_field get an empty tree, but keep their place so
  // that positions still match the subtypes.
  EXPECT_TRUE(trees[1].empty());
  EXPECT_TRUE(trees[2].empty());
}

// The flag is set when the rules use enum[scripted_effect_params] and nothing defines it. A plain
// enum or a complex_enum of that name clears it, and a reference to another enum does not set it.
TEST(RuleSetBuild, ScriptedEffectParams) {
  EXPECT_TRUE(built("e = { x = enum[scripted_effect_params] }").supplies_scripted_effect_params);
  EXPECT_FALSE(built("e = { x = enum[scripted_effect_params] }\n"
                     "enums = { enum[scripted_effect_params] = { a } }")
                   .supplies_scripted_effect_params);
  EXPECT_FALSE(built("e = { x = enum[scripted_effect_params] }\n"
                     "enums = { complex_enum[scripted_effect_params] = { path = x } }")
                   .supplies_scripted_effect_params);
  EXPECT_FALSE(built("e = { x = enum[other] }").supplies_scripted_effect_params);
}

TEST(KeyIndex, KeyHash) {
  // With length 0 the start value is 0, no byte is mixed in, and rotating 0 leaves 0.
  EXPECT_EQ(key_hash(""), 0u);
  EXPECT_EQ(key_hash("Set_Flag"), key_hash("set_flag"));
  EXPECT_NE(key_hash("set_flag"), key_hash("set_flags"));
  // h = len*K; h = (h + b)*K per byte; rotated left by 26.
  constexpr std::uint64_t k = 0xf1357aea2e62a9c5ULL;
  std::uint64_t h = 1 * k;
  h = (h + 'a') * k;
  // The input is A but the expected value is worked out from a: bytes are lowered before they are
  // mixed. The shifts 26 and 38 add up to 64, which makes this a rotation.
  EXPECT_EQ(key_hash("A"), (h << 26) | (h >> 38));
}

// Pins the size limit from both sides: a list of nine entries gets an index and a list of eight
// does not.
TEST(KeyIndex, LongListsAreIndexedOnceAndShortOnesNot) {
  auto leaf = [](std::string key) {
    return RuleEntry{LeafRule{SpecificField{std::move(key)}, ScalarField{}}, {}};
  };
  std::vector<RuleEntry> nine;
  for (int i = 0; i < 8; ++i) nine.push_back(leaf("k" + std::to_string(i)));
  nine.push_back(RuleEntry{LeafValueRule{ScalarField{}}, {}});
  RuleList long_list(nine);
  // The RuleList built above keeps its nine entries; dropping the last one here makes the
  // eight-entry list for the other side of the limit.
  nine.pop_back();
  RuleList short_list(nine);
  RuleList parent({RuleEntry{NodeRule{SpecificField{"a"}, long_list}, {}},
                   RuleEntry{NodeRule{SpecificField{"b"}, long_list}, {}},
                   RuleEntry{NodeRule{SpecificField{"c"}, short_list}, {}}});
  RuleEntry root{NodeRule{SpecificField{"root"}, parent}, {}};

  LongListIndexMap map;
  RuleListSeenSet seen;
  index_long_rule_lists(root, map, seen);
  // long_list hangs under both a and b but is indexed once. The seen set holds three lists:
  // parent, long_list and short_list.
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(seen.size(), 3u);
  const RuleKeyIndex* index = find_rule_key_index(map, long_list);
  ASSERT_NE(index, nullptr);
  // Entry 8 is a bare value without a literal key, so no hash can find it. It goes into other,
  // which a lookup by key has to check as well.
  EXPECT_EQ(index->other, (std::vector<std::uint32_t>{8}));
  EXPECT_EQ(index->by_key.at(key_hash("K3")), (std::vector<std::uint32_t>{3}));
  // A null result means the list has no index.
  EXPECT_EQ(find_rule_key_index(map, short_list), nullptr);
}

TEST(Walks, ValueSetWrites) {
  RuleSet rules = convert_text(R"(
alias[effect:Set_Flag] = { Set_Flag = { value_set[flags] } }
alias[effect:both] = value_set[left]
alias[trigger:deep] = { scope[x] = { k = value_set[inner] } }
alias[effect:other_cat] = { enum[x] = { value_set[ignored_key] } }
)");
  // The tests below pick aliases by position: Set_Flag 0, both 1, deep 2 and other_cat 3.
  ASSERT_EQ(rules.aliases.size(), 4u);
  std::vector<ValueSetWrite> writes;
  collect_value_set_writes(rules.aliases[0].entry, writes);
  // The key Set_Flag is recorded in lower case, next to the set its block writes.
  EXPECT_EQ(writes, (std::vector<ValueSetWrite>{{"set_flag", "flags"}}));
  writes.clear();
  collect_value_set_writes(rules.aliases[3].entry, writes);
  EXPECT_TRUE(writes.empty());  // its keyed block has a key that is no literal

  RuleEntry both{LeafRule{VariableSetField{"l"}, VariableSetField{"r"}}, {}};
  // When both sides of a leaf write a set, the left one counts as first.
  EXPECT_EQ(first_written_value_set(both), "l");
  // The write lies two levels down, inside scope[x] and under k, so the search has to go into
  // nested blocks.
  EXPECT_EQ(first_written_value_set(rules.aliases[2].entry), "inner");

  build(rules);
  EXPECT_EQ(rules.value_set_writers.at("set_flag"), "flags");
  EXPECT_EQ(rules.value_set_writers.at("deep"), "inner");
  // The parameter list names the key that takes the written value, k, and not the alias.
  EXPECT_EQ(rules.value_set_write_params.at("deep"),
            (std::vector<ValueSetWrite>{{"k", "inner"}}));
}

// Each kind of content has its own way of joining: types are appended, value sets of one name are
// concatenated, a repeated modifier category replaces the earlier one, and link names form a
// union.
TEST(Merge, FilesJoinInOrder) {
  RuleSet joined;
  merge_converted_file(joined, convert_text(R"(
types = { type[t] = { path = "a" } }
values = { value[v] = { a b } }
modifier_categories = { c = { supported_scopes = { x } } }
links = { l1 = yes }
)"));
  merge_converted_file(joined, convert_text(R"(
types = { type[t] = { path = "b" } }
values = { value[v] = { c } }
modifier_categories = { c = { supported_scopes = { y } } }
links = { l2 = yes }
)"));
  // Both definitions of t survive the merge, in file order.
  ASSERT_EQ(joined.types.size(), 2u);
  EXPECT_EQ(joined.types[0].path_options.paths, (std::vector<std::string>{"a"}));
  EXPECT_EQ(joined.value_sets.at("v"), (std::vector<std::string>{"a", "b", "c"}));
  // The second file's scopes replace x instead of being added to it.
  EXPECT_EQ(joined.modifier_categories.at("c"), (std::vector<std::string>{"y"}));
  EXPECT_EQ(joined.link_names, (TextSet{"l1", "l2"}));
}

}  // namespace
}  // namespace qelvok::rules
