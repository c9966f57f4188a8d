/*
 * Turns the text of a rules-file key or value into a typed field by trying the forms from the
 * strictest to the loosest. An exact keyword comes first, then word[argument], then a whole
 * <type>, then a type inside a longer text, and what is left becomes a literal. The helpers report
 * "not mine" with nullopt, which sends the text on to the next form, so the order of the attempts
 * decides ambiguous texts. Bad bounds never reject a field; they give way to default limits.
 */
#include "rules/field_type.hpp"

#include <array>
#include <limits>

#include "rules/directives.hpp"

namespace qelvok::rules {

namespace {

// The default float limit on both sides and the value that inf stands for. It is no clamp: a
// written bound of 1e13 is kept as it is.
constexpr double kFloatLimit = 1e12;
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

Field value_field(ValueType v) { return ValueField{std::move(v)}; }

// Matches the whole text, case included, so Int is no keyword and goes on to the later forms.
std::optional<Field> keyword_field(std::string_view t) {
  if (t == "int") return value_field(vt::Int{kIntMin, kIntMax});
  if (t == "float") return value_field(vt::Float{-kFloatLimit, kFloatLimit});
  if (t == "bool") return value_field(vt::Bool{});
  if (t == "scalar") return ScalarField{};
  if (t == "filepath") return FilepathField{};
  if (t == "math_expr") return value_field(vt::MathExpr{});
  if (t == "date_field") return value_field(vt::Date{});
  if (t == "datetime_field") return value_field(vt::DateTime{});
  if (t == "percentage_field" || t == "percent_field") return value_field(vt::Percent{});
  if (t == "ck2_dna_field" || t == "portrait_dna_field") return value_field(vt::Ck2Dna{});
  if (t == "ck2_dna_property_field" || t == "portrait_properties_field") {
    return value_field(vt::Ck2DnaProperty{});
  }
  if (t == "ir_family_name_field") return value_field(vt::IrFamilyName{});
  if (t == "stellaris_name_format") return value_field(vt::StlNameFormat{});
  if (t == "scope_field") return ScopeField{{"any"}};
  if (t == "localisation") return LocalisationField{false, false};
  if (t == "localisation_synced") return LocalisationField{true, false};
  if (t == "localisation_inline") return LocalisationField{false, true};
  if (t == "variable_field") return VariableField{false, false, -kFloatLimit, kFloatLimit};
  if (t == "variable_field_32") return VariableField{false, true, -kFloatLimit, kFloatLimit};
  if (t == "int_variable_field") return VariableField{true, false, kIntMin, kIntMax};
  if (t == "int_variable_field_32") return VariableField{true, true, kIntMin, kIntMax};
  if (t == "value_field") return ValueScopeMarkerField{false, -kFloatLimit, kFloatLimit};
  if (t == "int_value_field") return ValueScopeMarkerField{true, kIntMin, kIntMax};
  if (t == "colour_field" || t == "color_field") return MarkerField{MarkerKind::ColourField};
  if (t == "ir_country_tag_field") return MarkerField{MarkerKind::IrCountryTag};
  if (t == "ignore_field") return IgnoreMarkerField{};
  return std::nullopt;
}

// Splits at the first "..", each side trimmed.
std::optional<std::pair<std::string_view, std::string_view>> split_range(std::string_view a) {
  const std::size_t dots = a.find("..");
  if (dots == std::string_view::npos) return std::nullopt;
  // The first pair of dots splits, so 0.0..1.0 gives 0.0 and 1.0, and 1...5 gives 1 and .5.
  return std::pair{trim_white_space(a.substr(0, dots)), trim_white_space(a.substr(dots + 2))};
}

// A float bound of float[..]: exactly "inf" / "-inf" are the finite limits.
std::optional<double> float_bound(std::string_view part) {
  if (part == "inf") return kFloatLimit;
  if (part == "-inf") return -kFloatLimit;
  // Other spellings such as INF get past the two exact tests and become a true infinity here, not
  // the finite limit.
  return parse_f64(part);
}

// Both bounds must be good or neither counts: 0..10 gives 0 and 10, but 0..x gives the full 32-bit
// range and loses the 0. parse_int_range differs in keeping the good side.
vt::Int int_bounds(std::string_view a) {
  if (const auto parts = split_range(a)) {
    const auto lo = parse_int_bound(parts->first);
    const auto hi = parse_int_bound(parts->second);
    if (lo && hi) return vt::Int{*lo, *hi};
  }
  return vt::Int{kIntMin, kIntMax};
}

vt::Float float_bounds(std::string_view a) {
  if (const auto parts = split_range(a)) {
    const auto lo = float_bound(parts->first);
    const auto hi = float_bound(parts->second);
    if (lo && hi) return vt::Float{*lo, *hi};
  }
  return vt::Float{-kFloatLimit, kFloatLimit};
}

// Takes the word before the bracket and the text between the brackets, untrimmed. An unknown word
// gives nullopt, and parse_field then treats the whole text as a type pattern or a literal.
std::optional<Field> bracket_field(std::string_view word, std::string_view a) {
  const std::string arg(a);
  if (word == "filepath") {
    const std::size_t comma = a.find(',');
    if (comma == std::string_view::npos) return FilepathField{arg, std::nullopt};
    // Cuts at the first comma and trims neither part: "gfx/,.dds" gives "gfx/" and ".dds", and a
    // space after the comma would stay in the second part.
    return FilepathField{std::string(a.substr(0, comma)), std::string(a.substr(comma + 1))};
  }
  if (word == "int") return value_field(int_bounds(a));
  if (word == "float") return value_field(float_bounds(a));
  if (word == "enum" || word == "complex_enum") return value_field(vt::Enum{arg});
  if (word == "value") return VariableGetField{arg};
  if (word == "value_set") return VariableSetField{arg};
  if (word == "scope" || word == "event_target") return ScopeField{{arg}};
  // The argument is dropped, so every scope group reads as the scope "any".
  if (word == "scope_group") return ScopeField{{"any"}};
  if (word == "alias_keys_field") return AliasValueKeysField{arg};
  if (word == "alias_name" || word == "alias_match_left") return AliasField{arg};
  if (word == "single_alias_right") return SingleAliasField{arg};
  if (word == "variable_field" || word == "variable_field_32") {
    const auto [lo, hi] = parse_float_range(a);
    return VariableField{false, word == "variable_field_32", lo, hi};
  }
  if (word == "int_variable_field" || word == "int_variable_field_32") {
    const auto [lo, hi] = parse_int_range(a);
    return VariableField{true, word == "int_variable_field_32", lo, hi};
  }
  if (word == "value_field") {
    const auto [lo, hi] = parse_float_range(a);
    return ValueScopeMarkerField{false, lo, hi};
  }
  if (word == "int_value_field") {
    const auto [lo, hi] = parse_int_range(a);
    return ValueScopeMarkerField{true, lo, hi};
  }
  if (word == "icon") return IconField{arg};
  if (word == "stellaris_name_format") return value_field(vt::StlNameFormat{arg});
  if (word == "colour") return MarkerField{MarkerKind::ColourField};
  return std::nullopt;
}

}  // namespace

std::optional<std::int32_t> parse_int_bound(std::string_view text) {
  if (text == "inf") return kIntMax;
  if (text == "-inf") return kIntMin;
  return parse_i32(text);
}

// Each side falls back alone: 5..x gives 5 and 1e12. A text without two dots gives the default on
// both sides.
std::pair<double, double> parse_float_range(std::string_view text) {
  double lo = -kFloatLimit;
  double hi = kFloatLimit;
  if (const auto parts = split_range(text)) {
    if (const auto v = float_bound(parts->first)) lo = *v;
    if (const auto v = float_bound(parts->second)) hi = *v;
  }
  return {lo, hi};
}

// Works side by side like parse_float_range, with 32-bit limits as defaults. The result is in
// doubles, which hold every 32-bit integer exactly.
std::pair<double, double> parse_int_range(std::string_view text) {
  double lo = kIntMin;
  double hi = kIntMax;
  if (const auto parts = split_range(text)) {
    if (const auto v = parse_int_bound(parts->first)) lo = *v;
    if (const auto v = parse_int_bound(parts->second)) hi = *v;
  }
  return {lo, hi};
}

Field parse_field(std::string_view text) {
  // White space goes first, then any number of quotes at either end, paired or not. White space
  // inside the quotes is not trimmed afterwards.
  std::string_view t = trim_white_space(text);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);

