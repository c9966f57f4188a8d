/*
 * Classifies a token by the rules field it matched. A rule first yields its right-hand field;
 * scope, localisation, file path and variable fields are settled from the field's kind, and what
 * remains goes through the type and enum check that `field_reference_target` also uses directly.
 * All of this runs on views, so the two functions that return a `ReferenceTarget` copy the texts
 * only at the very end, and `reference_kind` never copies them.
 */
#include "analysis/navigation/reference_target.hpp"

#include "rules/model.hpp"
#include "rules/rule_set.hpp"

namespace qelvok::analysis::navigation {
namespace {

using Kind = ReferenceTarget::Kind;

// A target whose texts are views into the rules and the token.
struct TargetView {
  // The views must not outlive the rule set and the token; `copied` is what makes a result
  // independent of them.
  Kind kind = Kind::Nothing;
  std::optional<std::string_view> first;
  std::optional<std::string_view> second;
};

TargetView target_of(Kind kind, std::string_view first, std::optional<std::string_view> second = std::nullopt) {
  return TargetView{kind, first, second};
}

ReferenceTarget copied(const TargetView& target) {
  ReferenceTarget t;
  t.kind = target.kind;
  if (target.first) t.first = std::string(*target.first);
  if (target.second) t.second = std::string(*target.second);
  return t;
}

// The first link whose prefix starts the token and which reads its data from a type. Links
// without a prefix are skipped; the search goes on past them.
std::optional<TargetView> linked_type(std::string_view token, const rules::RuleSet& rules) {
  for (const auto& link : rules.links) {
    if (!link.prefix || link.prefix->empty()) continue;
    const std::string& prefix = *link.prefix;
    if (prefix.size() > token.size() || !token.starts_with(prefix)) continue;
    for (const auto& source : link.data_source) {
      if (source.size() >= 2 && source.front() == '<' && source.back() == '>') {
        // With prefix "p:" and data source "<mill>", the token "p:north" gives type "mill" and
        // instance "north". The size check above keeps a lone "<" from being cut.
        return target_of(Kind::TypeReference, std::string_view(source).substr(1, source.size() - 2),
                    token.substr(prefix.size()));
      }
    }
  }
  return std::nullopt;
}

TargetView field_target(const rules::Field& field, std::string_view token) {
  if (const auto* type = std::get_if<rules::TypeField>(&field)) {
    if (const auto* simple = std::get_if<rules::type_ref::Simple>(&type->type)) {
      return target_of(Kind::TypeReference, simple->name, token);
    }
    // Relies on a type reference being either `Simple` or `Complex`: `std::get` throws on anything
    // else.
    const auto& complex = std::get<rules::type_ref::Complex>(type->type);
    // With prefix "a_" and suffix "_z", "a_x_z" and "x_z" both give "x", while "a_x" stays whole.
    // The suffix is tested on what the prefix leaves, so the two cuts cannot overlap.
    std::string_view rest = token.starts_with(complex.prefix) ? token.substr(complex.prefix.size()) : token;
    // Without the suffix the whole token is the name: the prefix alone is never taken off.
    const std::string_view instance =
        rest.ends_with(complex.suffix) ? rest.substr(0, rest.size() - complex.suffix.size()) : token;
    return target_of(Kind::TypeReference, complex.name, instance);
  }
  if (const auto* value = std::get_if<rules::ValueField>(&field)) {
    if (const auto* e = std::get_if<rules::vt::Enum>(&value->value)) return target_of(Kind::EnumValue, e->name, token);
  }
  return TargetView{};
}

TargetView rule_target(const rules::Rule& rule, std::string_view token, const rules::RuleSet& rules) {
  const rules::Field* field = nullptr;
  if (const auto* leaf = std::get_if<rules::LeafRule>(&rule)) field = &leaf->right;
  if (const auto* leaf_value = std::get_if<rules::LeafValueRule>(&rule)) field = &leaf_value->right;
  if (field == nullptr) return TargetView{};
  if (std::holds_alternative<rules::ScopeField>(*field)) {
    // Links come first, since a prefixed token names an instance and only the remainder is a plain
    // scope.
    if (auto target = linked_type(token, rules)) return *target;
    return target_of(Kind::Scope, token);
  }
  if (std::holds_alternative<rules::LocalisationField>(*field)) return target_of(Kind::LocalisationKey, token);
  if (std::holds_alternative<rules::FilepathField>(*field)) return target_of(Kind::FilePath, token);
  if (const auto* get = std::get_if<rules::VariableGetField>(field)) return target_of(Kind::Variable, token, get->name);
  return field_target(*field, token);
}

}  // namespace

ReferenceTarget reference_target(const rules::Rule& rule, std::string_view token, const rules::RuleSet& rules) {
  return copied(rule_target(rule, token, rules));
}

ReferenceTarget field_reference_target(const rules::Field& field, std::string_view token) {
  return copied(field_target(field, token));
}

ReferenceTarget::Kind reference_kind(const rules::Rule& rule, std::string_view token, const rules::RuleSet& rules) {
  return rule_target(rule, token, rules).kind;
}

}  // namespace qelvok::analysis::navigation
