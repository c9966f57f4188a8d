/*
 * Gathers what a rules query about one cursor needs and runs it as blocking work. Settings are
 * copied first, then the document's tree is awaited, then the rules are taken as shared pointers;
 * no lock is held across a suspension. The work itself holds two read locks for its whole length,
 * because it borrows parts of the state by address. A missing tree or rule set ends the request
 * early with no context.
 */
#include "lsp/navigation/scope_context.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "game/game_id.hpp"
#include "lsp/core/state.hpp"
#include "support/line_text.hpp"
#include "validation/entry.hpp"

namespace qelvok::lsp::navigation {

namespace {

template <class T>
std::shared_ptr<const T> borrowed(const T& value) {
  // Aliases an empty owner: the result points at the value but neither counts nor frees it. The
  // value must outlive the pointer, here through the locks held around its use.
  return std::shared_ptr<const T>(std::shared_ptr<const T>(), &value);
}

}  // namespace

rt::Task<std::optional<CursorContext>> scope_at_position(ServerHandle& handle, std::string uri, std::uint32_t line,
                                                         std::uint32_t character, std::string path,
                                                         CursorDocuments documents) {
  ServerState& state = *handle.state;
  std::uint8_t game = 255;
  bool scope_checks = true;
  bool variable_checks = true;
  {
    std::shared_lock lock(state.settings_mutex);
    game = static_cast<std::uint8_t>(game::parse_game_id(state.settings.language));
    scope_checks = state.settings.scope_checks;
    variable_checks = state.settings.variable_checks;
  }
  auto reading = cursor_tree(handle, std::move(uri), line, character, documents);
  auto at = co_await std::move(reading);
  if (!at) co_return std::nullopt;
  std::shared_ptr<const rules::RuleSet> rules;
  std::shared_ptr<const validation::NameSet> rule_names;
  std::shared_ptr<const game::ScopeRegistry> scopes;
  {
    // The three pointers are copied under one lock, so they describe the same moment of the state.
    std::shared_lock lock(state.rules_mutex);
    rules = state.rule_set;
    rule_names = state.expected_loc_keys;
    scopes = state.scope_registry;
  }
  if (!rules) co_return std::nullopt;
  const std::uint32_t column = at->column;
  const bool resolved = state.hover_scope_resolved.load(std::memory_order_relaxed);
  // Everything the work reads is held by value: an aborted request leaves it running to its end.
  auto work = [shared = handle.state, tree = std::move(at->tree), rules, rule_names, scopes, path = std::move(path), game,
               scope_checks, variable_checks, line, column, resolved]() -> std::optional<CursorContext> {
    ServerState& state = *shared;
    // Both locks must last until `cursor_context` returns: the type index and the inline scripts
    // below are borrowed, not copied.
    std::shared_lock info(state.workspace_info_mutex);
    std::shared_lock scripts(state.inline_scripts_mutex);
    validation::ValidationInputs inputs;
    inputs.type_index = borrowed(state.workspace_info.type_index.get());
    inputs.rule_names = rule_names;
    inputs.inline_scripts = borrowed(state.inline_scripts);
    inputs.scopes = scopes;
    inputs.rules = rules;
    // The tree's own overlay goes with the shared tables, so its tokens are looked up through the
    // strings it was parsed with.
    inputs.strings = string_table::StringTable{state.strings.shards, state.strings.registry, tree->overlay};
    inputs.game = game;
    inputs.scope_checks = scope_checks;
    inputs.variable_checks = variable_checks;
    return analysis::navigation::cursor_context(*tree, path, inputs, line, column, resolved);
  };
  auto run = rt::block_in_place(std::move(work));
  co_return co_await std::move(run);
}

}  // namespace qelvok::lsp::navigation
