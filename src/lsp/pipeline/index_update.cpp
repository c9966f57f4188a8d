/*
 * Replaces what a file contributes to the workspace index and keeps the references and the
 * dependency graph that rest on it in step. The costly extraction runs before the exclusive
 * workspace-info lock is taken, or is picked up from the one-entry store filled ahead of time. The
 * swap itself happens under that lock, with the document store locked as well when an open
 * document's version has to be confirmed. Template references and the open-document graph are
 * refreshed afterwards, once those locks are free, because these steps take them again.
 */
#include "lsp/pipeline/index_update.hpp"

#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "file_manager/glob.hpp"
#include "lsp/pipeline/closed_name_users.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "lsp/pipeline/validation_record.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/watch/closed_dependents.hpp"
#include "profiling/log.hpp"

namespace qelvok::lsp::validate {
namespace {

bool is_ignored(ServerState& state, std::string_view relative) {
  std::shared_lock lock(state.settings_mutex);
  return file_manager::is_ignored_path(relative, state.settings.ignore_file_patterns, state.settings.ignore_directories);
}

// Only the shared pointer to the root is copied under the settings lock; the path work runs after
// it is released, and the copy keeps the root alive if the settings change.
std::string relative_path_of(ServerState& state, std::string_view uri) {
  std::shared_ptr<const std::string> root;
  {
    std::shared_lock lock(state.settings_mutex);
    root = state.settings.roots.root_key;
  }
  return paths::root_relative_text(uri, root);
}

}  // namespace

// A new entry displaces the old one even when it belongs to another document: after keeping A and
// then B, a take for A finds nothing and the extraction has to be made again.
std::optional<ExtractionAhead::Entry> keep_extraction_ahead(ExtractionAhead& ahead, std::string uri, SharedTree tree,
                                                            std::string relative, analysis::FileCollection collection) {
  std::lock_guard lock(ahead.mutex);
  return std::exchange(ahead.entry,
                       ExtractionAhead::Entry{std::move(uri), std::move(tree), std::move(relative), std::move(collection)});
}

std::optional<analysis::FileCollection> take_extraction_ahead(ExtractionAhead& ahead, std::string_view uri,
                                                              const parser::ParsedFile& tree,
                                                              std::string_view relative) {
  std::optional<ExtractionAhead::Entry> taken;
  {
    std::lock_guard lock(ahead.mutex);
    // The tree is compared by address, so a second parse of the same text does not match. The
    // entry owns its tree, so that address cannot be reused by another tree while the entry
    // exists. A mismatch leaves the entry in place for a later take.
    if (!ahead.entry || ahead.entry->tree.get() != &tree || ahead.entry->uri != uri || ahead.entry->relative != relative)
      return std::nullopt;
    // The entry is moved to a local outside the lock's scope, so its tree reference is released
    // after the mutex.
    taken = std::exchange(ahead.entry, std::nullopt);
  }
  return std::move(taken->collection);
}

void forget_extraction_ahead(ExtractionAhead& ahead, std::string_view uri) {
  // Declared before the lock on purpose of destruction order: locals are destroyed in reverse, so
  // the mutex is released first and the possibly large entry is freed after it.
  std::optional<ExtractionAhead::Entry> dropped;
  std::lock_guard lock(ahead.mutex);
  if (ahead.entry && ahead.entry->uri == uri) dropped = std::exchange(ahead.entry, std::nullopt);
}

// The shared lock covers only fetching the derived index. The extraction then runs on that shared
// snapshot without the lock, so writers are not held up by it, though the index may move on
// meanwhile.
analysis::FileCollection extract_for_index(ServerState& state, const rules::RuleSet& rules, std::string_view uri,
                                           const parser::ParsedFile& tree, std::string_view relative,
                                           const string_table::StringTable& strings) {
  std::shared_ptr<const info::DerivedIndex> derived;
  {
    std::shared_lock lock(state.workspace_info_mutex);
    derived = info::derived_index(state.workspace_info, rules);
  }
  return analysis::extract_file(std::move(derived), rules, tree, uri, relative, strings);
}

// The caller must hold workspace_info_mutex exclusively. The removal and the integration both fall
// between begin_pending and commit_pending, and the commit is reached even when nothing is
// integrated. Without rules or a collection the file simply ends up with no contributions. The
// result compares the fingerprints from before and after, so filing identical content again
// reports no change.
bool replace_contributions_locked(info::WorkspaceInfo& info, std::string_view uri, const parser::ParsedFile& tree,
                                  std::string_view relative, const rules::RuleSet* rules,
                                  const string_table::StringTable& strings,
                                  std::optional<analysis::FileCollection> collected, bool uncounted) {
  const std::uint64_t old_fingerprint = info::file_fingerprint(info, uri);
  info.type_index.make_mut().begin_pending(uri);
  info::remove_file(info, uri);
  if (collected && rules != nullptr)
    analysis::integrate_file(info, uri, tree, relative, *rules, strings, std::move(*collected), uncounted);
  info.type_index.make_mut().commit_pending();
  return info::file_fingerprint(info, uri) != old_fingerprint;
}

// With a version, the tree is filed only if the document is still open at that version, and at the
// given text hash if there is one; without a version, the store is not consulted. An ignored or
// outdated file yields an empty update.
IndexUpdate index_parsed_file(ServerState& state, std::string_view uri, const parser::ParsedFile& tree,
                              const string_table::StringTable& strings, std::optional<std::int32_t> version,
                              std::optional<std::uint64_t> text_hash, std::string_view relative, bool uncounted) {
  if (is_ignored(state, relative)) {
    retract_file(state, uri);
    return {};
  }
  std::shared_ptr<const rules::RuleSet> rules;
  {
    std::shared_lock lock(state.rules_mutex);
    rules = state.rule_set;
  }
  std::optional<analysis::FileCollection> collected;
  // Only a call with a version looks for an extraction made ahead. If none fits this exact tree,
  // URI and path, the extraction is made now, still before the exclusive lock.
  if (rules && version) collected = take_extraction_ahead(state.extraction_ahead, uri, tree, relative);
  if (rules && !collected) collected = extract_for_index(state, *rules, uri, tree, relative, strings);
  // Noted here because the collection is moved away in the replacement below.
  const bool collected_any = collected.has_value();

  IndexUpdate result;
  bool fingerprint_changed = false;
  // What an open document's file defined before this version and defines with it.
  std::optional<info::DefinedNames> defined_before;
  std::optional<info::DefinedNames> defined_after;
  {
    std::unique_lock info_lock(state.workspace_info_mutex);
    std::unique_lock<std::mutex> store_lock;
    if (version) {
      // The store lock is normally taken first; here it is only tried, and on failure the
      // workspace-info lock is given up for a moment so the two can never wait on each other.
      store_lock = std::unique_lock(state.document_store_mutex, std::try_to_lock);
      // The workspace-info lock is dropped on every failed try, so nothing read from the index
      // before this loop could be relied on after it. That is why the old exports are read further
      // down.
      while (!store_lock.owns_lock()) {
        info_lock.unlock();
        std::this_thread::yield();
        info_lock.lock();
        store_lock = std::unique_lock(state.document_store_mutex, std::try_to_lock);
      }
      const OpenDocument* doc = state.document_store.find(uri);
      bool current = doc != nullptr && doc->version == *version;
      if (current && text_hash) {
        auto hash = state.document_store.text_hashes.find(uri);
        current = hash != state.document_store.text_hashes.end() && hash->second == *text_hash;
      }
      // Leaves the index untouched: a tree parsed from version 7 is discarded if the document has
      // reached version 8, so older content cannot overwrite newer.
      if (!current) return {};
    }
    auto& info = state.workspace_info;
    std::optional<analysis::NameHashSet> old_exports;
    // The old exports and defined names must be read before the replacement, which removes the
    // file's record.
    if (version) {
      old_exports = analysis::file_exports(info, uri);
      defined_before = qelvok::info::file_defined_names(info, uri);
    }
    fingerprint_changed =
        replace_contributions_locked(info, uri, tree, relative, rules.get(), strings, std::move(collected), uncounted);
    // The defined names are all in the fingerprint: they changed only if it did.
    if (fingerprint_changed && defined_before) defined_after = qelvok::info::file_defined_names(info, uri);
    if (version && state.closed_validation_windows.load(std::memory_order_acquire) > 0) {
      // Closed files validated from now on may see what this version defines.
      if (OpenDocument* doc = state.document_store.find(uri)) doc->note_defined_names(scan::watched::defined_names(info, uri));
    }
    if (version && collected_any) result.references = analysis::references_in_file(info, uri);
    // The old and the new exports are joined, so names that vanished and names that appeared both
    // count: old {a, b} and new {b, c} give {a, b, c}, including the unchanged b.
    if (fingerprint_changed && old_exports) {
      analysis::NameHashSet changed = std::move(*old_exports);
      const auto fresh = analysis::file_exports(info, uri);
      changed.insert(fresh.begin(), fresh.end());
      std::lock_guard lens(state.code_lens_refresh_mutex);
      auto& refresh = state.code_lens_refresh;
      ++refresh.epoch;
      refresh.dirty = true;
      // The fingerprint moved but there is no exported name to narrow the refresh by, so
      // everything is marked for refreshing.
      if (changed.empty()) refresh.refresh_all = true;
      refresh.changed.insert(changed.begin(), changed.end());
    }
    // The workspace-info lock is released before the store lock.
    info_lock.unlock();
  }
  if (fingerprint_changed) state.state_generation.fetch_add(1, std::memory_order_acq_rel);
  // The second set is filled only when the first one was, so both hold a value here.
  if (defined_after) note_definition_changes(state, *defined_before, *defined_after);
  // Must come after the block above, since it locks workspace_info_mutex itself.
  result.templates_refreshed = refresh_pending_template_references(state);
  return result;
}

// Rebuilding the graph recomputes the references of the open documents, so it is done only when
// the template refresh reports true. The returned references were collected before that refresh,
// and are empty when the file was ignored, outdated or had no rules to be extracted with.
std::vector<analysis::ReferenceRecord> index_document(ServerState& state, std::string_view uri,
                                                      const parser::ParsedFile& tree,
                                                      const string_table::StringTable& strings,
                                                      std::optional<std::int32_t> version,
                                                      std::optional<std::uint64_t> text_hash) {
  const std::string relative = relative_path_of(state, uri);
  IndexUpdate update = index_parsed_file(state, uri, tree, strings, version, text_hash, relative, false);
  if (update.templates_refreshed) rebuild_open_document_graph(state);
  return std::move(update.references);
}

namespace {

// Returns an owning pointer, so the caller can go on using these rules after the lock is released,
// even if a reload replaces the set.
std::shared_ptr<const rules::RuleSet> loaded_rules(ServerState& state) {
  std::shared_lock lock(state.rules_mutex);
  return state.rule_set;
}

}  // namespace

// Answers false without touching the index while a scan runs, without rules, or when no names are
// tracked. The last test needs only a shared lock, which spares readers the exclusive one when
// there is nothing to do.
bool refresh_pending_template_references(ServerState& state) {
  if (state.scan_running.load(std::memory_order_acquire)) return false;
  const auto rules = loaded_rules(state);
  if (!rules) return false;
  {
    std::shared_lock lock(state.workspace_info_mutex);
    if (!state.workspace_info.type_index.get().has_tracked_names()) return false;
  }
  std::unique_lock lock(state.workspace_info_mutex);
  return info::refresh_template_references(state.workspace_info, *rules);
}

void rebuild_template_references(ServerState& state) {
  const auto rules = loaded_rules(state);
  {
    std::unique_lock lock(state.workspace_info_mutex);
    if (!rules) {
      // Nothing to recompute against; the batch ends all the same.
      info::end_template_deferral(state.workspace_info);
      return;
    }
    // Recomputes the references as a whole, unlike the pending refresh above, and neither checks
    // for a running scan nor for tracked names.
    info::recompute_template_references(state.workspace_info, *rules);
  }
  rebuild_open_document_graph(state);
}

// Works in three phases so that the store lock and the workspace-info lock are not held together:
// snapshot the open documents, compute their references, then store the results. Documents may
// change between the phases, so each one is checked again before its node is replaced.
void rebuild_open_document_graph(ServerState& state) {
  struct Entry {
    std::string uri;
    std::int32_t version = 0;
    SharedTree tree;
  };
  std::vector<Entry> snapshot;
  {
    std::lock_guard lock(state.document_store_mutex);
    for (const auto& [uri, doc] : state.document_store.open) {
      // A document whose tree lags behind its text is passed over, and its existing graph node
      // stays as it is.
      if (doc.tree_is_current()) snapshot.push_back(Entry{uri, doc.version, doc.tree});
    }
  }
  if (snapshot.empty()) return;
  // Each document's references are computed from its current tree against the loaded rules, so
  // the graph follows a rules reload even before the files are indexed again.
  std::shared_ptr<const rules::RuleSet> rules;
  {
    std::shared_lock lock(state.rules_mutex);
    rules = state.rule_set;
  }
  if (!rules) return;
  std::vector<std::pair<Entry, std::vector<analysis::ReferenceRecord>>> computed;
  computed.reserve(snapshot.size());
  for (auto& entry : snapshot) {
    const std::string relative = relative_path_of(state, entry.uri);
    // The lock is taken anew for each document, so a waiting writer can get in between two of
    // them.
    std::shared_lock lock(state.workspace_info_mutex);
    auto references =
        analysis::document_references(state.workspace_info, entry.uri, *entry.tree, state.strings, *rules, relative);
    computed.emplace_back(std::move(entry), std::move(references));
  }
  std::lock_guard lock(state.document_store_mutex);
  auto& store = state.document_store;
  for (auto& [entry, references] : computed) {
    const OpenDocument* doc = store.find(entry.uri);
    // References computed for an earlier version are dropped here if the document was closed or
    // edited in the meantime.
    if (doc == nullptr || doc->version != entry.version || !doc->tree_is_current()) continue;
    const std::uint64_t document = store.document_bytes(entry.uri);
    const std::uint64_t old_node = store.graph.node_bytes_of(entry.uri);
    // Sizes are read afresh in each round because admitting one node changes the totals that the
    // next document is measured against.
    const std::uint64_t structure = store.graph.structure_bytes;
    const NodeEdges edges = node_edges(references);
    const std::uint64_t node = dependency_edges_bytes(entry.uri.size(), references, edges);
    const std::uint64_t projected = store.graph.projected_graph_bytes(entry.uri, edges);
    const std::uint64_t old = document + old_node + structure;
    if (document + node > DocumentStore::MAX_DOCUMENT_BYTES) continue;
    // The first test keeps the unsigned subtraction from wrapping. The second swaps the old shares
    // for the new: with 1000 retained, document 300, old node 50 and structure 100, old is 450 and
    // 550 remain; a projected graph of 120 and a node of 60 then give 550 + 120 + 300 + 60 = 1030
    // to hold against the limit. A document that would exceed it keeps its previous node.
    if (store.retained_bytes < old || store.retained_bytes - old + projected + document + node > DocumentStore::MAX_RETAINED_BYTES) {
      continue;
    }
    lsp::state::admit_dependency_node(store, entry.uri, references, edges, store.retained_bytes - old, document);
  }
}

}  // namespace qelvok::lsp::validate
