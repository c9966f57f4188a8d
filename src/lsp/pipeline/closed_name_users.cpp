#include "lsp/pipeline/closed_name_users.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "info/name_users.hpp"
#include "info/workspace_info.hpp"
#include "lsp/core/log_targets.hpp"
#include "lsp/core/state.hpp"
#include "lsp/watch/closed_dependents.hpp"
#include "lsp/watch/watched_debounce.hpp"
#include "profiling/log.hpp"
#include "rules/rule_set.hpp"
#include "runtime/runtime.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp::validate {
namespace {

// The users of the names the task was handed: read under the workspace-info lock, with the rules
// the derived index is made of read before it.
std::vector<std::string> users_of(ServerState& state, const support::TextSet& names) {
  std::shared_ptr<const rules::RuleSet> rules;
  {
    std::shared_lock lock(state.rules_mutex);
    rules = state.rule_set;
  }
  std::shared_lock lock(state.workspace_info_mutex);
  std::shared_ptr<const info::DerivedIndex> derived;
  if (rules) derived = info::derived_index(state.workspace_info, *rules);
  return info::recorded_name_users(state.workspace_info, derived.get(), names);
}

}  // namespace

void note_definition_changes(ServerState& state, const info::DefinedNames& before, const info::DefinedNames& after) {
  if (before == after) return;
  // Before the workspace is indexed the scan validates every closed file against what the open
  // documents define.
  if (!state.workspace_index_ready.load(std::memory_order_acquire)) return;
  info::DefinedNames changed = info::changed_definitions(before, after);
  std::lock_guard lock(state.closed_name_users_mutex);
  for (auto& name : changed.instances) state.closed_name_users_noted.insert(std::move(name));
  for (auto& name : changed.variables) state.closed_variable_names_noted.insert(std::move(name));
}

void revalidate_noted_name_users(const std::shared_ptr<ServerHandle>& handle) {
  ServerState& state = *handle->state;
  support::TextSet variables;
  bool start = false;
  {
    std::lock_guard lock(state.closed_name_users_mutex);
    variables = std::exchange(state.closed_variable_names_noted, support::TextSet());
    for (auto& name : state.closed_name_users_noted) state.closed_name_users_pending.insert(name);
    state.closed_name_users_noted.clear();
    if (!state.closed_name_users_pending.empty() && !state.closed_name_users_running) {
      state.closed_name_users_running = true;
      start = true;
    }
  }
  // No record lists a variable's readers: the next watched batch searches the closed files for them.
  if (!variables.empty()) scan::watched::queue_dropped_names(handle, std::move(variables));
  if (!start) return;
  // Spawned after the lock is let go: a task spawned from a worker runs inline up to its first
  // suspension, and the task takes that lock first.
  rt::spawn([handle]() -> rt::Task<void> {
    ServerState& state = *handle->state;
    for (;;) {
      support::TextSet names;
      {
        std::lock_guard lock(state.closed_name_users_mutex);
        names = std::exchange(state.closed_name_users_pending, support::TextSet());
        if (names.empty() || state.shutdown_requested()) {
          state.closed_name_users_pending.clear();
          state.closed_name_users_running = false;
          co_return;
        }
      }
      bool went_on = true;
      try {
        std::vector<std::string> users = users_of(state, names);
        QELVOK_DEBUG(kValidateTarget, "revalidating closed users of changed definitions", {"names", names.size()},
                     {"users", users.size()});
        auto closed = scan::watched::revalidate_closed_files(handle, std::move(users));
        went_on = co_await std::move(closed);
      } catch (const std::exception& error) {
        QELVOK_WARN(kValidateTarget,
                    std::string("revalidating the closed users of changed definitions failed: ") + error.what());
      }
      if (!went_on) {
        std::lock_guard lock(state.closed_name_users_mutex);
        state.closed_name_users_pending.clear();
        state.closed_name_users_running = false;
        co_return;
      }
    }
  }).detach();
}

}  // namespace qelvok::lsp::validate
