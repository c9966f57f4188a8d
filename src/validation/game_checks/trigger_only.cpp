#include "validation/game_checks/trigger_only.hpp"

#include <algorithm>
#include <variant>

#include "support/text.hpp"
#include "validation/game_checks/common.hpp"
#include "validation/rule_core/alias_lookup.hpp"
#include "validation/rule_core/rule_matching.hpp"

namespace qelvok::validation::per_game::trigger_only {

namespace p = parser;

namespace {

bool literal_alias(const rules::RuleSet& rules, std::string_view category, std::string_view key) {
  const auto names = rules.alias_name_index.find(category);
  if (names == rules.alias_name_index.end()) return false;
  if (names->second.contains(key)) return true;
  return support::has_ascii_upper(key) && names->second.contains(support::ascii_lower(key));
}

}  // namespace

bool TriggerOnly::tests_only(std::string_view key, bool block) const {
  if (rules_ == nullptr || key.empty() || key.find('$') != std::string_view::npos) return false;
  // The effect category's scope field takes every scope target; a scope switch acts only through
  // what its block holds, which is read in turn.
  const rules::RuleEntry* scope_field = nullptr;
  if (const auto effects = rules_->alias_categories.find("effect"); effects != rules_->alias_categories.end()) {
    const rules::AliasCategory& category = effects->second;
    if (category.has_scope_field && category.scope_field_alias < rules_->aliases.size())
      scope_field = &rules_->aliases[category.scope_field_alias].entry;
  }
  const auto effects = rule_core::alias::find_alias_rules(*rules_, index_, "effect", key, false);
  if (std::any_of(effects.begin(), effects.end(),
                  [scope_field](const rule_core::alias::AliasMatch& match) { return match.rule != scope_field; }))
    return false;
  if (literal_alias(*rules_, "trigger", key)) return true;
  // A scripted trigger's name is also a scope target of the index; called with `= yes` it may
  // act, so only a block stands for a scope switch.
  return block && rule_core::matching::is_scope_target_key(key, *rules_, index_);
}

bool TriggerOnly::only_tests(std::span<const p::ChildRef> children) const {
  for (const p::ChildRef child : children) {
    if (child.kind == p::ChildKind::Comment) continue;
    if (child.kind != p::ChildKind::Entry) return false;
    const p::Entry& entry = file_.entry(child);
    const bool block = std::holds_alternative<p::Block>(entry.value);
    if (!tests_only(common::text_of(strings_, entry.key.exact), block)) return false;
    if (block && !only_tests(file_.block(entry.value))) return false;
  }
  return true;
}

}  // namespace qelvok::validation::per_game::trigger_only
