/*
 * Answers whether the rules at one position read the text there as a reference to an instance of a
 * given type. The position is resolved to field rules and a key context, and each rule is turned
 * into a navigation target: from its value side when the position is on a value, else from its
 * left field. The first target of the wanted type settles the answer.
 */
#include "analysis/rename/entity_site_rules.hpp"

#include <variant>

#include "analysis/navigation/reference_target.hpp"
#include "rules/model.hpp"
#include "rules/rule_set.hpp"
#include "validation/entry.hpp"
#include "validation/file_type.hpp"
#include "validation/rules_at_pos.hpp"

namespace qelvok::analysis::rename {

namespace {

// The key field of a leaf or node rule when it names a type instance or an enum value.
const rules::Field* instance_key_field(const rules::Rule& rule) {
  const rules::Field* left = nullptr;
  if (const auto* leaf = std::get_if<rules::LeafRule>(&rule)) left = &leaf->left;
  if (const auto* node = std::get_if<rules::NodeRule>(&rule)) left = &node->left;
  // Rules that are neither a leaf nor a node have no left field to test.
  if (left == nullptr) return nullptr;
  if (std::holds_alternative<rules::TypeField>(*left)) return left;
  const auto* value = std::get_if<rules::ValueField>(left);
  return value && std::holds_alternative<rules::vt::Enum>(value->value) ? left : nullptr;
}

}  // namespace

bool rules_name_entity_type(validation::resolve::ResolvedFile& resolved, const parser::ParsedFile& tree,
                            const validation::ValidationInputs& inputs, std::uint32_t line, std::uint32_t column,
                            std::string_view type_key) {
  if (!inputs.rules) return false;
  const auto at = validation::position::rules_at_pos_resolved(resolved, tree, inputs, line, column, false);
  if (!at || !at->key_context) return false;
  const validation::KeyContext& key = *at->key_context;
  for (const auto& entry : at->field_rules) {
    navigation::ReferenceTarget target;
    if (key.on_value) {
      target = navigation::reference_target(entry.rule, key.value, *inputs.rules);
    } else if (const rules::Field* field = instance_key_field(entry.rule)) {
      target = navigation::field_reference_target(*field, key.key);
    } else {
      continue;
    }
    if (target.kind != navigation::ReferenceTarget::Kind::TypeReference || !target.first) continue;
    const std::string_view type = *target.first;
    // A type such as "building.large" is compared as "building"; without a '.', find returns npos
    // and substr keeps the whole text.
    if (type.substr(0, type.find('.')) == type_key) return true;
  }
  return false;
}

}  // namespace qelvok::analysis::rename
