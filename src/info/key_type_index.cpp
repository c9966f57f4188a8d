// The key type index: the field keys whose values (or whose blocks' values without keys) reference
// instances of a type, built once per rule set.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/shared_text.hpp"
#include "info/references.hpp"

namespace qelvok::info {

namespace {

using index::ascii_lower;

// The simple type a leaf rule's value references (`<type>`), or null.
const std::string* simple_type_of(const rules::LeafRule& leaf) {
  const auto* field = std::get_if<rules::TypeField>(&leaf.right);
  const auto* simple = field != nullptr ? std::get_if<rules::type_ref::Simple>(&field->type) : nullptr;
  return simple != nullptr ? &simple->name : nullptr;
}

// An alias whose own rule is `name = <type>` (alias[effect:run_effect] = <scripted_effect>)
// types the value of every statement keyed `name` that the alias matches: the key is filed
// without an owner, so it is ambiguous in every file and its values are typed by the rules at
// their place, as those of an alias block's children are.
void add_alias_value_keys(const rules::RuleSet& rules, KeyTypeIndex& index) {
  for (const rules::AliasDef& alias : rules.aliases) {
    const auto* leaf = std::get_if<rules::LeafRule>(&alias.entry.rule);
    const std::string* type = leaf != nullptr ? simple_type_of(*leaf) : nullptr;
    if (type == nullptr) continue;
    const std::size_t colon = alias.key.find(':');
    if (colon == std::string::npos) continue;
    // Only a literal name: templates, enums, scopes and the like name no one key.
    const std::string_view key = std::string_view(alias.key).substr(colon + 1);
    if (key.empty() || key == "scope_field" || key.find_first_of("[]<>") != std::string_view::npos) continue;
    auto& entries = index[ascii_lower(key)];
    const auto known = std::find_if(entries.begin(), entries.end(), [&](const KeyTypeEntry& entry) {
      return !entry.owner && !entry.list && entry.type.view() == *type;
    });
    if (known != entries.end()) {
      known->alias_key = true;
    } else {
      KeyTypeEntry entry{SharedText(*type), std::nullopt};
      entry.alias_key = true;
      entries.push_back(std::move(entry));
    }
  }
}

KeyTypeIndex rule_key_type_index(const rules::RuleSet& rules) {
  KeyTypeIndex index;
  // A rule set that was not built derives its keys here, as the build does.
  std::optional<support::TextMap<std::vector<rules::TypeReferenceKey>>> derived;
  if (rules.type_reference_keys.empty()) derived = rules::type_reference_keys_of(rules);
  for (const auto& [key, list] : derived ? *derived : rules.type_reference_keys) {
    auto& entries = index[key];
    for (const rules::TypeReferenceKey& ref : list) {
      KeyTypeEntry entry{SharedText(ref.type_name), std::nullopt};
      if (ref.owner) entry.owner = SharedText(*ref.owner);
      entries.push_back(std::move(entry));
    }
  }
  return index;
}

// Calls `fn(container, owner, seen)` for every root, alias and single-alias rule, with the type
// whose rules it is (none for an alias or single alias) and the seen set of that owner's lists:
// a walk of the rules below reads each list once per owner.
template <class Fn>
void for_each_container(const rules::RuleSet& rules, Fn&& fn) {
  support::TextMap<rules::RuleListSeenSet> seen_by_owner;
  for (const rules::RootRule& root : rules.root_rules) {
    const bool owned = root.kind == rules::RootRuleKind::TypeRule;
    fn(root.entry, owned ? &root.key : nullptr, seen_by_owner[owned ? root.key : std::string()]);
  }
  rules::RuleListSeenSet ownerless;
  for (const rules::AliasDef& alias : rules.aliases) fn(alias.entry, nullptr, ownerless);
  for (const rules::SingleAliasDef& alias : rules.single_aliases) fn(alias.entry, nullptr, ownerless);
}

// A key whose block holds values without keys of a type (`events = { <event> }`) at any depth of
// a container's rules, or the literal name of an alias whose own rule is such a block
// (alias[effect:fire_events] = { <event> }): filed as a list entry of that type, under the type
// whose rules hold it, or without an owner for an alias or single alias.
void add_list_value_keys(const rules::RuleSet& rules, KeyTypeIndex& index) {
  const auto add_list = [&](std::string_view key, const rules::NodeRule& list, const std::string* owner) {
    for (const rules::RuleEntry& item : list.rules) {
      const auto* value = std::get_if<rules::LeafValueRule>(&item.rule);
      if (value == nullptr) continue;
      const auto* field = std::get_if<rules::TypeField>(&value->right);
      if (field == nullptr) continue;
      const auto* simple = std::get_if<rules::type_ref::Simple>(&field->type);
      if (simple == nullptr) continue;
      auto& entries = index[ascii_lower(key)];
      const auto known = std::find_if(entries.begin(), entries.end(), [&](const KeyTypeEntry& e) {
        return e.list && e.type.view() == simple->name &&
               (owner == nullptr ? !e.owner : (e.owner && e.owner->view() == *owner));
      });
      if (known != entries.end()) continue;
      KeyTypeEntry entry{SharedText(simple->name), std::nullopt, true};
      if (owner != nullptr) entry.owner = SharedText(*owner);
      entries.push_back(std::move(entry));
    }
  };
  for_each_container(rules, [&](const rules::RuleEntry& container, const std::string* owner, rules::RuleListSeenSet& seen) {
    rules::for_each_rule_below(container, seen, [&](const rules::RuleEntry& rule, bool) {
      const auto* list = std::get_if<rules::NodeRule>(&rule.rule);
      if (list == nullptr) return;
      if (const auto* key = std::get_if<rules::SpecificField>(&list->left)) add_list(key->text, *list, owner);
    });
  });
  for (const rules::AliasDef& alias : rules.aliases) {
    const auto* own = std::get_if<rules::NodeRule>(&alias.entry.rule);
    const std::size_t colon = alias.key.find(':');
    if (own == nullptr || colon == std::string::npos) continue;
    // Only a literal name: templates, enums, scopes and the like name no one key.
    const std::string_view key = std::string_view(alias.key).substr(colon + 1);
    if (key.empty() || key == "scope_field" || key.find_first_of("[]<>") != std::string_view::npos) continue;
    add_list(key, *own, nullptr);
  }
}

// Whether an alias's name (after its category) is one word: templates, enums, scopes and the
// like name no one key.
bool literal_alias_name(std::string_view name) {
  return !name.empty() && name != "scope_field" && name.find_first_of("[]<>") == std::string_view::npos;
}

// Calls `fn(type)` for the simple type of every value without key of a block's rules (`{ <event> }`).
template <class Fn>
void for_each_list_type(const rules::NodeRule& node, Fn&& fn) {
  for (const rules::RuleEntry& item : node.rules) {
    const auto* value = std::get_if<rules::LeafValueRule>(&item.rule);
    const auto* field = value != nullptr ? std::get_if<rules::TypeField>(&value->right) : nullptr;
    const auto* simple = field != nullptr ? std::get_if<rules::type_ref::Simple>(&field->type) : nullptr;
    if (simple != nullptr) fn(simple->name);
  }
}

// The values typed under keys of a pattern, at any depth of every root, alias and single-alias
// rule: a leaf rule whose key is no one word (`scalar = <t1>`, `enum[dirs] = <t1>`,
// `<t2> = <t1>`, `value_set[marks] = <t1>`) and a block rule of such a key holding values without
// keys of a type (`scalar = { <t1> }`); and the aliases whose name is a pattern and whose own rule
// is one of the two (alias[effect:enum[dirs]] = <t1>), without an owner. Which key such a rule
// types, only the rules at a statement's place tell.
void add_pattern_keys(const rules::RuleSet& rules, KeyTypeIndex& index) {
  const auto add = [&](const std::string& type, const std::string* owner, bool list) {
    const bool known = std::any_of(index.patterns.begin(), index.patterns.end(), [&](const KeyTypeEntry& e) {
      return e.list == list && e.type.view() == type &&
             (owner == nullptr ? !e.owner : (e.owner && e.owner->view() == *owner));
    });
    if (known) return;
    KeyTypeEntry entry{SharedText(type), std::nullopt, list};
    if (owner != nullptr) entry.owner = SharedText(*owner);
    index.patterns.push_back(std::move(entry));
  };
  const auto file_rule = [&](const rules::Rule& rule, const std::string* owner) {
    if (const auto* leaf = std::get_if<rules::LeafRule>(&rule)) {
      if (std::holds_alternative<rules::SpecificField>(leaf->left)) return;
      if (const std::string* type = simple_type_of(*leaf)) add(*type, owner, false);
    } else if (const auto* node = std::get_if<rules::NodeRule>(&rule)) {
      if (std::holds_alternative<rules::SpecificField>(node->left)) return;
      for_each_list_type(*node, [&](const std::string& type) { add(type, owner, true); });
    }
  };
  for_each_container(rules, [&](const rules::RuleEntry& container, const std::string* owner, rules::RuleListSeenSet& seen) {
    rules::for_each_rule_below(container, seen, [&](const rules::RuleEntry& rule, bool) { file_rule(rule.rule, owner); });
  });
  for (const rules::AliasDef& alias : rules.aliases) {
    const std::size_t colon = alias.key.find(':');
    const std::string_view name = colon == std::string::npos ? std::string_view() : std::string_view(alias.key).substr(colon + 1);
    if (name.empty() || literal_alias_name(name)) continue;
    if (const auto* leaf = std::get_if<rules::LeafRule>(&alias.entry.rule)) {
      if (const std::string* type = simple_type_of(*leaf)) add(*type, nullptr, false);
    } else if (const auto* node = std::get_if<rules::NodeRule>(&alias.entry.rule)) {
      for_each_list_type(*node, [&](const std::string& type) { add(type, nullptr, true); });
    }
  }
}

}  // namespace

KeyTypeIndex references::build_key_type_index(const rules::RuleSet& rules) {
  KeyTypeIndex index = rule_key_type_index(rules);
  add_alias_value_keys(rules, index);
  add_list_value_keys(rules, index);
  add_pattern_keys(rules, index);
  return index;
}

}  // namespace qelvok::info
