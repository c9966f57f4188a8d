/*
 * Prepares the state that rule-based walks read. Settings and rules are copied out under short
 * locks, while the type index and inline scripts are borrowed in place and need their locks for
 * the whole walk. WalkLease bundles those locks with the inputs; other callers lock first and then
 * use feature_inputs.
 */
#include "lsp/doc_features/rule_walk.hpp"

#include <utility>

#include "game/game_id.hpp"
#include "lsp/core/state.hpp"

namespace qelvok::lsp::doc_features {

namespace {

// A pointer that shares nothing: valid only while the lock guarding the pointee is held.
template <class T>
std::shared_ptr<const T> borrowed(const T& value) {
  // The aliasing constructor with an empty owner stores the address without a reference count, so
  // nothing is ever deleted through it.
  return std::shared_ptr<const T>(std::shared_ptr<const T>(), &value);
}

}  // namespace

WalkSettings walk_settings(ServerState& state) {
  std::shared_lock lock(state.settings_mutex);
  const auto& settings = state.settings;
  return WalkSettings{static_cast<std::uint8_t>(game::parse_game_id(settings.language)), settings.position_encoding,
                      settings.roots.root_key, settings.scope_checks, settings.variable_checks};
}

WalkRules walk_rules(ServerState& state) {
  // One lock covers all three copies, so they belong to the same moment.
  std::shared_lock lock(state.rules_mutex);
  return WalkRules{state.rule_set, state.modifier_names, state.scope_registry};
}

// The caller must hold the workspace info and inline script locks for as long as the result is
// used.
validation::ValidationInputs feature_inputs(ServerState& state, const WalkRules& rules, string_table::StringTable strings,
                                            std::uint8_t game, bool scope_checks, bool variable_checks) {
  validation::ValidationInputs inputs;
  inputs.type_index = borrowed(state.workspace_info.type_index.get());
  inputs.rule_names = rules.names;
  inputs.inline_scripts = borrowed(state.inline_scripts);
  inputs.scopes = rules.scopes;
  inputs.rules = rules.rules;
  inputs.strings = std::move(strings);
  inputs.game = game;
  inputs.scope_checks = scope_checks;
  inputs.variable_checks = variable_checks;
  return inputs;
}

// Members initialise in declaration order, so both locks must be declared ahead of the inputs that
// borrow what they guard.
WalkLease::WalkLease(ServerState& state, const WalkSettings& settings, const WalkRules& rules,
                     const parser::ParsedFile& tree)
    : info(state.workspace_info_mutex),
      scripts(state.inline_scripts_mutex),
      inputs(feature_inputs(state, rules,
                            string_table::StringTable{state.strings.shards, state.strings.registry, tree.overlay},
                            settings.game, settings.scope_checks, settings.variable_checks)) {}

}  // namespace qelvok::lsp::doc_features
