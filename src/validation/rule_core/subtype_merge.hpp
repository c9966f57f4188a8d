#pragma once
// The rules one type instance is validated with: the type's root-rule body combined with what
// the subtypes the instance belongs to contribute, cached per run; and the validation of one
// instance with them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/scope_engine/engine.hpp"
#include "parser/tree.hpp"
#include "rules/model.hpp"
#include "validation/entry.hpp"

namespace qelvok::validation {

struct MergedRules {
  rules::RuleList rules;
  std::vector<std::string> matched_subtypes;  // declaration order, after only_if_not exclusion
  std::optional<std::string> push_scope;
};

MergedRules merged_rules_for_type(ValidationContext& context, const rules::TypeDefinition& type,
                                  std::span<const parser::ChildRef> children, const rules::RuleList& base,
                                  std::optional<std::string_view> key, bool full_merge);

namespace ctx {
// Validates one type instance: root scope, children check with the merged rules, and the
// type's severity option. The key is absent for a file validated as one instance.
void validate_with_subtypes(ValidationContext& context, const rules::TypeDefinition& type,
                            std::span<const parser::ChildRef> children, const rules::RuleList& base,
                            game::ScopeStack* scope, std::optional<std::string_view> key, std::uint32_t key_line,
                            std::uint16_t key_column, Diagnostics& out);
}  // namespace ctx

namespace rule_core::subtype_merge {
// A copy of the list with every subtype rule replaced by its inner rules, recursively.
rules::RuleList flatten_subtypes(const rules::RuleList& list);
}  // namespace rule_core::subtype_merge

}  // namespace qelvok::validation