  if (auto f = keyword_field(t)) return std::move(*f);

  const std::size_t open = t.find('[');
  // A bracket at the very start has no word before it and is not taken as this form. For int[0..5]
  // the bracket stands at 3 of 9 characters, so the argument is the 4 characters 0..5.
  if (open != std::string_view::npos && open > 0 && t.size() >= open + 2 && t.back() == ']') {
    if (auto f = bracket_field(t.substr(0, open), t.substr(open + 1, t.size() - open - 2))) {
      return std::move(*f);
    }
  }

  // A space inside the angle brackets fails this test, so <a b> goes on to the next form and
  // becomes a complex type with empty text on both sides.
  if (t.size() >= 2 && t.front() == '<' && t.back() == '>' &&
      t.substr(1, t.size() - 2).find(' ') == std::string_view::npos) {
    return TypeField{type_ref::Simple{std::string(t.substr(1, t.size() - 2))}};
  }
  const std::size_t lt = t.find('<');
  const std::size_t gt = t.find('>');
  // Uses the first of each bracket: pre_<type>_suf gives pre_, type and _suf. In a>b<c> the first
  // closing bracket comes too early, so the text stays a literal.
  if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt) {
    return TypeField{type_ref::Complex{t.substr(0, lt), t.substr(lt + 1, gt - lt - 1),
                                       t.substr(gt + 1)}};
  }
  return SpecificField{std::string(t)};
}

}  // namespace qelvok::rules
