/*
 * Checks the value of one key-value entry against the field on the right side of a leaf rule and
 * appends findings to the caller's diagnostics. validate_leaf picks the route by field type:
 * references, scopes, localisation, file paths and variables go to their own checkers, a math
 * expression block is walked as a nested rule list, and the rest use the generic route. There
 * value_matches_field gives a plain yes or no, and check_field_value turns a no into a QZ240
 * message, with a suggested replacement for enum values where one is found.
 */
#include "validation/rule_core/leaf.hpp"

#include <cmath>
#include <string>
#include <variant>

#include "profiling/log.hpp"
#include "validation/common.hpp"
#include "validation/diagnostic.hpp"
#include "validation/rule_core/children.hpp"
#include "validation/rule_core/describe.hpp"
#include "validation/rule_core/localisation_field.hpp"
#include "validation/rule_core/references.hpp"
#include "validation/rule_core/suggest.hpp"

namespace qelvok::validation::rule_core {
namespace {

using parser::Value;
namespace p = parser;

// The value must be a token or a quoted text; for other kinds std::get throws
// std::bad_variant_access. Callers test the variant index first.
string_table::StringId token_id(const Value& value) {
  if (const auto* t = std::get_if<p::Token>(&value)) return t->text.exact;
  return std::get<p::Quoted>(value).text.exact;
}

// Both bounds are inclusive, and NaN fits no range.
bool within(double value, double min, double max) { return !std::isnan(value) && min <= value && value <= max; }

// The fit of a value under a value kind.
bool value_kind_matches(const rules::ValueType& kind, const Value& value, const string_table::StringTable& table,
                        const rules::RuleSet& rules) {
  using namespace rules::vt;  // NOLINT: local to this function
  const std::size_t tag = value.index();  // 0 token, 1 quoted, 2 float, 3 int, 4 bool, 5 block
  // Bare and quoted texts are judged alike from here on, through their string id.
  const bool token = tag <= 1;
  // Tokens are tested by helpers that read their text, while values already parsed as numbers or
  // booleans are judged directly. A kind therefore usually has one branch for tokens and one for
  // the parsed form.
  return std::visit(
      [&](const auto& k) -> bool {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Enum>) {
          if (token) return common::token_in_enum(table, token_id(value), rules, k.name);
          if (tag == 5) return false;
          // Numbers and booleans can be enum members too, so they are looked up by their written
          // form.
          return common::value_in_named_enum(rules, k.name, common::value_to_string(value, table));
        } else if constexpr (std::is_same_v<K, Float>) {
          if (token) return common::token_float_in_range(table, token_id(value), k.min, k.max);
          if (tag == 2) return within(std::get<p::Float>(value).value, k.min, k.max);
          // A whole number is accepted where a float is expected, so 1 fits a range of 0.5 to 2.
          // The reverse does not hold: the integer kind below rejects a parsed float even if it
          // has no fraction.
          if (tag == 3) return within(static_cast<double>(std::get<p::Int>(value).value), k.min, k.max);
          return false;
        } else if constexpr (std::is_same_v<K, Bool>) {
          if (token) return common::token_is_bool(table, token_id(value));
          return tag == 4;
        } else if constexpr (std::is_same_v<K, Int>) {
          if (token) return common::token_int_in_range(table, token_id(value), k.min, k.max);
          if (tag == 3) {
            const std::int64_t v = std::get<p::Int>(value).value;
            // Compared in 64 bits, so a value such as 5000000000 is judged as itself and not
            // narrowed to the type of the bounds first.
            return static_cast<std::int64_t>(k.min) <= v && v <= static_cast<std::int64_t>(k.max);
          }
          return false;
        } else if constexpr (std::is_same_v<K, Percent>) {
          if (token) return common::token_is_percent(table, token_id(value));
          // A plain number is accepted without a range test.
          return tag == 2 || tag == 3;
        } else if constexpr (std::is_same_v<K, Date>) {
          // A value already parsed as a number is no date, whatever its digits; the same goes for
          // the date-time and DNA kinds below.
          return token && common::token_is_date(table, token_id(value));
        } else if constexpr (std::is_same_v<K, DateTime>) {
          return token && common::token_is_datetime(table, token_id(value));
        } else if constexpr (std::is_same_v<K, Ck2Dna>) {
          return token && common::token_is_ck2_dna(table, token_id(value));
        } else if constexpr (std::is_same_v<K, Ck2DnaProperty>) {
          return token && common::token_is_ck2_dna_property(table, token_id(value));
        } else if constexpr (std::is_same_v<K, IrFamilyName> || std::is_same_v<K, StlNameFormat>) {
          // Any text fits, since its content is not examined here.
          return token;
        } else {
          return true;  // MathExpr
        }
      },
      kind);
}

// The floating-point text of a number as the float-text helpers write it.
std::string plain_number_text(const Value& value, const string_table::StringTable& table) {
  return common::value_to_string(value, table);
}

// Two texts a and b give ["a", "b"], and an empty list gives [].
void list_of_texts(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    describe::write_escaped_text(out, texts[i]);
  }
  out += ']';
}

