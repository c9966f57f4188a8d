#include "lsp/pipeline/closed_name_users.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "index/shared_text.hpp"
#include "info/workspace_info.hpp"
#include "lsp/core/log_targets.hpp"
#include "lsp/core/state.hpp"
#include "lsp/watch/closed_dependents.hpp"
#include "lsp/watch/watched_debounce.hpp"
#include "profiling/log.hpp"
#include "rules/rule_set.hpp"
#include "runtime/runtime.hpp"
#include "support/text.hpp"

namespace qelvok::lsp::validate {
namespace {

// The names one set holds and the other does not, added to `out`.
void add_difference(const support::TextSet& a, const support::TextSet& b, support::TextSet& out) {
  for (const auto& name : a) {
    if (!b.contains(name)) out.insert(name);
  }
  for (const auto& name : b) {
    if (!a.contains(name)) out.insert(name);
  }
}

void add_user_file(const index::SharedText& file, support::TextSet& files) {
  if (!files.contains(file.view())) files.insert(file.str());
}

void add_sites_of(const info::ReferenceMap& map, std::string_view name, support::TextSet& files) {
  for (const auto& [type, names] : map.by_type) {
    const auto entry = names.find(name);
    if (entry == names.end()) continue;
    for (const info::ReferenceSite& site : entry->second.sites) add_user_file(site.file, files);
  }
}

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
  return recorded_name_users(state.workspace_info, derived.get(), names);
}

}  // namespace

DefinedNames file_defined_names(const info::WorkspaceInfo& info, std::string_view uri) {
  DefinedNames out;
  const auto it = info.files.find(uri);
  if (it == info.files.end()) return out;
  const info::FileInfo& record = it->second;
  for (const auto& name : record.instance_names) out.instances.insert(support::ascii_lower(name));
  for (const auto& [kind, items] : record.variables)
    for (const auto& item : items) out.variables.insert(support::ascii_lower(item.name));
  return out;
}

void note_definition_changes(ServerState& state, const DefinedNames& before, const DefinedNames& after) {
  if (before == after) return;
  // Before the workspace is indexed the scan validates every closed file against what the open
  // documents define.
  if (!state.workspace_index_ready.load(std::memory_order_acquire)) return;
  support::TextSet instances;
  support::TextSet variables;
  add_difference(before.instances, after.instances, instances);
  add_difference(before.variables, after.variables, variables);
  std::lock_guard lock(state.closed_name_users_mutex);
  for (auto& name : instances) state.closed_name_users_noted.insert(std::move(name));
  for (auto& name : variables) state.closed_variable_names_noted.insert(std::move(name));
}

std::vector<std::string> recorded_name_users(const info::WorkspaceInfo& info, const info::DerivedIndex* derived,
                                             const support::TextSet& names) {
  support::TextSet files;
  // The distinct types the name templates make keys of: a key made of a name is filed under one.
  std::vector<std::string_view> template_types;
  if (derived != nullptr) {
    for (const info::NameTemplate& tmpl : derived->name_templates) {
      if (std::find(template_types.begin(), template_types.end(), tmpl.type_name) == template_types.end())
        template_types.push_back(tmpl.type_name);
    }
  }
  for (const auto& name : names) {
    add_sites_of(info.references, name, files);
    add_sites_of(info.template_references, name, files);
    for (const std::string_view type : template_types) {
      const info::TemplateKey key(type, name);
      if (const auto* candidates = info.template_candidates.find(key)) {
        for (const info::TemplateCandidate& candidate : *candidates) add_user_file(candidate.file, files);
      }
      const auto id = info.guard_names.find(info::TemplateKeyView{type, name, key.hash});
      if (!id) continue;
      for (const auto& file : info.guard_names.files[*id]) add_user_file(file, files);
    }
  }
  std::vector<std::string> out(files.begin(), files.end());
  std::sort(out.begin(), out.end());
  return out;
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
