/*
 * Applies the change of one file to the shared workspace state: it files a parsed tree, takes a
 * file's contributions out again, or keeps the inline-script registry in step. Filing passes an
 * exclusion check first, and an excluded file is sent to retraction instead. Retraction walks the
 * registries one after another, each under its own mutex, and gathers the names that vanished so
 * that their users can be validated again. Changes are signalled through atomic counters and the
 * shared set of pending usage names.
 */
#include "lsp/pipeline/file_index.hpp"

#include <mutex>
#include <shared_mutex>
#include <thread>

#include "analysis/index_update.hpp"
#include "analysis/localisation_document.hpp"
#include "analysis/names.hpp"
#include "lsp/pipeline/dependents.hpp"
#include "lsp/pipeline/index_update.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/watch/closed_dependents.hpp"
#include "lsp/watch/watched_debounce.hpp"
#include "lsp/watch/watched_files_state.hpp"
#include "lsp/watch/watched_paths.hpp"
#include "index/known_files.hpp"
#include "profiling/log.hpp"
#include "support/hash.hpp"
#include "support/text.hpp"
#include "lsp/core/state.hpp"
#include "parser/parser.hpp"
#include "validation/inline_scripts.hpp"
#include "validation/usage.hpp"

namespace qelvok::lsp {
namespace {

std::string relative_text(ServerState& state, std::string_view uri) {
  std::shared_lock lock(state.settings_mutex);
  return paths::root_relative_text(uri, state.settings.roots.root_key);
}

// Takes the pending-names mutex itself, so a caller must not hold it already. Names are stored as
// case-insensitive hashes, so two spellings that differ only in case become one entry.
void add_pending_usage_names(ServerState& state, const support::TextSet& names) {
  if (names.empty()) return;
  std::lock_guard lock(state.pending_usage_names_mutex);
  for (const auto& name : names) state.pending_usage_names.insert(validate::case_insensitive_hash(name));
}

}  // namespace

void index_parsed_file_as(ServerState& state, std::string_view uri, const parser::ParsedFile& file,
                          std::optional<std::int32_t> expected_version, std::string_view relative, bool uncounted,
                          NameKeysLock name_keys) {
  // The exclusion check comes before any indexing, so a file that has just become excluded also
  // loses what it contributed earlier.
  if (server::is_document_excluded(state, uri)) {
    validate::retract_file_contributions(state, uri, name_keys);
    return;
  }
  profiling::Span span(profiling::Level::Info, "qelvok_lsp::validate", "index_parsed_file_as", {{"uri", uri}});
  const auto entered = span.enter();
  // The lookup table joins the shared shards and registry with the overlay carried by this very
  // file, so it must be built from the same file that is indexed below.
  const string_table::StringTable strings{state.strings.shards, state.strings.registry, file.overlay};
  // No text hash is passed, so an open document is matched by its version alone. The returned
  // update is dropped, which leaves rebuilding the open-document graph to the caller, as
  // file_open_document does.
  validate::index_parsed_file(state, uri, file, strings, expected_version, std::nullopt, relative, uncounted);
}

rt::Task<bool> revalidate_open_dependents(std::shared_ptr<ServerHandle> handle, std::string uri, std::uint64_t generation,
                                          std::optional<HashSet> names, SharedSpan span) {
  auto sweep = validate::revalidate_open_dependents_with(std::move(handle), generation, std::move(uri), std::move(names),
                                                         std::move(span));
  co_return co_await std::move(sweep);
}

namespace validate {

// Each registry is handled in its own scope, so a file known to only some of them is still removed
// from those. A second call for the same file finds nothing to erase and leaves the usage and
// localisation counters alone.
TextSet retract_file_contributions(ServerState& state, std::string_view uri, NameKeysLock name_keys) {
  // The known-file set loses the path only when the file can still be read inside the workspace.
  std::optional<std::string> relative;
  if (const auto path = access::authorize_with_state_roots(state, uri)) relative = paths::workspace_relative_path(state, *path);
  TextSet dropped;
  HashSet exports;
  {
    std::unique_lock lock(state.workspace_info_mutex);
    // The fingerprint, the defined names and the exports are all read before remove_file, because
    // afterwards the record they come from is gone.
    const auto before = info::file_fingerprint(state.workspace_info, uri);
    dropped = scan::watched::defined_names(state.workspace_info, uri);
    exports = file_exports(state.workspace_info, uri);
    info::remove_file(state.workspace_info, uri);
    // The read-only lookup runs first, so the mutable type index is asked for only when there is a
    // path to remove.
    if (relative && index::type_index::contains_path_ci(state.workspace_info.type_index.get().known_files, *relative)) {
      index::type_index::remove_path(info::type_index_mut(state.workspace_info).known_files, *relative);
    }
    // The generation moves only when the removal altered the file's fingerprint; retracting a file
    // that had no record does not count as a change.
    if (info::file_fingerprint(state.workspace_info, uri) != before) {
      state.state_generation.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  // The definitions gone change what the name templates make of other files' keys (and which
  // blocks are calls); the open documents that use them are swept with the next dependents' sweep.
  if (!dropped.empty()) {
    // This runs after the block above has closed because the refresh locks workspace_info_mutex
    // itself, and that mutex cannot be taken twice by one thread.
    refresh_pending_template_references(state);
    std::lock_guard lock(state.pending_usage_names_mutex);
    state.pending_usage_names.insert(exports.begin(), exports.end());
  }
  if (name_keys == NameKeysLock::NotHeld) {
    std::unique_lock lock(state.document_name_keys_mutex);
    if (auto it = state.document_name_keys.find(uri); it != state.document_name_keys.end()) {
      state.document_name_keys.erase(it);
    }
  }
  // The script's name joins the result in lower case like the other dropped names, and its hash is
  // marked pending so that open documents using the script are swept too.
  if (auto name = remove_inline_script(state, uri)) {
    dropped.insert(support::ascii_lower(*name));
    std::lock_guard lock(state.pending_usage_names_mutex);
    state.pending_usage_names.insert(case_insensitive_hash(*name));
  }
  {
    std::unique_lock lock(state.usage_maps_mutex);
    if (auto it = state.usage_maps.find(uri); it != state.usage_maps.end()) {
      // Comparing with an empty map yields the names whose usage changes when this file's usages
      // disappear. The pending-names mutex is then taken while usage_maps_mutex is held, so code
      // that needs both must take them in that order.
      const auto changed = validation::references::changed_usage_names(it->second, validation::UsageMap());
      state.usage_maps.erase(it);
      if (!changed.empty()) {
        state.usage_change_counter.fetch_add(1, std::memory_order_acq_rel);
        add_pending_usage_names(state, changed);
      }
    }
  }
  // Each key registry moves the localisation counter only when it held the file.
  {
    // A shared lock answers the common case of a file that is not held without blocking readers.
    // Another thread may erase the entry between the two locks, so it is looked up again under the
    // exclusive lock, and the counter moves once per entry really erased.
    bool held = false;
    {
      std::shared_lock lock(state.editor_loc_keys_mutex);
      held = state.editor_loc_keys.contains(uri);
    }
    if (held) {
      std::unique_lock lock(state.editor_loc_keys_mutex);
      if (auto it = state.editor_loc_keys.find(uri); it != state.editor_loc_keys.end()) {
        state.editor_loc_keys.erase(it);
        state.localisation_change_counter.fetch_add(1, std::memory_order_acq_rel);
      }
    }
  }
  {
    // The same two-step check for the second registry. A file held by both registries moves the
    // shared localisation counter by two.
    bool held = false;
    {
      std::shared_lock lock(state.localisation_entries_mutex);
      held = state.localisation_entries.contains(uri);
    }
    if (held) {
      std::unique_lock lock(state.localisation_entries_mutex);
      if (auto it = state.localisation_entries.find(uri); it != state.localisation_entries.end()) {
        state.localisation_entries.erase(it);
        state.localisation_change_counter.fetch_add(1, std::memory_order_acq_rel);
      }
    }
  }
  state.watched_files->forget(uri);
  return dropped;
}

// When the file defined no names, the function ends after the retraction: neither the graph
// rebuild nor the queueing of dropped names happens.
void withdraw_file(const std::shared_ptr<ServerHandle>& handle, std::string_view uri) {
  ServerState& state = *handle->state;
  TextSet dropped = retract_file(state, uri);
  if (dropped.empty()) return;
  rebuild_open_document_graph(state);
  scan::watched::queue_dropped_names(handle, std::move(dropped));
}

// Works on a snapshot of text, version and tree copied under the store lock, then indexes,
// refreshes the inline script and rebuilds the graph without holding it. The names returned are
// read from the index at the end, so they reflect what is recorded then, even if an edit in
// between made the indexing step give up.
TextSet file_open_document(ServerState& state, std::string_view uri, std::optional<std::int32_t> version) {
  if (!paths::is_script_document(uri)) return {};
  SharedText text;
  SharedTree tree;
  std::int32_t at = 0;
  {
    std::lock_guard lock(state.document_store_mutex);
    const OpenDocument* doc = state.document_store.find(uri);
    if (doc == nullptr || !doc->text || (version && doc->version != *version)) return {};
    text = doc->text;
    at = doc->version;
    // An outdated tree is left out here, and the text is parsed afresh below, after the store lock
    // is released, so a long parse does not hold up edits.
    if (doc->tree_is_current()) tree = doc->tree;
  }
  if (!tree) tree = std::make_shared<const parser::ParsedFile>(parser::parse_string(*text, state.strings));
  // The version found in the snapshot is passed on even when the caller gave none, so an edit
  // arriving meanwhile is still noticed.
  index_parsed_file_as(state, uri, *tree, at, relative_text(state, uri), false);
  refresh_inline_script(state, uri, *text, at);
  rebuild_open_document_graph(state);
  std::shared_lock lock(state.workspace_info_mutex);
  return scan::watched::defined_names(state.workspace_info, uri);
}

HashSet file_exports(const info::WorkspaceInfo& info, std::string_view uri) { return analysis::file_exports(info, uri); }

std::uint64_t case_insensitive_hash(std::string_view text) { return analysis::case_insensitive_hash(text); }

std::optional<std::string> remove_inline_script(ServerState& state, std::string_view uri) {
  // The path is worked out before the registry lock is taken, so the settings lock and the
  // registry lock are not held together here.
  const std::string relative = relative_text(state, uri);
  std::unique_lock lock(state.inline_scripts_mutex);
  return validation::inline_script::unregister_script(state.inline_scripts, relative);
}

// The cheap tests on exclusion and path come first, and the text is parsed before any registry
// lock is taken. Without an expected version, the document store is not consulted at all.
std::optional<std::string> refresh_inline_script(ServerState& state, std::string_view uri, std::string_view text,
                                                 std::optional<std::int32_t> expected_version) {
  if (server::is_document_excluded(state, uri)) return std::nullopt;
  const std::string relative = relative_text(state, uri);
  if (!validation::inline_script::script_name_from_path(relative)) return std::nullopt;
  auto file = std::make_shared<const parser::ParsedFile>(parser::parse_string_without_comments(text, state.strings));
  std::unique_lock lock(state.inline_scripts_mutex);
  std::unique_lock<std::mutex> store;
  if (expected_version) {
    // The registry lock is taken before the store lock here, against the usual order: the store
    // lock is only tried, and on failure the registry lock is given up for a moment.
    store = std::unique_lock(state.document_store_mutex, std::try_to_lock);
    // Both locks must be held at once for the check below. Waiting for the store while keeping the
    // registry could deadlock with a thread that took them the other way round.
    while (!store.owns_lock()) {
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
      store = std::unique_lock(state.document_store_mutex, std::try_to_lock);
    }
    const auto* doc = state.document_store.find(uri);
    const auto hash = state.document_store.text_hashes.find(uri);
    // A matching version is not enough: a document closed and reopened may carry the same number
    // with different text, so the text hash must match too. A missing hash counts as a mismatch.
    if (doc == nullptr || doc->version != *expected_version || hash == state.document_store.text_hashes.end() ||
        hash->second != support::fnv1a64(text)) {
      return std::nullopt;
    }
  }
  // The store lock is still held here when a version was given, so no edit can slip in between the
  // check and the registration.
  auto name = validation::inline_script::register_script(state.inline_scripts, relative, std::move(file));
  if (store.owns_lock()) store.unlock();
  return name;
}

rt::Task<void> publish_after_close(jsonrpc::Client client, std::shared_ptr<ServerState> state, std::string uri,
                                   validate::DiagnosticList diagnostics, std::uint64_t text_hash) {
  // The cleared list is still published, because in the language server protocol an empty list is
  // what removes diagnostics shown earlier.
  if (!state->workspace_index_ready.load(std::memory_order_acquire)) diagnostics.clear();
  auto publish = publish_diagnostics(std::move(client), std::move(state), std::move(uri), std::move(diagnostics),
                                     std::nullopt, text_hash, true);
  co_await std::move(publish);
}

rt::Task<void> after_validation_refresh(std::shared_ptr<ServerHandle> handle, std::uint64_t generation,
                                        SharedSpan span) {
  auto refresh = after_validation_refresh_with(std::move(handle), generation, std::nullopt, std::move(span));
  co_await std::move(refresh);
}

}  // namespace validate

}  // namespace qelvok::lsp
