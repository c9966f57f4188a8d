// Removal of the deleted files of a watched batch, and the dropping of script files that now hold
// UTF-16 text. Each registry is locked once for the whole list and released before the next; no
// lock is held across a publication.
#include <mutex>
#include <shared_mutex>

#include <boost/url/parse.hpp>

#include "info/workspace_info.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "lsp/pipeline/loc_key_presence.hpp"
#include "lsp/loc/loc_locations.hpp"
#include "lsp/loc/loc_text.hpp"
#include "lsp/scan/utf16_files.hpp"
#include "lsp/watch/closed_dependents.hpp"
#include "lsp/watch/deleted_folders.hpp"
#include "lsp/watch/watched_apply.hpp"
#include "lsp/watch/watched_known_files.hpp"
#include "lsp/core/state.hpp"
#include "support/text.hpp"
#include "validation/usage.hpp"

namespace qelvok::lsp::scan::watched {
namespace {

// Moves every key of the removed registry entries into `keys`; the registry's counter moves
// once, whether or not anything was removed.
void drop_registry_entries(std::shared_mutex& mutex, support::TextMap<support::TextSet>& registry,
                           const std::vector<std::string>& uris, std::atomic<std::uint64_t>& counter,
                           support::TextSet& keys) {
  std::unique_lock lock(mutex);
  for (const auto& uri : uris) {
    auto it = registry.find(uri);
    if (it == registry.end()) continue;
    for (auto& key : it->second) keys.insert(key);
    registry.erase(it);
  }
  counter.fetch_add(1, std::memory_order_acq_rel);
}

void mark_names_changed(ServerState& state, const support::TextSet& names) {
  std::lock_guard lock(state.pending_usage_names_mutex);
  for (const auto& name : names) state.pending_usage_names.insert(validate::case_insensitive_hash(name));
}

// Drops every record the server derived from the files (the known-file set, the unread record and
// the stat records aside), marks the names they defined and used changed, and clears their
// diagnostics. A document open in the editor keeps what its text defines and uses, and its
// findings, whatever became of its file, as a document opened with no file behind it has them:
// its records go when it closes.
rt::Task<void> drop_file_records(std::shared_ptr<ServerHandle> handle, std::vector<std::string> deletes,
                                 BatchEffects& effects) {
  auto& state = *handle->state;

  std::vector<std::string> closed;
  {
    std::lock_guard lock(state.document_store_mutex);
    for (const auto& uri : deletes) {
      if (state.document_store.find(uri) == nullptr) closed.push_back(uri);
    }
  }

  // The names the files defined are marked changed, so that the open documents using them are
  // revalidated even when the known-file set did not hold the files; the closed ones are found
  // by the names' texts.
  HashSet exports;
  {
    std::unique_lock lock(state.workspace_info_mutex);
    for (const auto& uri : closed) {
      for (auto hash : validate::file_exports(state.workspace_info, uri)) exports.insert(hash);
      for (auto& name : defined_names(state.workspace_info, uri)) effects.changed_names.insert(std::move(name));
      info::remove_file(state.workspace_info, uri);
    }
  }
  if (!exports.empty()) {
    std::lock_guard lock(state.pending_usage_names_mutex);
    for (auto hash : exports) state.pending_usage_names.insert(hash);
  }

  // An open document keeps the localisation keys its text defines; those its file defined on disk
  // leave with the file.
  support::TextSet keys;
  drop_registry_entries(state.editor_loc_keys_mutex, state.editor_loc_keys, closed,
                        state.localisation_change_counter, keys);
  drop_registry_entries(state.localisation_entries_mutex, state.localisation_entries, deletes,
                        state.localisation_change_counter, keys);
  // The keys the files defined when last read from disk, recorded or not, leave with them: those
  // no other source defines leave the index's picture.
  std::vector<index::SharedText> retraction_changed = validate::retract_removed_file_keys(state, deletes, keys);
  {
    std::unique_lock lock(state.loc_text_mutex);
    state.loc_text->remove_files(deletes);
  }

  support::TextSet script_names;
  for (const auto& uri : closed) {
    if (auto name = validate::remove_inline_script(state, uri)) script_names.insert(std::move(*name));
  }
  if (!script_names.empty()) mark_names_changed(state, script_names);
  for (const auto& name : script_names) effects.changed_names.insert(support::ascii_lower(name));

  support::TextSet used;
  {
    std::unique_lock lock(state.usage_maps_mutex);
    for (const auto& uri : closed) {
      auto it = state.usage_maps.find(uri);
      if (it == state.usage_maps.end()) continue;
      for (auto& name : validation::references::changed_usage_names(it->second, validation::UsageMap())) {
        used.insert(std::move(name));
      }
      state.usage_maps.erase(it);
    }
  }
  if (!used.empty()) {
    state.usage_change_counter.fetch_add(1, std::memory_order_acq_rel);
    mark_names_changed(state, used);
  }

  state.state_generation.fetch_add(1, std::memory_order_acq_rel);

  for (const auto& uri : closed) {
    if (!boost::urls::parse_uri(uri)) continue;
    auto publish = validate::publish_diagnostics(handle->client, handle->state, uri, validate::DiagnosticList{},
                                                 std::nullopt, std::nullopt, true);
    co_await std::move(publish);
  }

  for (auto& key : keys) effects.affected_loc_keys.insert(key);
  if (effects.retraction_changed.empty()) {
    effects.retraction_changed = std::move(retraction_changed);
  } else {
    for (auto& key : retraction_changed) effects.retraction_changed.push_back(std::move(key));
  }
}

}  // namespace

rt::Task<void> remove_deleted_files(std::shared_ptr<ServerHandle> handle, std::vector<std::string> deletes,
                                    BatchEffects& effects) {
  auto& state = *handle->state;

  std::vector<std::string> relative;
  for (const auto& uri : deletes) {
    if (auto path = edit_relative_path(state, uri)) relative.push_back(std::move(*path));
  }
  const bool known_changed = remove_deleted_known_files(state, relative);

  {
    std::lock_guard lock(state.unread_scripts_mutex);
    for (const auto& uri : deletes) state.unread_scripts.erase(uri);
  }
  for (const auto& uri : deletes) forget_utf16_file(state, uri);
  {
    auto& files = *state.watched_files;
    std::lock_guard lock(files.stats_mutex);
    for (const auto& uri : deletes) {
      if (auto it = files.watched_stats.find(uri); it != files.watched_stats.end()) files.watched_stats.erase(it);
    }
  }

  auto drop = drop_file_records(handle, std::move(deletes), effects);
  co_await std::move(drop);
  if (known_changed) effects.known_files_changed = true;
}

rt::Task<void> drop_utf16_files(std::shared_ptr<ServerHandle> handle, std::vector<std::string> uris,
                                BatchEffects& effects) {
  auto drop = drop_file_records(handle, uris, effects);
  co_await std::move(drop);
  // Recorded as unread before the modder is told: a rename asked meanwhile already searches them.
  auto note = note_utf16_files(handle, std::move(uris));
  co_await std::move(note);
}

}  // namespace qelvok::lsp::scan::watched
