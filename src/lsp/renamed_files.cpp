/*
 * Moves or drops what the server holds under one file URI. The two localisation-key registries can
 * follow the file to its new URI, while the other records of the old URI are removed. Each step
 * locks only what it changes, and the state generation is raised last.
 */
#include "lsp/renamed_files.hpp"

#include <mutex>
#include <shared_mutex>

#include "lsp/file_index.hpp"
#include "lsp/state.hpp"

namespace qelvok::lsp::server {
namespace {

// Moves (or drops) one registry entry; true when the registry changed.
bool rekey(TextMap<TextSet>& registry, std::string_view old_uri, std::optional<std::string_view> new_uri) {
  auto it = registry.find(old_uri);
  if (it == registry.end()) return false;
  // Taken out before the erase destroys the entry; the insertion then replaces whatever the new
  // URI held.
  TextSet keys = std::move(it->second);
  registry.erase(it);
  if (new_uri) registry.insert_or_assign(std::string(*new_uri), std::move(keys));
  return true;
}

}  // namespace

void forget_renamed_files(const ServerHandle& handle, std::string_view old_uri, std::optional<std::string_view> new_uri) {
  auto& state = *handle.state;
  // Equal URIs count as no new URI, so the entries are dropped.
  if (new_uri && *new_uri == old_uri) new_uri.reset();
  {
    // Held across both moves, with the disk registry's mutex taken inside it; code that needs both
    // must lock in this order.
    std::unique_lock editor(state.editor_loc_keys_mutex);
    rekey(state.editor_loc_keys, old_uri, new_uri);
    {
      std::unique_lock disk(state.localisation_entries_mutex);
      rekey(state.localisation_entries, old_uri, new_uri);
      state.localisation_change_counter.fetch_add(1, std::memory_order_acq_rel);
    }
    state.localisation_change_counter.fetch_add(1, std::memory_order_acq_rel);
  }
  {
    std::unique_lock lock(state.workspace_info_mutex);
    info::remove_file(state.workspace_info, old_uri);
  }
  // Only a file that was registered as an inline script queues its name's hash.
  if (auto name = validate::remove_inline_script(state, old_uri)) {
    std::lock_guard lock(state.pending_usage_names_mutex);
    state.pending_usage_names.insert(validate::case_insensitive_hash(*name));
  }
  {
    std::unique_lock lock(state.usage_maps_mutex);
    if (auto it = state.usage_maps.find(old_uri); it != state.usage_maps.end()) {
      state.usage_maps.erase(it);
      // Raised only when a usage record was really erased.
      state.usage_change_counter.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  {
    std::lock_guard lock(state.watched_changes_mutex);
    if (auto it = state.watched_changes.find(old_uri); it != state.watched_changes.end()) state.watched_changes.erase(it);
  }
  {
    std::lock_guard lock(state.last_parse.mutex);
    if (state.last_parse.entry && state.last_parse.entry->uri == old_uri) state.last_parse.entry.reset();
  }
  state.state_generation.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace qelvok::lsp::server