// Words the second half of the QZ240 sentence. Field types without a branch of their own, such as
// IconField, end in the fallback wording, so a new field type needs a branch here to get a helpful
// message.
std::string expected_text(const rules::Field& field, const string_table::StringTable& table) {
  (void)table;
  std::string out;
  if (const auto* v = std::get_if<rules::ValueField>(&field)) {
    describe::fmt(out, v->value);
  } else if (const auto* s = std::get_if<rules::SpecificField>(&field)) {
    out = "'" + s->text + "'";
  } else if (std::holds_alternative<rules::ScalarField>(field)) {
    out = "any value";
  } else if (const auto* t = std::get_if<rules::TypeField>(&field)) {
    describe::fmt(out, t->type);
  } else if (const auto* sc = std::get_if<rules::ScopeField>(&field)) {
    out = "scope ";
    list_of_texts(out, sc->scopes);
  } else if (const auto* l = std::get_if<rules::LocalisationField>(&field)) {
    out = l->synced ? "localisation (synced=true)" : "localisation (synced=false)";
  } else if (const auto* var = std::get_if<rules::VariableField>(&field)) {
    // The bounds are wrapped as parser floats so that they are formatted by the same helper as the
    // offending value in the same sentence.
    out = "a number between " + common::value_to_string(p::Float{var->min}, table) + " and " +
          common::value_to_string(p::Float{var->max}, table);
  } else {
    out = "unknown field type";
  }
  return out;
}

