// The field type parser: keywords, bracket forms, type references, literals.
#include <gtest/gtest.h>

#include "rules/field_type.hpp"
#include "rules/text_form.hpp"

namespace qelvok::rules {
namespace {

// Each row runs parse_field and compares the result through text_form, so it checks the chosen
// variant and its stored values at once; a change to the text form breaks these rows too. Outer
// spaces and enclosing quotes are removed before matching, and keywords are case-sensitive. Text
// that fits no form is no error but becomes a SpecificField, as `Int`, `enum[abc` and `unknown[x]`
// show.
TEST(FieldType, ParsesEveryForm) {
  // In `int[ +3 .. 2147483648 ]` the upper bound is one past the limit, so the valid 3 is dropped
  // as well, whereas `variable_field[0..x]` keeps its 0. Bounds are not put in order: `int[5..1]`
  // stays as written. For floats `inf` means the default limit 1e12, but `Infinity` gives a real
  // infinity, and -1e20 is not clamped. In `filepath[,]` the comma makes the extension present but
  // empty, while `filepath[]` has none.
  const std::pair<const char*, const char*> cases[] = {
      // keywords
      {"int", "ValueField(Int { min: -2147483648, max: 2147483647 })"},
      {"  int  ", "ValueField(Int { min: -2147483648, max: 2147483647 })"},
      {"\"scalar\"", "ScalarField"},
      {"Int", "SpecificField(\"Int\")"},
      {"float", "ValueField(Float { min: -1000000000000.0, max: 1000000000000.0 })"},
      {"bool", "ValueField(Bool)"},
      {"filepath", "FilepathField { prefix: None, extension: None }"},
      {"percent_field", "ValueField(Percent)"},
      {"portrait_dna_field", "ValueField(Ck2Dna)"},
      {"portrait_properties_field", "ValueField(Ck2DnaProperty)"},
      {"stellaris_name_format", "ValueField(StlNameFormat(\"\"))"},
      {"scope_field", "ScopeField([\"any\"])"},
      {"localisation_inline", "LocalisationField { synced: false, is_inline: true }"},
      {"localisation_synced", "LocalisationField { synced: true, is_inline: false }"},
      {"int_variable_field_32",
       "VariableField { is_int: true, is_32bit: true, min: -2147483648.0, max: 2147483647.0 }"},
      {"value_field",
       "ValueScopeMarkerField { is_int: false, min: -1000000000000.0, max: 1000000000000.0 }"},
      {"color_field", "MarkerField(ColourField)"},
      {"ir_country_tag_field", "MarkerField(IrCountryTag)"},
      {"ignore_field", "IgnoreMarkerField"},
      {"date_field", "ValueField(Date)"},
      {"math_expr", "ValueField(MathExpr)"},
      // integer and float bounds: a bad bound resets both
      {"int[0..10]", "ValueField(Int { min: 0, max: 10 })"},
      {"int[0..]", "ValueField(Int { min: -2147483648, max: 2147483647 })"},
      {"int[0]", "ValueField(Int { min: -2147483648, max: 2147483647 })"},
      {"int[-5..inf]", "ValueField(Int { min: -5, max: 2147483647 })"},
      {"int[5..1]", "ValueField(Int { min: 5, max: 1 })"},
      {"int[ +3 .. 2147483648 ]", "ValueField(Int { min: -2147483648, max: 2147483647 })"},
      {"float[0.5..inf]", "ValueField(Float { min: 0.5, max: 1000000000000.0 })"},
      {"float[x..2]", "ValueField(Float { min: -1000000000000.0, max: 1000000000000.0 })"},
      {"float[-1e20..Infinity]", "ValueField(Float { min: -1e20, max: inf })"},
      {"float[.5..1.]", "ValueField(Float { min: 0.5, max: 1.0 })"},
      // variable and value ranges: only the bad bound takes its default
      {"variable_field[0..x]",
       "VariableField { is_int: false, is_32bit: false, min: 0.0, max: 1000000000000.0 }"},
      {"variable_field_32[inf..-inf]",
       "VariableField { is_int: false, is_32bit: true, min: 1000000000000.0, max: "
       "-1000000000000.0 }"},
      {"int_variable_field[-10..10]",
       "VariableField { is_int: true, is_32bit: false, min: -10.0, max: 10.0 }"},
      {"int_value_field[x..5]",
       "ValueScopeMarkerField { is_int: true, min: -2147483648.0, max: 5.0 }"},
      {"value_field[1]",
       "ValueScopeMarkerField { is_int: false, min: -1000000000000.0, max: 1000000000000.0 }"},
      // other bracket forms
      {"filepath[gfx/interface/icons/,.dds]",
       "FilepathField { prefix: Some(\"gfx/interface/icons/\"), extension: Some(\".dds\") }"},
      {"filepath[gfx/]", "FilepathField { prefix: Some(\"gfx/\"), extension: None }"},
      {"filepath[]", "FilepathField { prefix: Some(\"\"), extension: None }"},
      {"filepath[,]", "FilepathField { prefix: Some(\"\"), extension: Some(\"\") }"},
      {"enum[]", "ValueField(Enum(\"\"))"},
      {"complex_enum[e]", "ValueField(Enum(\"e\"))"},
      {"enum[abc", "SpecificField(\"enum[abc\")"},
      {"enum[a[b]]", "ValueField(Enum(\"a[b]\"))"},
      {"value[v]", "VariableGetField(\"v\")"},
      {"value_set[v]", "VariableSetField(\"v\")"},
      {"scope[country]", "ScopeField([\"country\"])"},
      {"event_target[x]", "ScopeField([\"x\"])"},
      {"scope_group[whatever]", "ScopeField([\"any\"])"},
      {"alias_keys_field[effect]", "AliasValueKeysField(\"effect\")"},
      {"alias_match_left[trigger]", "AliasField(\"trigger\")"},
      {"alias_name[effect]", "AliasField(\"effect\")"},
      {"single_alias_right[x]", "SingleAliasField(\"x\")"},
      {"icon[gfx/icons]", "IconField(\"gfx/icons\")"},
      {"stellaris_name_format[empire]", "ValueField(StlNameFormat(\"empire\"))"},
      {"colour[rgb]", "MarkerField(ColourField)"},
      {"unknown[x]", "SpecificField(\"unknown[x]\")"},
      // type references
      {"<ship_size>", "TypeField(Simple(\"ship_size\"))"},
      {"<ship_size.big>", "TypeField(Simple(\"ship_size.big\"))"},
      {"<>", "TypeField(Simple(\"\"))"},
      {"x_<ship>_y", "TypeField(Complex { prefix: \"x_\", name: \"ship\", suffix: \"_y\" })"},
      {"<a b>", "TypeField(Complex { prefix: \"\", name: \"a b\", suffix: \"\" })"},
      {">a<", "SpecificField(\">a<\")"},
      {"<", "SpecificField(\"<\")"},
      // literals
      {"", "SpecificField(\"\")"},
      {"\"\"", "SpecificField(\"\")"},
      {"yes", "SpecificField(\"yes\")"},
  };
  // Type references are simple when the angle brackets enclose the whole text, and complex when
  // text surrounds them: `x_<ship>_y` splits into `x_`, `ship` and `_y`. A space in the name, as
  // in `<a b>`, also leads to the complex form, with empty prefix and suffix. A subtype selector
  // such as `.big` stays part of the stored name.
  for (const auto& [text, form] : cases) {
    EXPECT_EQ(text_form(parse_field(text)), form) << "text: " << text;
  }
}

TEST(FieldType, BoundHelpers) {
  // `inf` is mapped onto the int32 limits, so the result cannot be told apart from the number
  // written out.
  EXPECT_EQ(parse_int_bound("inf"), 2147483647);
  EXPECT_EQ(parse_int_bound("-inf"), -2147483648);
  EXPECT_EQ(parse_int_bound("+7"), 7);
  // The lowest value needs its own check because its magnitude, 2147483648, does not fit a
  // positive int32; reading the digits first and negating afterwards would reject it.
  EXPECT_EQ(parse_int_bound("-2147483648"), -2147483648);
  // The whole text has to be one integer: lone signs, fractions, trailing letters, leading spaces
  // and a value one past the maximum yield no result. `inf` is matched by exact case.
  for (const char* bad : {"", "-", "+", "1.5", "2147483648", "1x", " 1", "Inf"}) {
    EXPECT_FALSE(parse_int_bound(bad).has_value()) << bad;
  }
  // Without `..` both bounds take their defaults. Comparing doubles exactly is fine here because
  // 1e12 and the whole int32 range have exact double values.
  EXPECT_EQ(parse_float_range("nope"), (std::pair<double, double>{-1e12, 1e12}));
  // The missing upper bound alone takes its default and the 3 is kept. This differs from the
  // `int[...]` form, where `int[0..]` loses its 0 too.
  EXPECT_EQ(parse_int_range("3.."), (std::pair<double, double>{3.0, 2147483647.0}));
}

}  // namespace
}  // namespace qelvok::rules
