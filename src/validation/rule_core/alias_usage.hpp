#pragma once
// Validation of one alias usage (a child whose matched rule has an alias_name[category] left
// side): the scope command and required-scope checks of the key, then the child validated
// against every alias the key selects, keeping only the findings of the best branch. A usage
// that fans out into two or more aliases is charged to the run's alias budget; once half of
// that budget is spent, results are memoized by everything they depend on.
//
// Re-entrant: a branch's children may hold further alias usages. The scope stack and the list
// of variables set are changed only while one branch's children are validated and are put back
// before the next branch starts.
#include <string_view>

#include "game/scope_engine/engine.hpp"
#include "parser/tree.hpp"
#include "validation/entry.hpp"

namespace qelvok::validation::rule_core {

// Validates the usage and appends its findings to `out`.
void validate_alias_usage(ValidationContext& context, std::string_view category, std::string_view key,
                          const parser::Entry& entry, game::ScopeStack* scope, Diagnostics& out);

namespace alias {

// The usage's findings without the memo.
void check_alias_scope(ValidationContext& context, std::string_view category, std::string_view key,
                       const parser::Entry& entry, game::ScopeStack* scope, Diagnostics& out);

}  // namespace alias
}  // namespace qelvok::validation::rule_core
