#pragma once
// What a rules-guided walk over one open document needs, taken for the colour and link requests:
// the settings copied under their lock, the rules under theirs, and a lease that holds the
// workspace-info and inline-script read locks (in that order) with the validation inputs that
// borrow what they guard.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "parser/tree.hpp"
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
  std::shared_ptr<const validation::NameSet> names;
  std::shared_ptr<const game::ScopeRegistry> scopes;
};
WalkRules walk_rules(ServerState& state);

// Validation inputs without localisation, valid while the lease lives.
struct WalkLease {
  std::shared_lock<std::shared_mutex> info;
  std::shared_lock<std::shared_mutex> scripts;
  validation::ValidationInputs inputs;

  WalkLease(ServerState& state, const WalkSettings& settings, const WalkRules& rules, const parser::ParsedFile& tree);
};

}  // namespace qelvok::lsp::doc_features
