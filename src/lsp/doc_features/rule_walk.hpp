#pragma once
// What a rules-guided walk over one open document needs: the settings copied under their lock,
// the rules under theirs, and the validation inputs that every document feature (completion,
// hover, inlay hints, semantic tokens, colours, links) builds through `feature_inputs`. The colour
// and link requests take them through a lease that holds the workspace-info and inline-script
// read locks (in that order) with the inputs that borrow what they guard.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "parser/tree.hpp"
#include "string_table/string_table.hpp"
#include "validation/entry.hpp"

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::doc_features {

struct WalkSettings {
  std::uint8_t game = 255;
  std::string encoding;
  std::shared_ptr<const std::string> root_key;
  bool scope_checks = true;
  bool variable_checks = true;
};
WalkSettings walk_settings(ServerState& state);

struct WalkRules {
  std::shared_ptr<const rules::RuleSet> rules;
  std::shared_ptr<const validation::NameSet> names;  // the modifier names, the inputs' name set
  std::shared_ptr<const game::ScopeRegistry> scopes;
};
WalkRules walk_rules(ServerState& state);

// The validation inputs of a document feature: the workspace info's type index, the rules' name
// set, no localisation view and no localisation key set, the inline-script registry, the scope
// registry, the rule set, `strings` (a view with the document's overlay), the game and the two
// check switches. The type index and the inline-script registry are borrowed: the caller holds
// the workspace-info and inline-script read locks (in that order) while it uses the inputs.
validation::ValidationInputs feature_inputs(ServerState& state, const WalkRules& rules, string_table::StringTable strings,
                                            std::uint8_t game, bool scope_checks, bool variable_checks);

// Validation inputs without localisation, valid while the lease lives.
struct WalkLease {
  std::shared_lock<std::shared_mutex> info;
  std::shared_lock<std::shared_mutex> scripts;
  validation::ValidationInputs inputs;

  WalkLease(ServerState& state, const WalkSettings& settings, const WalkRules& rules, const parser::ParsedFile& tree);
};

}  // namespace qelvok::lsp::doc_features
