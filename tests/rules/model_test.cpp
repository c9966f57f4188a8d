// The rule model: its text form, type references, and the sharing of rule lists.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rules/model.hpp"
#include "rules/text_form.hpp"

namespace qelvok::rules {
namespace {

// The text of a default-constructed Options, used by two expectations below. A new member, another
// member order or a changed default has to be carried over here.
constexpr const char* kDefaultOptions =
    "Options { min: 1, max: 1, strict_min: true, leafvalue: false, description: None, "
    "push_scope: None, replace_scopes: None, severity: None, required_scopes: [], "
    "comparison: false, reference_details: None, error_if_only_match: None, "
    "default_bool: None }";

TEST(TextForm, FloatsUseShortestRoundTripDigits) {
  // Plain notation covers magnitudes from 1e-4 up to just below 1e16, and whole numbers get a
  // trailing `.0`. Outside that range the exponent form takes over: 1e-4 is written `0.0001` but
  // 1e-5 stays `1e-5`. The sign of negative zero is kept.
  const std::pair<double, const char*> cases[] = {
      {3.0, "3.0"},
      {0.5, "0.5"},
      {255.0, "255.0"},
      {-1.5, "-1.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e20, "1e20"},
      {1e16, "1e16"},
      {9999999999999998.0, "9999999999999998.0"},
      {2.5e-5, "2.5e-5"},
      {1e-5, "1e-5"},
      {1e-4, "0.0001"},
      {0.1, "0.1"},
      {1e12, "1000000000000.0"},
      {-1e12, "-1000000000000.0"},
      {-2147483648.0, "-2147483648.0"},
      {1.25e300, "1.25e300"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {5e-324, "5e-324"},
  };
  // Comparing texts rather than numbers lets the table hold NaN, which is unequal to itself, and
  // tell -0.0 from 0.0, which compare equal.
  for (const auto& [value, text] : cases) EXPECT_EQ(float_text_form(value), text) << text;
}

TEST(TextForm, TextsAreQuotedAndEscaped) {
  // The pairs hold std::string because the nul case needs an explicit length of 5; built from a
  // plain pointer it would end at the nul. Some literals are split in two because a hex escape
  // takes in every hex digit after it, so an `a` or `b` right behind one would become part of the
  // escape.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"unit\x1f", "\"unit\\u{1f}\""},
      {"del\x7f", "\"del\\u{7f}\""},
      {"it's", "\"it's\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      // A combining acute accent is escaped at the start only.
      {"\xcc\x81" "a\xcc\x81", "\"\\u{301}a\xcc\x81\""},
      // No-break space and zero-width joiner are not printable.
      {"a\xc2\xa0" "b\xe2\x80\x8d", "\"a\\u{a0}b\\u{200d}\""},
  };
  for (const auto& [text, form] : cases) EXPECT_EQ(text_form(text), form) << form;
}

TEST(TextForm, DefaultOptionsAndTheDocumentedExample) {
  EXPECT_EQ(text_form(Options{}), kDefaultOptions);

  Options leaf;
  leaf.leafvalue = true;
  std::vector<RuleEntry> children;
  children.push_back({LeafValueRule{ValueField{vt::Int{0, 10}}}, leaf});
  const RuleEntry size{NodeRule{SpecificField{"size"}, RuleList(std::move(children))}, Options{}};
  // The child's expected options come from the function under test, so they would agree even if
  // the flag were written wrongly. The last check of this test closes that gap by looking for
  // `leafvalue: true` itself.
  const std::string o1 = text_form(leaf);
  EXPECT_EQ(text_form(size),
            "(NodeRule { left: SpecificField(\"size\"), rules: [(LeafValueRule { right: "
            "ValueField(Int { min: 0, max: 10 }) }, " + o1 + ")] }, " + kDefaultOptions + ")");
  EXPECT_NE(o1.find("leafvalue: true"), std::string::npos);
}

TEST(TextForm, OptionalsListsAndVariants) {
  Options o;
  o.max = std::numeric_limits<std::int32_t>::max();
  o.severity = RuleSeverity::Information;
  o.required_scopes = {"country", "planet"};
  // The members are root, this, froms and prevs in that order. The empty text in froms stands for
  // a skipped level and must be written out, or `ship` would move up one place.
  o.replace_scopes = ReplaceScopes{std::nullopt, "planet", {"country", "", "ship"}, {}};
  o.reference_details = reference_label::Outgoing{"uses"};
  // An optional that holds false must show as `Some(false)`, distinct from the unset `None`.
  o.default_bool = false;
  EXPECT_EQ(text_form(o),
            "Options { min: 1, max: 2147483647, strict_min: true, leafvalue: false, "
            "description: None, push_scope: None, replace_scopes: Some(ReplaceScopes { root: "
            "None, this: Some(\"planet\"), froms: [\"country\", \"\", \"ship\"], prevs: [] }), "
            "severity: Some(Information), required_scopes: [\"country\", \"planet\"], "
            "comparison: false, reference_details: Some(Outgoing(\"uses\")), "
            "error_if_only_match: None, default_bool: Some(false) }");

  // Covers the ways a variant is written: members by name, a single value in parentheses, a bare
  // name when there is no payload, and a field nested in another.
  const std::pair<Field, const char*> fields[] = {
      {FilepathField{std::nullopt, ".dds"},
       "FilepathField { prefix: None, extension: Some(\".dds\") }"},
      {ValueField{vt::Float{1e-5, 0.5}}, "ValueField(Float { min: 1e-5, max: 0.5 })"},
      {ValueField{vt::Bool{}}, "ValueField(Bool)"},
      {ValueField{vt::StlNameFormat{"x"}}, "ValueField(StlNameFormat(\"x\"))"},
      {MarkerField{MarkerKind::ColourField}, "MarkerField(ColourField)"},
      {IgnoreField{Field{ScalarField{}}}, "IgnoreField(ScalarField)"},
      {TypeField{type_ref::Complex{"a_", "b", ""}},
       "TypeField(Complex { prefix: \"a_\", name: \"b\", suffix: \"\" })"},
      {ScopeField{{"any"}}, "ScopeField([\"any\"])"},
      {VariableField{true, false, -2147483648.0, 2147483647.0},
       "VariableField { is_int: true, is_32bit: false, min: -2147483648.0, max: "
       "2147483647.0 }"},
  };
  for (const auto& [field, form] : fields) EXPECT_EQ(text_form(field), form);

  const ComplexEnumNameTree tree = name_tree::Entries{
      {name_tree::Node{"army", name_tree::Entries{{name_tree::Leaf{"name", true}}}},
       name_tree::BareName{}}};
  EXPECT_EQ(text_form(tree),
            "Entries([Node { key: \"army\", children: Entries([Leaf { key: \"name\", is_name: "
            "true }]) }, BareName])");
  // A default-constructed tree must be the empty alternative.
  EXPECT_EQ(text_form(ComplexEnumNameTree{}), "Empty");
  EXPECT_EQ(text_form(SkipRootKey{skip_root_key::Multiple{{"a", "b"}, true}}),
            "Multiple([\"a\", \"b\"], true)");
  EXPECT_EQ(text_form(SubtypeRule{"big", false, RuleList()}),
            "SubtypeRule { name: \"big\", positive: false, rules: [] }");
}

TEST(TypeRefBase, CutsTheSubtypeSelector) {
  EXPECT_EQ(type_ref_base(type_ref::Simple{"ship.big"}), "ship");
  EXPECT_EQ(type_ref_base(type_ref::Simple{"ship"}), "ship");
  EXPECT_EQ(type_ref_base(type_ref::Simple{".big"}), "");
  // The cut is at the first dot, so everything after `leader` goes, and the prefix and suffix of a
  // complex reference play no part.
  EXPECT_EQ(type_ref_base(type_ref::Complex{"a_", "leader.admiral.x", "_b"}), "leader");
}

TEST(ExpandNameTemplate, ConcatenatesPrefixNameSuffix) {
  TypeLocalisation loc;
  loc.prefix = "pre_";
  loc.suffix = "_desc";
  EXPECT_EQ(expand_name_template(loc, "x"), "pre_x_desc");
}

// A scalar leaf with default options; the key is what tells two of these entries apart.
RuleEntry leaf(const char* key) {
  return {LeafRule{SpecificField{key}, ScalarField{}}, Options{}};
}

TEST(CollectRuleLists, SharedListsOnceChildrenFirst) {
  // The same list hangs under two nodes of the root, and a third node has an empty list, which
  // must not show up in the output.
  const RuleList shared(std::vector<RuleEntry>{leaf("x")});
  const RuleList root(std::vector<RuleEntry>{{NodeRule{SpecificField{"a"}, shared}, Options{}},
                                             {NodeRule{SpecificField{"b"}, shared}, Options{}},
                                             {NodeRule{SpecificField{"c"}, RuleList()}, {}}});
  RuleListSeenSet seen;
  std::vector<RuleList> out;
  int visits = 0;
  // The visitor returns true to stop the walk, and the walk returns whether it was stopped. The
  // comma expression counts the entry and then yields false to go on.
  EXPECT_FALSE(collect_rule_lists(
      root, [&](const RuleEntry&) { return ++visits, false; }, seen, out));
  ASSERT_EQ(out.size(), 2u);
  // The child list comes before the root that contains it, so a caller going through `out` in
  // order meets nested lists before their parents.
  EXPECT_EQ(out[0], shared);
  EXPECT_EQ(out[1], root);
  EXPECT_EQ(visits, 4);  // three root entries, the shared child once

  // A walk stopped by the visitor records nothing.
  RuleListSeenSet seen2;
  // A fresh seen set is needed here; with the one from the first walk the root would be skipped
  // and the visitor would not run.
  std::vector<RuleList> out2;
  EXPECT_TRUE(collect_rule_lists(root, [](const RuleEntry&) { return true; }, seen2, out2));
  EXPECT_TRUE(out2.empty());
  EXPECT_TRUE(seen2.empty());

  // Lists already seen are skipped whole.
  std::vector<RuleList> out3;
  // This visitor would stop at the first entry it got, so a false result shows that no entry was
  // visited.
  EXPECT_FALSE(collect_rule_lists(root, [](const RuleEntry&) { return true; }, seen, out3));
  EXPECT_TRUE(out3.empty());
}

TEST(UniqueRuleList, CopiesOnlyWhenShared) {
  RuleList first(std::vector<RuleEntry>{leaf("x")});
  // Copying a list shares its entries; the next call is what separates the two.
  RuleList second = first;
  // Gives `first` its own copy of the entries, because `second` holds them too. The push then
  // makes `first` two entries long while `second` keeps one.
  std::vector<RuleEntry>& mine = unique_rule_list(first);
  mine.push_back(leaf("y"));
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(second.size(), 1u);
  EXPECT_FALSE(first == second);

  const void* before = first.identity();
  unique_rule_list(first).pop_back();
  EXPECT_EQ(first.identity(), before);  // sole holder: edited in place

  RuleList empty;
  // An empty list must also hand out a vector that can be written to, with the new entry visible
  // through the list.
  unique_rule_list(empty).push_back(leaf("z"));
  EXPECT_EQ(empty.size(), 1u);
}

TEST(RuleModel, CopiesAreDeepExceptRuleLists) {
  const Field ignore = IgnoreField{Field{SpecificField{"k"}}};
  Field copy = ignore;
  // Writes through the copy's inner field. If copying shared that inner field instead of cloning
  // it, the original would change as well.
  std::get<SpecificField>(*std::get<IgnoreField>(copy).inner).text = "changed";
  EXPECT_EQ(text_form(ignore), "IgnoreField(SpecificField(\"k\"))");
  EXPECT_FALSE(copy == ignore);
}

// Rare option texts and name parts are shared by copies; assigning to one copy replaces its value
// and leaves the others alone, also when the last holder of a value goes away first.
TEST(RuleModel, SharedMembersReplaceOnAssignment) {
  Options a;
  a.push_scope = "country";
  a.required_scopes = {"country", "planet"};
  Options b = a;
  // Compares addresses, not texts: after the copy both options refer to the very same string
  // object.
  EXPECT_EQ(&*a.push_scope, &*b.push_scope);
  EXPECT_EQ(a.required_scopes.data(), b.required_scopes.data());
  b.push_scope = "planet";
  b.required_scopes = std::vector<std::string>{};
  EXPECT_EQ(a.push_scope, "country");
  EXPECT_EQ(b.push_scope, "planet");
  EXPECT_EQ(a.required_scopes, (std::vector<std::string>{"country", "planet"}));
  EXPECT_TRUE(b.required_scopes.empty());
  EXPECT_FALSE(a == b);

  {
    Options c = a;
    // Drops a's hold on the shared values while `c` still needs them. Then `a` takes them back
    // from `c`, which goes away at the end of the block, so the checks after it run with the
    // values' earlier holder gone.
    a = Options{};
    EXPECT_EQ(c.push_scope, "country");
    EXPECT_EQ(c.required_scopes.size(), 2u);
    a = c;
  }
  EXPECT_EQ(a.push_scope.value_or("none"), "country");
  a.push_scope.reset();
  EXPECT_EQ(a.push_scope, std::nullopt);
  EXPECT_EQ(a.push_scope.value_or("none"), "none");
  // Reading an unset member throws the same exception as std::optional. The cast to void marks the
  // result as deliberately unused.
  EXPECT_THROW((void)a.push_scope.value(), std::bad_optional_access);

  const type_ref::Complex complex{"a_", "b", ""};
  type_ref::Complex other = complex;
  // Replaces the prefix in the copy; the next check compares the source with a freshly built
  // reference to show that it kept `a_`.
  other.prefix = "x_";
  EXPECT_EQ(text_form(TypeRef(complex)), text_form(TypeRef(type_ref::Complex{"a_", "b", ""})));
  EXPECT_EQ(std::string_view(other.prefix), "x_");
  EXPECT_TRUE(complex.suffix.empty());
  EXPECT_EQ(complex.name + ".sub", "b.sub");
}

}  // namespace
}  // namespace qelvok::rules
