/*
 * Fixes the exact text that `description` builds for rule fields, value types and type references.
 * A field is written as its name, followed by plain arguments in parentheses or named members in
 * braces, and nested parts are described the same way inside it. Validation messages quote these
 * texts, as in "expected Int { min: 0, max: 10 }", so a change in format changes what users read.
 */
#include "validation/rule_core/describe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

namespace r = qelvok::rules;
using qelvok::validation::rule_core::describe::description;

TEST(Describe, FieldTable) {
  // The bounds pin the number format. Whole floats keep `.0`, and the switch to an exponent is
  // bracketed from both sides: 0.0001 and 9999999999999998.0 are plain, 1e-5 and 1e16 are not.
  // Optional members read `Some(...)` or `None`, and an empty list still shows its brackets.
  const struct {
    r::Field field;
    const char* text;
  } cases[] = {
      {r::ValueField{r::vt::Enum{"scripted_effect_params"}}, R"(ValueField(Enum("scripted_effect_params")))"},
      {r::ValueField{r::vt::Int{0, 100}}, "ValueField(Int { min: 0, max: 100 })"},
      {r::ValueField{r::vt::Int{-2147483647 - 1, 2147483647}}, "ValueField(Int { min: -2147483648, max: 2147483647 })"},
      {r::ValueField{r::vt::Float{-1.0, 1e20}}, "ValueField(Float { min: -1.0, max: 1e20 })"},
      {r::ValueField{r::vt::Float{0.00001, 0.5}}, "ValueField(Float { min: 1e-5, max: 0.5 })"},
      {r::ValueField{r::vt::Float{-INFINITY, NAN}}, "ValueField(Float { min: -inf, max: NaN })"},
      {r::ValueField{r::vt::StlNameFormat{"empire"}}, R"(ValueField(StlNameFormat("empire")))"},
      {r::ValueField{r::vt::Ck2DnaProperty{}}, "ValueField(Ck2DnaProperty)"},
      {r::SpecificField{"key"}, R"(SpecificField("key"))"},
      {r::ScalarField{}, "ScalarField"},
      {r::TypeField{r::type_ref::Simple{"technology"}}, R"(TypeField(Simple("technology")))"},
      {r::TypeField{r::type_ref::Complex{"", "technology", "_desc"}},
       R"(TypeField(Complex { prefix: "", name: "technology", suffix: "_desc" }))"},
      {r::ScopeField{{"country", "state"}}, R"(ScopeField(["country", "state"]))"},
      {r::ScopeField{{}}, "ScopeField([])"},
      {r::LocalisationField{true, false}, "LocalisationField { synced: true, is_inline: false }"},
      {r::FilepathField{"gfx/", std::nullopt}, R"(FilepathField { prefix: Some("gfx/"), extension: None })"},
      {r::IconField{"gfx/icons"}, R"(IconField("gfx/icons"))"},
      {r::AliasValueKeysField{"effect"}, R"(AliasValueKeysField("effect"))"},
      {r::AliasField{"trigger"}, R"(AliasField("trigger"))"},
      {r::SingleAliasField{"clause"}, R"(SingleAliasField("clause"))"},
      {r::VariableSetField{"var"}, R"(VariableSetField("var"))"},
      {r::VariableGetField{"var"}, R"(VariableGetField("var"))"},
      {r::VariableField{true, true, -100.0, 100.0},
       "VariableField { is_int: true, is_32bit: true, min: -100.0, max: 100.0 }"},
      {r::ValueScopeMarkerField{false, -0.0, 1e16}, "ValueScopeMarkerField { is_int: false, min: -0.0, max: 1e16 }"},
      {r::ValueScopeField{true, 0.0001, 9999999999999998.0},
       "ValueScopeField { is_int: true, min: 0.0001, max: 9999999999999998.0 }"},
      {r::MarkerField{r::MarkerKind::ColourField}, "MarkerField(ColourField)"},
      {r::MarkerField{r::MarkerKind::IrCountryTag}, "MarkerField(IrCountryTag)"},
      {r::IgnoreMarkerField{}, "IgnoreMarkerField"},
      {r::IgnoreField{r::Field(r::ScalarField{})}, "IgnoreField(ScalarField)"},
  };
  for (const auto& c : cases) EXPECT_EQ(description(c.field), c.text);
}

TEST(Describe, EscapesTexts) {
  const struct {
    // A `std::string`, because one text holds a NUL in the middle: its length 5 is passed
    // explicitly, where a C string would end after the `n`.
    std::string text;
    const char* expected;
  } cases[] = {
      {"a\"b\tc", R"(SpecificField("a\"b\tc"))"},
      {"back\\slash 'single'", R"(SpecificField("back\\slash 'single'"))"},
      {std::string("n\0l\r\n", 5), R"(SpecificField("n\0l\r\n"))"},
      {"\x1f", R"(SpecificField("\u{1f}"))"},
      {"\xc2\xa0", R"(SpecificField("\u{a0}"))"},              // NO-BREAK SPACE (Zs)
      {"e\xcc\x81", R"(SpecificField("e\u{301}"))"},           // a combining accent, not at the start
      {"\xe2\x80\x8b", R"(SpecificField("\u{200b}"))"},        // ZERO WIDTH SPACE (Cf)
      {"\xe2\x80\xa8", R"(SpecificField("\u{2028}"))"},        // LINE SEPARATOR
      {"\xc3\xa9\xe6\x97\xa5 ok", "SpecificField(\"\xc3\xa9\xe6\x97\xa5 ok\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(description(r::Field(r::SpecificField{c.text})), c.expected);
}

TEST(Describe, ValueTypesAndTypeRefsAlone) {
  // Described alone, a value type or type reference lacks the `ValueField(...)` or
  // `TypeField(...)` around it.
  EXPECT_EQ(description(r::ValueType(r::vt::Float{1.0, 100.0})), "Float { min: 1.0, max: 100.0 }");
  EXPECT_EQ(description(r::ValueType(r::vt::Bool{})), "Bool");
  EXPECT_EQ(description(r::ValueType(r::vt::MathExpr{})), "MathExpr");
  EXPECT_EQ(description(r::TypeRef(r::type_ref::Simple{"a.b"})), R"(Simple("a.b"))");
}

}  // namespace
