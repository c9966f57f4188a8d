/*
 * Moves or drops what the server state holds under one file URI, one store after another, taking
 * the mutex of each map and releasing it before the next block. Along the way it gathers hashes of
 * changed names, which end in pending_usage_names, and the names the old file defined, which are
 * returned. Template references are refreshed only once the workspace info has lost the file, so
 * the order of these steps matters.
 */
#include "lsp/documents/renamed_files.hpp"

#include <mutex>
#include <shared_mutex>

#include "lsp/pipeline/file_index.hpp"
#include "lsp/pipeline/index_update.hpp"
#include "lsp/watch/closed_dependents.hpp"
#include "lsp/loc/loc_locations.hpp"
#include "lsp/loc/loc_text.hpp"
#include "lsp/watch/watched_files_state.hpp"
#include "lsp/core/state.hpp"
#include "support/text.hpp"
#include "validation/usage.hpp"

namespace qelvok::lsp::server {
namespace {

// Takes the old URI's entry out; with a new URI, drops the new URI's entry and puts the old one
// (if any) under it. Answers what was dropped: the new URI's previous value with a new URI, the
// old URI's value without one.
template <class V>
std::optional<V> move_entry(support::TextMap<V>& map, std::string_view old_uri, std::optional<std::string_view> new_uri,
                            bool* had_old = nullptr) {
  std::optional<V> moved;
  if (auto it = map.find(old_uri); it != map.end()) {
    moved = std::move(it->second);
    map.erase(it);
  }
  // With a new URI the return value tells only of that URI's former entry, so whether the old URI
  // had one is reported apart.
  if (had_old != nullptr) *had_old = moved.has_value();
  if (!new_uri) return moved;
  std::optional<V> dropped;
  // When both URIs are the same text the entry is already out of the map, so nothing is found to
  // drop and the value goes back under its key.
  if (auto it = map.find(*new_uri); it != map.end()) {
    dropped = std::move(it->second);
    map.erase(it);
  }
  if (moved) map.emplace(std::string(*new_uri), std::move(*moved));
  return dropped;
}

template <class V>
void erase_entry(std::mutex& mutex, support::TextMap<V>& map, std::string_view uri) {
  std::lock_guard lock(mutex);
  if (auto it = map.find(uri); it != map.end()) map.erase(it);
}

}  // namespace

support::TextSet forget_renamed_files(const ServerHandle& handle, std::string_view old_uri,
                                      std::optional<std::string_view> new_uri) {
  auto& state = *handle.state;
  HashSet changed;
  support::TextSet dropped;

  {
    std::unique_lock lock(state.document_name_keys_mutex);
    move_entry(state.document_name_keys, old_uri, new_uri);
  }
  {
    std::unique_lock lock(state.usage_maps_mutex);
    bool had_old = false;
    // This dropped is the displaced usage map, local to the block; it hides the set of names that
    // the function returns.
    auto dropped = move_entry(state.usage_maps, old_uri, new_uri, &had_old);
    // A plain move displaces nothing, yet the records now stand under another URI, so had_old
    // alone is enough to move the counter.
    if (had_old || dropped) state.usage_change_counter.fetch_add(1, std::memory_order_acq_rel);
    if (dropped) {
      // The empty map stands for a file with no usages left, which makes this a comparison of the
      // lost record against nothing.
      for (const auto& name : validation::references::changed_usage_names(*dropped, validation::UsageMap())) {
        changed.insert(validate::case_insensitive_hash(name));
      }
    }
  }
  {
    std::unique_lock lock(state.editor_loc_keys_mutex);
    move_entry(state.editor_loc_keys, old_uri, new_uri);
    // Unlike the usage counter, this one moves whether or not either URI had an entry.
    state.localisation_change_counter.fetch_add(1, std::memory_order_acq_rel);
  }
  {
    std::unique_lock lock(state.localisation_entries_mutex);
    move_entry(state.localisation_entries, old_uri, new_uri);
    state.localisation_change_counter.fetch_add(1, std::memory_order_acq_rel);
  }
  {
    std::unique_lock lock(state.loc_text_mutex);
    if (new_uri) {
      state.loc_text->rename_file(old_uri, *new_uri);
    } else {
      state.loc_text->remove_file(old_uri);
    }
  }
  {
    std::unique_lock lock(state.loc_locations_mutex);
    if (new_uri) {
      state.loc_locations->rename_file(old_uri, *new_uri);
    } else {
      state.loc_locations->remove_file(old_uri);
    }
  }
  {
    std::unique_lock lock(state.workspace_info_mutex);
    // The exports and defined names have to be read before remove_file takes the file out of the
    // same workspace info.
    for (auto hash : validate::file_exports(state.workspace_info, old_uri)) changed.insert(hash);
    dropped = scan::watched::defined_names(state.workspace_info, old_uri);
    info::remove_file(state.workspace_info, old_uri);
  }
  state.state_generation.fetch_add(1, std::memory_order_acq_rel);
  // The definitions gone change what the name templates make of other files' keys (and which
  // blocks are calls), as on every road that indexes or removes a file.
  if (validate::refresh_pending_template_references(state)) validate::rebuild_open_document_graph(state);
  // The script's name goes two ways: lower-cased into the returned names, and as a hash into the
  // pending ones.
  if (auto name = validate::remove_inline_script(state, old_uri)) {
    dropped.insert(support::ascii_lower(*name));
    std::lock_guard lock(state.pending_usage_names_mutex);
    state.pending_usage_names.insert(validate::case_insensitive_hash(*name));
  }
  if (!changed.empty()) {
    std::lock_guard lock(state.pending_usage_names_mutex);
    for (auto hash : changed) state.pending_usage_names.insert(hash);
  }
  state.watched_files->forget(old_uri);
  erase_entry(state.document_completion_mutex, state.document_completion, old_uri);
  {
    std::lock_guard lock(state.last_parse.mutex);
    // The cache holds a single entry that may belong to another file, so it is cleared only for
    // the old URI.
    if (state.last_parse.entry && state.last_parse.entry->uri == old_uri) state.last_parse.entry.reset();
  }
  validate::forget_extraction_ahead(state.extraction_ahead, old_uri);
  std::optional<PendingValidation> pending;
  {
    std::lock_guard lock(state.pending_validations_mutex);
    if (auto it = state.pending_validations.find(old_uri); it != state.pending_validations.end()) {
      // Moved out of the map so that the validation is stopped after the lock is released, and
      // nothing the abort sets off runs under it.
      pending = std::move(it->second);
      state.pending_validations.erase(it);
    }
  }
  if (pending) {
    // The flag is raised before the abort, so work that shares it and outlives the abort can
    // already see the cancellation.
    pending->cancelled->store(true, std::memory_order_release);
    pending->task.abort();
  }
  // Comes last, so a reader that sees the new value with an acquire load also sees the changes
  // made above.
  state.edit_generation.fetch_add(1, std::memory_order_acq_rel);
  return dropped;
}

}  // namespace qelvok::lsp::server