// The replacement text of an enum suggestion: in double quotes, backslashes and quotes escaped.
std::string quoted_replacement(std::string_view candidate) {
  std::string out = "\"";
  for (char c : candidate) {
    // The backslash goes in front of the character, which still follows: a"b becomes "a\"b".
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

namespace leaf {

// Answers without reporting anything and needs no scope or context, so it judges the shape and
// range of a value, not whether the thing it names exists.
bool value_matches_field(const rules::Field& field, const Value& value, const string_table::StringTable& table,
                         const rules::RuleSet& rules) {
  const std::size_t tag = value.index();
  const bool token = tag <= 1;
  // This comes before the dispatch because a dynamic value fits whatever the field type is; its
  // text would otherwise fail the number, date and enum tests.
  if (token && common::token_is_dynamic_value(table, token_id(value))) return true;
  return std::visit(
      [&](const auto& f) -> bool {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, rules::ValueField>) {
          return value_kind_matches(f.value, value, table, rules);
        } else if constexpr (std::is_same_v<F, rules::SpecificField>) {
          // The answer has more than a boolean's meaning, so it is compared with Yes explicitly;
          // any other answer counts as no match.
          if (token) return common::token_equals_unquoted(table, token_id(value), f.text) == common::TokenAnswer::Yes;
          // Numbers are compared by text, not by value, so the rule has to spell the number the
          // way value_to_string does.
          if (tag == 2 || tag == 3) return plain_number_text(value, table) == f.text;
          // Booleans match the lower-case words yes and no exactly.
          if (tag == 4) return std::get<p::Bool>(value).value ? f.text == "yes" : f.text == "no";
          return true;
        } else if constexpr (std::is_same_v<F, rules::TypeField> || std::is_same_v<F, rules::ScopeField>) {
          // An empty text such as "" names nothing and is refused, numbers may serve as names, and
          // booleans and blocks may not.
          if (token) return common::token_is_nonempty(table, token_id(value)) == common::TokenAnswer::Yes;
          return tag == 2 || tag == 3;
        } else if constexpr (std::is_same_v<F, rules::LocalisationField> || std::is_same_v<F, rules::AliasField> ||
                             std::is_same_v<F, rules::SingleAliasField>) {
          // Numbers and booleans are refused here, while a block is let through.
          return token || tag == 5;
        } else if constexpr (std::is_same_v<F, rules::FilepathField> || std::is_same_v<F, rules::IconField> ||
                             std::is_same_v<F, rules::AliasValueKeysField>) {
          return token;
        } else if constexpr (std::is_same_v<F, rules::VariableField>) {
          if (token) return common::token_number_within(table, token_id(value), f.min, f.max);
          if (tag == 2) return within(std::get<p::Float>(value).value, f.min, f.max);
          if (tag == 3) return within(static_cast<double>(std::get<p::Int>(value).value), f.min, f.max);
          // A boolean passes without a range test, and a block, the one kind left, does not.
          return tag == 4;
        } else if constexpr (std::is_same_v<F, rules::ValueScopeMarkerField> ||
                             std::is_same_v<F, rules::ValueScopeField>) {
          // Texts and numbers pass, booleans and blocks do not. The min and max of these fields
          // are not compared here.
          return tag <= 3;
        } else {
          // Scalar, variable set/get, markers and ignored fields take every value.
          return true;
        }
      },
      field);
}

// Does no test of its own: the caller must already know that the value does not fit. For key a,
// value 150 and an integer kind from 0 to 100, the sentence reads: Field 'a' has value '150',
// expected Int { min: 0, max: 100 }.
void check_field_value(ValidationContext& context, const parser::Entry& entry, const rules::Field& field,
                       Diagnostics& out) {
  const string_table::StringTable& table = *context.strings;
  const std::string key = ctx::text_of(context, entry.key.exact);
  const std::string value = common::value_to_string(entry.value, table);
  const std::string sentence = "Field '" + key + "' has value '" + value + "', expected " + expected_text(field, table);
  // The template is a single placeholder, so the whole sentence is its argument. The finding spans
  // the entire entry, key included.
  ValidationDiagnostic diagnostic = ctx::make_diagnostic(
      context, "QZ240", Severity::Error, error_codes::code_message(CodeRecord{"QZ240", "{}"}, {sentence}), entry.start,
      ctx::entry_end(entry));
  if (const auto* v = std::get_if<rules::ValueField>(&field)) {
    if (const auto* e = std::get_if<rules::vt::Enum>(&v->value); e != nullptr && !context.rules->enum_indices.empty()) {
      const auto found = context.rules->enum_indices.find(e->name);
      // The stored index is checked against the enum list before use; an unknown name or an index
      // out of range just leaves the finding without a suggestion.
      if (found != context.rules->enum_indices.end() && found->second < context.rules->enums.size()) {
        // Quotes are removed so that they do not count as differences when candidates are
        // compared. The view points into the local value text, which outlives it.
        const std::string_view word = common::strip_quotes(value);
        const auto pick = suggest::best_match(word, context.rules->enums[found->second].values);
        if (pick) {
          // The edit covers the value's range alone, so the key and operator stay as written. The
          // replacement is quoted even where the original was bare.
          diagnostic.fix = suggest::suggestion_fix(*pick, quoted_replacement(*pick), entry.value_start, entry.value_end);
        }
      }
    }
  }
  out.push_back(std::move(diagnostic));
}

}  // namespace leaf

// The scope pointer may be null; checks that need a scope stack are then left out or receive the
// null. A rule that is not a leaf rule produces no finding.
void validate_leaf(ValidationContext& context, const parser::Entry& entry, const rules::RuleEntry& rule,
                   game::ScopeStack* scope, Diagnostics& out) {
  profiling::Span span(profiling::Level::Trace, "qelvok_validation::rule_core::leaf", "validate_leaf");
  // Held in a named local so that the entered state lasts until the function returns.
  const auto entered = span.enter();
  const auto* leaf_rule = std::get_if<rules::LeafRule>(&rule.rule);
  if (leaf_rule == nullptr) return;
  const rules::Field& field = leaf_rule->right;
  const string_table::StringTable& table = *context.strings;
  const bool block = std::holds_alternative<p::Block>(entry.value);
  // A parameter reference stands for the value a call gives, which is judged nowhere here.
  const auto generic = [&] {
    // The fit is tested first, so the search for a parameter reference runs only for values about
    // to be reported.
    if (!leaf::value_matches_field(field, entry.value, table, *context.rules) &&
        !common::value_holds_parameter_reference(entry.value, table))
      leaf::check_field_value(context, entry, field, out);
  };
  // Handled ahead of the dispatch because this value kind needs the block's children walked, which
  // value_matches_field cannot do. A value that is not a block is accepted as it stands.
  if (const auto* v = std::get_if<rules::ValueField>(&field); v && std::holds_alternative<rules::vt::MathExpr>(v->value)) {
    if (!block) return;
    std::optional<game::ScopeSnapshot> saved;
    // The nested walk works on the caller's scope stack, so its state is saved here and put back
    // afterwards; otherwise scope changes made inside the expression would carry over to the
    // entries that follow.
    if (scope != nullptr) saved = game::scope_engine::snapshot(*scope);
    children::check_cardinality(context, context.file->block(entry.value), common::math_expr_rules(), scope,
                                entry.start.line, entry.start.column, out);
    if (scope != nullptr) game::scope_engine::restore(*scope, std::move(*saved));
    return;
  }
  std::visit(
      [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, rules::TypeField>) {
          common::with_value_text(entry.value, table, [&](std::string_view text) {
            // The reference check replaces the generic one for type fields, so a wrong value is
            // not also reported as QZ240 from here.
            leaf::check_reference(context, f.type, entry, text, out);
            return 0;
          });
        } else if constexpr (std::is_same_v<F, rules::ScopeField>) {
          if (context.scope_checks_on && scope != nullptr) {
            common::with_value_text_scope_target(entry.value, table, [&](std::string_view text) {
              leaf::check_scope_target(context, entry, *scope, f.scopes, text, out);
              return 0;
            });
          }
          // Runs even when scope checks are off or there is no stack, so an empty text, a boolean
          // or a block is still reported.
          generic();
        } else if constexpr (std::is_same_v<F, rules::LocalisationField>) {
          if (!block) {
            // Passed along separately because the checker is handed the text and not the value it
            // came from.
            const bool quoted = std::holds_alternative<p::Quoted>(entry.value);
            common::with_value_text(entry.value, table, [&](std::string_view text) {
              leaf::check_localisation(context, entry, text, quoted, f.synced, f.is_inline, scope, out);
              return 0;
            });
          }
        } else if constexpr (std::is_same_v<F, rules::FilepathField>) {
          // With no known paths there is nothing to compare against and any path would look
          // missing, so the check is skipped.
          if (context.type_index != nullptr && !context.type_index->known_files.known_paths.empty()) {
            common::with_value_text_filepath(entry.value, table, [&](std::string_view text) {
              leaf::check_filepath(context, *context.type_index, f.prefix, f.extension, entry, text, out);
              return 0;
            });
          }
        } else if constexpr (std::is_same_v<F, rules::VariableGetField>) {
          common::with_value_text(entry.value, table, [&](std::string_view text) {
            // No generic call follows, because value_matches_field accepts any value for this
            // field type.
            leaf::check_variable_set(context, f.name, text, entry.start, ctx::entry_end(entry), out);
            return 0;
          });
        } else if constexpr (std::is_same_v<F, rules::VariableField>) {
          // A parsed integer skips the text check and relies on the generic range test below: 150
          // with bounds 0 and 100 is reported there as QZ240.
          if (!std::holds_alternative<p::Int>(entry.value)) {
            common::with_value_text_variable(entry.value, table, [&](std::string_view text) {
              leaf::check_variable_value(context, entry, f.is_int, f.is_32bit, scope, text, out);
              return 0;
            });
          }
          // Blocks are kept out because value_matches_field refuses them for this field type and
          // would add a QZ240.
          if (!block) generic();
        } else {
          // Covers the remaining field types, among them plain value kinds, fixed texts and icons.
          // Types that accept anything, such as ScalarField, pass through without a finding.
          generic();
        }
      },
      field);
}

}  // namespace qelvok::validation::rule_core
