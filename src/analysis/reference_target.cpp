/*
 * Works out what a token refers to, given the rule matched for it. The rule is first reduced to
 * its right-hand field, then a fixed series of field kinds is tried, from scopes and their links
 * down to types and enum values, and the first that fits decides the answer. A field that fits
 * none of them gives a default-constructed target. Calls share no state, and a target holds its
 * own copies of the strings.
 */
#include "analysis/reference_target.hpp"

#include "rules/model.hpp"
#include "rules/rule_set.hpp"

namespace qelvok::analysis::navigation::helpers {
namespace {

using Kind = ReferenceTarget::Kind;

ReferenceTarget make(Kind kind, std::string_view first, std::optional<std::string_view> second = std::nullopt) {
  ReferenceTarget t;
  t.kind = kind;
  t.first = std::string(first);
  if (second) t.second = std::string(*second);
  return t;
}

// The first link whose prefix starts the token and which reads its data from a type. Links
// without a prefix are skipped; the search goes on past them.
std::optional<ReferenceTarget> linked_type(std::string_view token, const rules::RuleSet& rules) {
  for (const auto& link : rules.links) {
    if (!link.prefix || link.prefix->empty()) continue;
    const std::string& prefix = *link.prefix;
    if (prefix.size() > token.size() || !token.starts_with(prefix)) continue;
    // A matching prefix is not enough: if none of the link's sources is written as <type>, the
    // search goes on to the next link. With prefix "p:" and source "<x>", the token "p:abc" gives
    // type "x" and name "abc".
    for (const auto& source : link.data_source) {
      if (source.size() >= 2 && source.front() == '<' && source.back() == '>') {
        return make(Kind::TypeReference, std::string_view(source).substr(1, source.size() - 2),
                    token.substr(prefix.size()));
      }
    }
  }
  return std::nullopt;
}

}  // namespace

ReferenceTarget reference_target(const rules::Rule& rule, std::string_view token, const rules::RuleSet& rules) {
  // Only a right side is read, so a leaf's left field plays no part; rules of other kinds leave
  // the pointer null.
  const rules::Field* field = nullptr;
  if (const auto* leaf = std::get_if<rules::LeafRule>(&rule)) field = &leaf->right;
  if (const auto* leaf_value = std::get_if<rules::LeafValueRule>(&rule)) field = &leaf_value->right;
  if (field == nullptr) return ReferenceTarget{};
  if (std::holds_alternative<rules::ScopeField>(*field)) {
    // Links must be tried first, because the scope answer below takes whatever token is left.
    if (auto target = linked_type(token, rules)) return *target;
    return make(Kind::Scope, token);
  }
  if (std::holds_alternative<rules::LocalisationField>(*field)) return make(Kind::LocalisationKey, token);
  if (std::holds_alternative<rules::FilepathField>(*field)) return make(Kind::FilePath, token);
  if (const auto* get = std::get_if<rules::VariableGetField>(field)) return make(Kind::Variable, token, get->name);
  return field_reference_target(*field, token);
}

ReferenceTarget field_reference_target(const rules::Field& field, std::string_view token) {
  if (const auto* type = std::get_if<rules::TypeField>(&field)) {
    if (const auto* simple = std::get_if<rules::type_ref::Simple>(&type->type)) {
      return make(Kind::TypeReference, simple->name, token);
    }
    const auto& complex = std::get<rules::type_ref::Complex>(type->type);
    // With prefix "a_" and suffix "_b", both "a_x_b" and "x_b" give "x", while "a_x" stays whole.
    std::string_view rest = token.starts_with(complex.prefix) ? token.substr(complex.prefix.size()) : token;
    // Without the suffix the whole token is the name: the prefix alone is never taken off.
    const std::string_view instance =
        rest.ends_with(complex.suffix) ? rest.substr(0, rest.size() - complex.suffix.size()) : token;
    return make(Kind::TypeReference, complex.name, instance);
  }
  if (const auto* value = std::get_if<rules::ValueField>(&field)) {
    if (const auto* e = std::get_if<rules::vt::Enum>(&value->value)) return make(Kind::EnumValue, e->name, token);
  }
  return ReferenceTarget{};
}

}  // namespace qelvok::analysis::navigation::helpers
