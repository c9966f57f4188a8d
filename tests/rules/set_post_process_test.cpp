// Post-processing: value-scope markers, single-alias expansion with its limits, colour and
// country-tag markers, ignore markers.
#include <gtest/gtest.h>

#include "rules/post_process.hpp"
#include "set_helpers.hpp"

namespace qelvok::rules {
namespace {

using test::convert_text;
using Report = std::vector<std::pair<std::string, std::string>>;

// Returns the first root rule with this key. The reference points into the rule set, so the set
// must outlive it; a missing key throws and fails the test.
const RuleEntry& root(const RuleSet& rules, std::string_view key) {
  for (const RootRule& r : rules.root_rules) {
    if (r.key == key) return r.entry;
  }
  throw std::runtime_error("no root rule " + std::string(key));
}

// Throws for an entry without a block, such as a leaf, so a test never dereferences a null list.
const RuleList& children(const RuleEntry& entry) {
  const RuleList* list = child_list(entry.rule);
  if (list == nullptr) throw std::runtime_error("entry has no child list");
  return *list;
}

// post_process returns pairs of alias name and message. An alias that refers to itself must end in
// one report and an unexpanded reference, not in endless expansion.
TEST(PostProcess, SelfReferenceIsOneCycle) {
  RuleSet rules = convert_text("single_alias[a] = { x = single_alias_right[a] }");
  EXPECT_EQ(post_process(rules),
            (Report{{"a", "single_alias[a] is part of a reference cycle; 1 reference(s) left "
                          "unexpanded"}}));
}

// Expanding a leads to b, and b leads back to a, which is still in progress. That reference stays
// and the report names a; b gets no report of its own.
TEST(PostProcess, MutualReferenceRecordsTheAliasInProgress) {
  RuleSet rules = convert_text(R"(
single_alias[a] = { x = single_alias_right[b] }
single_alias[b] = { y = single_alias_right[a] }
)");
  EXPECT_EQ(post_process(rules),
            (Report{{"a", "single_alias[a] is part of a reference cycle; 1 reference(s) left "
                          "unexpanded"}}));
  // a's body holds b's expanded body, which kept its reference to a.
  EXPECT_EQ(referenced_single_aliases(rules.single_aliases[0].entry),
            (std::vector<std::string>{"a"}));
}

// Builds a chain in which the root uses a0 and each of a0 to a9 uses the next. Ten levels can be
// expanded, so the reference to a10 is the first one past the limit.
TEST(PostProcess, ChainLimitOfTenLevels) {
  std::string text = "root = { r = single_alias_right[a0] }\n";
  for (int i = 0; i < 10; ++i) {
    text += "single_alias[a" + std::to_string(i) + "] = { k = single_alias_right[a" +
            std::to_string(i + 1) + "] }\n";
  }
  // The last link holds no reference, so the chain has an end and the report is about depth, not
  // about a cycle.
  text += "single_alias[a10] = { end = int }\n";
  RuleSet rules = convert_text(text);
  EXPECT_EQ(post_process(rules),
            (Report{{"a10", "single_alias[a10] nests deeper than the 10-level chain limit; 1 "
                            "reference(s) left unexpanded"}}));
  // The root rule got its copy before the definitions were visited again: it keeps the
  // reference; the definitions themselves are expanded all the way down.
  EXPECT_EQ(referenced_single_aliases(root(rules, "root")), (std::vector<std::string>{"a10"}));
  for (const SingleAliasDef& def : rules.single_aliases) {
    EXPECT_TRUE(referenced_single_aliases(def.entry).empty()) << def.name;
  }
}

TEST(PostProcess, NodeBudgetStopsTheSecondCopy) {
  RuleSet rules;
  // 599999 leaves and the block that holds them make 600000 nodes. One expansion fits into the
  // budget of 1000000, while a second would bring the total to 1200000.
  std::vector<RuleEntry> leaves(599999, RuleEntry{LeafRule{SpecificField{"k"}, ScalarField{}}, {}});
  rules.single_aliases.push_back(
      SingleAliasDef{"big", RuleEntry{NodeRule{SpecificField{"single_alias[big]"},
                                               RuleList(std::move(leaves))},
                                      {}}});
  EXPECT_EQ(node_count(rules.single_aliases[0].entry), 600000u);
  for (const char* key : {"r1", "r2"}) {
    rules.root_rules.push_back(RootRule{
        RootRuleKind::TypeRule, key,
        RuleEntry{LeafRule{SpecificField{key}, SingleAliasField{"big"}}, {}}});
  }
  // The budget counts what each expansion adds, although expanded places share their lists. The
  // report names the alias that no longer fitted.
  EXPECT_EQ(post_process(rules),
            (Report{{"big", "single_alias[big] would take the rules past the 1000000-node "
                            "expansion budget; 1 reference(s) left unexpanded"}}));
  const auto* first = std::get_if<NodeRule>(&rules.root_rules[0].entry.rule);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->rules.size(), 599999u);
  // The expanded block takes the key of the reference, r1, and not the single_alias[big] key of
  // the definition.
  EXPECT_EQ(first->left, Field(SpecificField{"r1"}));
  // r2 comes second, so it keeps its reference as a plain leaf. A refused expansion leaves the
  // entry whole.
  EXPECT_TRUE(std::holds_alternative<LeafRule>(rules.root_rules[1].entry.rule));
}

TEST(PostProcess, ExpansionSharesBodiesAndUsesTheFirstDefinition) {
  RuleSet rules = convert_text(R"(
## cardinality = 0..1
r1 = single_alias_right[d]
r2 = { inner = single_alias_right[d] }
missing = single_alias_right[nowhere]
single_alias[d] = { a = int b = int }
single_alias[d] = { c = int }
)");
  // The unknown name nowhere produces no report either; it just stays a reference.
  EXPECT_TRUE(post_process(rules).empty());
  const RuleEntry& r1 = root(rules, "r1");
  ASSERT_TRUE(std::holds_alternative<NodeRule>(r1.rule));
  EXPECT_EQ(std::get<NodeRule>(r1.rule).left, Field(SpecificField{"r1"}));
  EXPECT_EQ(r1.options.min, 0);  // the reference keeps its own options
  // The two children are a and b from the first definition of d. The second definition, with c,
  // stays in the list of aliases but is not used for expansion.
  EXPECT_EQ(children(r1).size(), 2u);
  const RuleEntry& inner = children(root(rules, "r2"))[0];
  // One copy of the body's list serves every place that uses it.
  EXPECT_EQ(children(inner), children(r1));
  EXPECT_EQ(children(inner), children(rules.single_aliases[0].entry));
  EXPECT_EQ(rules.single_aliases.size(), 2u);
  // A name nothing defines stays a reference.
  EXPECT_EQ(referenced_single_aliases(root(rules, "missing")),
            (std::vector<std::string>{"nowhere"}));
}

TEST(PostProcess, LeafBodiesReplaceTheValue) {
  RuleSet rules = convert_text(R"(
r = { k = single_alias_right[leafy] }
single_alias[leafy] = enum[e]
)");
  // The body of leafy is a value, not a block, so expansion replaces only the right side of the
  // leaf and k stays as its key.
  EXPECT_TRUE(post_process(rules).empty());
  EXPECT_EQ(text_form(children(root(rules, "r"))[0].rule),
            R"(LeafRule { left: SpecificField("k"), right: ValueField(Enum("e")) })");
}

// Markers are replaced while the walk goes through a block's children, where one entry may turn
// into two. The test's expected texts also fix the order of such pairs.
TEST(PostProcess, MarkersInsideBlocks) {
  RuleSet rules = convert_text(R"(
top_colour = colour_field
top_ignore = ignore_field
r = {
  c = colour_field
  i = ignore_field
  owner = ir_country_tag_field
  ir_country_tag_field = { a = int }
  ir_country_tag_field = yes
}
value_field = int
v = { x = int_value_field[0..5] }
)");
  EXPECT_TRUE(post_process(rules).empty());
  // At the top of a container nothing is replaced.
  EXPECT_EQ(text_form(root(rules, "top_colour").rule),
            R"(LeafRule { left: SpecificField("top_colour"), right: MarkerField(ColourField) })");
  EXPECT_EQ(text_form(root(rules, "top_ignore").rule),
            R"(LeafRule { left: SpecificField("top_ignore"), right: IgnoreMarkerField })");

  const RuleList& list = children(root(rules, "r"));
  // Five entries become eight: c and i stay single, while owner, the tag block and the tag leaf
  // are each doubled into an enum form and a variable form.
  ASSERT_EQ(list.size(), 8u);
  // A colour becomes a block of exactly three bare numbers from -256 to 256. The inner options
  // carry the count of 3, and the outer entry keeps its own options.
  EXPECT_EQ(text_form(list[0]),
            "(NodeRule { left: SpecificField(\"c\"), rules: [(LeafValueRule { right: "
            "ValueField(Float { min: -256.0, max: 256.0 }) }, Options { min: 3, max: 3, "
            "strict_min: true, leafvalue: true, description: None, push_scope: None, "
            "replace_scopes: None, severity: None, required_scopes: [], comparison: false, "
            "reference_details: None, error_if_only_match: None, default_bool: None })] }, "
            "Options { min: 1, max: 1, strict_min: true, leafvalue: false, description: None, "
            "push_scope: None, replace_scopes: None, severity: None, required_scopes: [], "
            "comparison: false, reference_details: None, error_if_only_match: None, "
            "default_bool: None })");
  // An ignore marker moves to the key: the key is wrapped and the block is left without rules.
  EXPECT_EQ(text_form(list[1].rule),
            R"(NodeRule { left: IgnoreField(SpecificField("i")), rules: [] })");
  // Of the two forms, the country_tags enum comes first and the dynamic_country_tag variable
  // directly after it, both under the original key.
  EXPECT_EQ(text_form(list[2].rule),
            R"(LeafRule { left: SpecificField("owner"), right: ValueField(Enum("country_tags")) })");
  EXPECT_EQ(text_form(list[3].rule),
            R"(LeafRule { left: SpecificField("owner"), right: VariableGetField("dynamic_country_tag") })");
  // Here the marker is the key, so the left side is replaced and the block is carried over to both
  // forms.
  EXPECT_EQ(text_form(list[4].rule),
            "NodeRule { left: ValueField(Enum(\"country_tags\")), rules: [(LeafRule { left: "
            "SpecificField(\"a\"), right: ValueField(Int { min: -2147483648, max: 2147483647 }) "
            "}, " + text_form(Options{}) + ")] }");
  EXPECT_EQ(std::get<NodeRule>(list[5].rule).left,
            Field(VariableGetField{"dynamic_country_tag"}));
  EXPECT_EQ(text_form(list[6].rule),
            R"(LeafRule { left: ValueField(Enum("country_tags")), right: SpecificField("yes") })");
  EXPECT_EQ(text_form(list[7].rule),
            R"(LeafRule { left: VariableGetField("dynamic_country_tag"), right: SpecificField("yes") })");

  // Value-scope markers become value-scope fields, in a container's own key too.
  EXPECT_EQ(std::get<LeafRule>(root(rules, "value_field").rule).left,
            Field(ValueScopeField{false, -1e12, 1e12}));
  EXPECT_EQ(std::get<LeafRule>(children(root(rules, "v"))[0].rule).right,
            Field(ValueScopeField{true, 0.0, 5.0}));
}

TEST(PostProcess, SharedListsAreCopiedBeforeTheyChange) {
  RuleSet rules = convert_text(R"(
single_alias[s] = { c = colour_field }
r1 = single_alias_right[s]
r2 = single_alias_right[s]
)");
  // Take a view of the alias body's list before the markers are expanded.
  RuleList before;
  {
    // Copying a rule set shares its lists, so a change made in place on the copy would also show
    // in rules.
    RuleSet copy = rules;
    post_process(copy);
    before = children(copy.single_aliases[0].entry);
    for (const char* key : {"r1", "r2"}) {
      const RuleList& list = children(root(copy, key));
      // The marker sits in the body that r1 and r2 both take from s, and it has to be replaced in
      // either place.
      ASSERT_EQ(list.size(), 1u);
      EXPECT_TRUE(std::holds_alternative<NodeRule>(list[0].rule)) << key;
    }
  }
  // The list is still readable after copy has gone out of scope: a RuleList shares ownership of
  // its entries.
  EXPECT_TRUE(std::holds_alternative<NodeRule>(before[0].rule));
  // The unprocessed rule set still has its marker: post-processing never wrote through a list
  // that another holder shared.
  EXPECT_TRUE(std::holds_alternative<LeafRule>(children(rules.single_aliases[0].entry)[0].rule));
}

}  // namespace
}  // namespace qelvok::rules
