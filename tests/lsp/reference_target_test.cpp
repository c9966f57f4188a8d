/*
 * Checks which target a written token resolves to under each field kind, using rules built by hand
 * instead of loaded from files. The small builders make the expected target, a leaf rule and a
 * link, and each test compares the resolver's whole answer with one expected value. Plain fields
 * need only the token, while a scope field also looks through the links of the rule set, so that
 * test fills them between two otherwise equal calls.
 */
#include "lsp/pipeline/reference_target.hpp"

#include <gtest/gtest.h>

#include "rules/model.hpp"
#include "rules/rule_set.hpp"

namespace {

using qelvok::lsp::ReferenceTarget;
using Kind = ReferenceTarget::Kind;
namespace r = qelvok::rules;
namespace h = qelvok::lsp::navigation::helpers;

// The meaning of the two strings depends on the kind. An enum value or type reference has the enum
// or type name first and the written value second; a variable has the token first and the field's
// own name second.
ReferenceTarget target(Kind kind, std::optional<std::string> a = std::nullopt,
                       std::optional<std::string> b = std::nullopt) {
  return ReferenceTarget{kind, std::move(a), std::move(b)};
}

r::Rule leaf(r::Field right) { return r::LeafRule{r::ScalarField{}, std::move(right)}; }

r::LinkDef link(std::optional<std::string> prefix, std::vector<std::string> sources) {
  r::LinkDef l;
  l.name = "link";
  l.prefix = std::move(prefix);
  l.data_source = std::move(sources);
  return l;
}

TEST(ReferenceTarget, ByFieldKind) {
  r::RuleSet rules;
  EXPECT_EQ(h::reference_target(leaf(r::LocalisationField{}), "key", rules), target(Kind::LocalisationKey, "key"));
  EXPECT_EQ(h::reference_target(r::LeafValueRule{r::FilepathField{}}, "gfx/a.dds", rules),
            target(Kind::FilePath, "gfx/a.dds"));
  EXPECT_EQ(h::reference_target(leaf(r::VariableGetField{"my_var"}), "x", rules), target(Kind::Variable, "x", "my_var"));
  EXPECT_EQ(h::reference_target(leaf(r::ValueField{r::vt::Enum{"colours"}}), "red", rules),
            target(Kind::EnumValue, "colours", "red"));
  EXPECT_EQ(h::reference_target(leaf(r::ValueField{r::vt::Bool{}}), "yes", rules), target(Kind::Nothing));
  EXPECT_EQ(h::reference_target(r::NodeRule{r::ScalarField{}, {}}, "x", rules), target(Kind::Nothing));
  EXPECT_EQ(h::reference_target(leaf(r::TypeField{r::type_ref::Simple{"idea"}}), "my_idea", rules),
            target(Kind::TypeReference, "idea", "my_idea"));
}

TEST(ReferenceTarget, TypeFieldWithPrefixAndSuffix) {
  const r::Field field = r::TypeField{r::type_ref::Complex{"a_", "t", "_b"}};
  EXPECT_EQ(h::field_reference_target(field, "a_x_b"), target(Kind::TypeReference, "t", "x"));
  // The suffix is cut even when the prefix is absent, but not the reverse: "a_x" below lacks "_b"
  // and so keeps its "a_" too.
  EXPECT_EQ(h::field_reference_target(field, "x_b"), target(Kind::TypeReference, "t", "x"));
  EXPECT_EQ(h::field_reference_target(field, "a_x"), target(Kind::TypeReference, "t", "a_x"));
  const r::Field empty = r::TypeField{r::type_ref::Complex{"", "t", ""}};
  EXPECT_EQ(h::field_reference_target(empty, "x"), target(Kind::TypeReference, "t", "x"));
}

TEST(ReferenceTarget, ScopeTokensThroughLinks) {
  const r::Rule rule = leaf(r::ScopeField{{"country"}});
  r::RuleSet rules;
  EXPECT_EQ(h::reference_target(rule, "p:foo", rules), target(Kind::Scope, "p:foo"));
  // A link without a prefix does not end the search; one without a type source is passed over.
  rules.links = {link(std::nullopt, {"<t0>"}), link("", {"<t1>"}), link("p:", {"value", "<"}),
                 link("p:", {"scope", "<t>"}), link("p:", {"<later>"})};
  // Neither "value" nor a bare "<" names a type, so the third link yields nothing although its
  // prefix fits. The fourth gives t from its second source and wins over the fifth.
  EXPECT_EQ(h::reference_target(rule, "p:foo", rules), target(Kind::TypeReference, "t", "foo"));
  // The kind alone, as the semantic-token walk asks it, is the same.
  EXPECT_EQ(qelvok::analysis::navigation::reference_kind(rule, "p:foo", rules), Kind::TypeReference);
  // Prefixes are compared with case, so "P:" finds no link.
  EXPECT_EQ(qelvok::analysis::navigation::reference_kind(rule, "P:foo", rules), Kind::Scope);
  // Nothing after the prefix still makes a reference, with an empty name.
  EXPECT_EQ(h::reference_target(rule, "p:", rules), target(Kind::TypeReference, "t", ""));
  EXPECT_EQ(h::reference_target(rule, "p", rules), target(Kind::Scope, "p"));
  EXPECT_EQ(h::reference_target(rule, "P:foo", rules), target(Kind::Scope, "P:foo"));
}

}  // namespace
