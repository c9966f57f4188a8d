#pragma once
// The inputs every completion builder receives, gathered once per request. The caller keeps the
// rule set and the caches alive and holds the workspace-info read lock while a builder runs.
#include <memory>
#include <optional>
#include <string>

#include "analysis/completion/snippets.hpp"
#include "game/scope_registry.hpp"
#include "info/workspace_info.hpp"
#include "rules/rule_set.hpp"
#include "support/text_map.hpp"
#include "validation/entry.hpp"

namespace qelvok::analysis::completion {

// The set of known modifier names (also the name set of the validation inputs).
using ModifierNames = validation::NameSet;

struct CompletionContext {
  const rules::RuleSet* rules = nullptr;
  const info::WorkspaceInfo* info = nullptr;
  std::shared_ptr<const game::ScopeRegistry> scopes;  // absent without rules
  std::string game;                                    // the game key as configured
  const ModifierNames* modifier_names = nullptr;       // absent: none
  const ModifierScopes* modifier_scopes = nullptr;     // absent: none
  support::TextSet loc_candidates;                     // localisation keys for localisation fields
  std::optional<game::ScopeId> scope;                  // the current scope at the cursor
  std::string relative_path;
  std::string typed;
};

// Enum name → its values, filtered by the call's typed text, sorted, without duplicates; one per
// builder call.
using EnumValueCache = support::TextMap<std::vector<std::string>>;

}  // namespace qelvok::analysis::completion
