/*
 * Spreads a change of defined localisation keys to the documents that depend on them. The
 * follow-up first checks open localisation documents again, working on copies taken out of the
 * store so that no lock is held while parsing or awaiting, then turns keys into hashed names and
 * sweeps the open scripts with them. Closed scripts go a separate way: their keys collect in a
 * pending set on the server state, which a single detached task drains. Results are tied to a
 * document version, so a document edited meanwhile is skipped.
 */
#include "lsp/pipeline/localisation_propagation.hpp"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <boost/url/parse.hpp>

#include "analysis/localisation_document.hpp"
#include "analysis/names.hpp"
#include "lsp/pipeline/document_validation.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "lsp/pipeline/localisation_validation.hpp"
#include "lsp/core/log_targets.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/watch/closed_dependents.hpp"
#include "profiling/log.hpp"
#include "support/hash.hpp"
#include "support/text.hpp"
#include "validation/inline_ignore.hpp"

namespace qelvok::lsp {
namespace {


// One open localisation document to check again, copied out of the store.
struct AffectedLocDocument {
  std::string uri;
  // Tested for null before each use of the record, since the copy takes whatever the store holds.
  SharedText text;
  std::shared_ptr<const LocalisationDocumentCache> cache;  // only when built for `version`
  std::int32_t version = 0;
};

// Copies what the check needs while the store mutex is held; the parsing, checking and publishing
// that follow run without it.
std::vector<AffectedLocDocument> affected_documents(ServerState& state, std::string_view origin,
                                                    const TextSet& changed) {
  std::vector<AffectedLocDocument> out;
  std::lock_guard lock(state.document_store_mutex);
  for (const auto& [uri, doc] : state.document_store.open) {
    if (uri == origin || !paths::is_localisation_file(uri)) continue;
    if (!analysis::loc::cache_affected(doc.localisation.get(), doc.version, changed)) continue;
    AffectedLocDocument record{uri, doc.text, nullptr, doc.version};
    // A cache of another version is left out: a document at version 7 with a cache built for 6
    // gets a null cache here, and parse_for_check parses its text again.
    if (doc.localisation && doc.localisation->version == doc.version) record.cache = doc.localisation;
    out.push_back(std::move(record));
  }
  return out;
}

std::string propagation_encoding(ServerState& state) {
  std::shared_lock lock(state.settings_mutex);
  return state.settings.position_encoding;
}

bool open_at(ServerState& state, std::string_view uri, std::int32_t version) {
  std::lock_guard lock(state.document_store_mutex);
  const OpenDocument* doc = state.document_store.find(uri);
  return doc != nullptr && doc->version == version;
}

// The document's parse: its current cache, or a fresh one offered to the store. None when the
// store no longer holds this version and text.
std::shared_ptr<const LocalisationDocumentCache> parse_for_check(ServerState& state, const AffectedLocDocument& record,
                                                                 std::string_view path) {
  if (record.cache) return record.cache;
  const std::string& text = *record.text;
  auto files = analysis::loc::parse_document(path, text);
  // Text that gives no parse result is checked as a document with no files, and that empty cache
  // is not offered to the store.
  if (!files) return analysis::loc::build_cache(record.version, text.size(), {});
  auto cache = analysis::loc::build_cache(record.version, text.size(), std::move(*files));
  std::variant<bool, DocumentStoreError> kept;
  {
    std::lock_guard lock(state.document_store_mutex);
    // Version and text hash go along so the store can tell whether the parse still belongs to the
    // document it holds.
    kept = state::retain_localisation_cache(state.document_store, record.uri, record.version,
                                            support::fnv1a64(text), cache);
  }
  // A plain false means the document has moved on, and the null result makes the caller skip it.
  // An error only costs the caching: it is logged and the fresh parse still serves this check.
  if (const auto* stored = std::get_if<bool>(&kept)) return *stored ? cache : nullptr;
  QELVOK_DEBUG(kValidateTarget, "localisation cache not retained", {"uri", record.uri},
               {"reason", error_text(std::get<DocumentStoreError>(kept))});
  return cache;
}

// Revalidates the open documents (but `origin`) that use one of the `dirty` names, inside `span`.
rt::Task<void> revalidate_dependents_of(std::shared_ptr<ServerHandle> handle, std::string origin, HashSet dirty,
                                        SharedSpan span) {
  ServerState& state = *handle->state;
  // Read once, before the sweep, so that the sweep and the refresh after it work for the same edit
  // generation.
  const std::uint64_t generation = state.edit_generation.load(std::memory_order_acquire);
  auto sweep = revalidate_open_dependents(handle, origin, generation, std::move(dirty), span);
  co_await std::move(sweep);
  auto refresh = validate::after_validation_refresh(handle, generation, std::move(span));
  co_await std::move(refresh);
}

}  // namespace

namespace validate {

rt::Task<void> revalidate_open_localisation_documents(std::shared_ptr<ServerHandle> handle, std::string origin,
                                                      TextSet changed,
                                                      std::shared_ptr<const ValidationSnapshot> snapshot,
                                                      std::shared_ptr<const support::TextSet> names) {
  ServerState& state = *handle->state;
  std::vector<AffectedLocDocument> records = affected_documents(state, origin, changed);
  // Runs on the copied records, after the store mutex has been released.
  std::erase_if(records, [&state](const AffectedLocDocument& record) {
    return server::is_document_excluded(state, record.uri);
  });
  if (records.empty()) co_return;
  const std::string encoding = propagation_encoding(state);
  for (const AffectedLocDocument& record : records) {
    if (!record.text) continue;
    const std::string path = paths::uri_to_path_string(record.uri);
    const auto cache = parse_for_check(state, record, path);
    if (!cache) continue;
    const auto lines = lines::DocumentLines::create(*record.text, encoding, support::paths::TextSource::Editor);
    DiagnosticList diagnostics = check_localisation_files(state, path, cache->files, lines, snapshot, names);
    apply_inline_ignores(diagnostics, validation::inline_ignore::parse_inline_ignores(*record.text));
    cap_diagnostics(diagnostics, lines);
    // The document may have been edited or closed since it was copied, so its version is compared
    // again before the diagnostics are handed on.
    if (!open_at(state, record.uri, record.version) || !boost::urls::parse_uri(record.uri)) continue;
    auto publish = publish_when_ready(support::fnv1a64(*record.text), record.uri, std::move(diagnostics),
                                      record.version, handle->client, handle->state);
    co_await std::move(publish);
  }
}

rt::Task<void> follow_up_localisation_keys(std::shared_ptr<ServerHandle> handle, std::string origin, TextSet keys,
                                           SharedSpan span) {
  auto follow_up = follow_up_localisation_keys(std::move(handle), std::move(origin), std::move(keys), {}, std::move(span));
  co_await std::move(follow_up);
}

rt::Task<void> follow_up_localisation_keys(std::shared_ptr<ServerHandle> handle, std::string origin, TextSet keys,
                                           std::vector<index::SharedText> retracted, SharedSpan span) {
  ServerState& state = *handle->state;
  // With no changed keys the localisation documents are left alone, but the script sweep below
  // still runs for the retracted ones.
  if (!keys.empty()) {
    auto snapshot = validation_snapshot(state);
    auto names = loc_reference_names(state);
    auto recheck = revalidate_open_localisation_documents(handle, origin, keys, std::move(snapshot), std::move(names));
    co_await std::move(recheck);
  }
  HashSet dirty;
  {
    // The rule set is read only under this lock, which ends with the block; the sweep is awaited
    // with hashes alone.
    std::shared_lock lock(state.rules_mutex);
    dirty = analysis::hash_key_set(analysis::loc::affected_names(state.rule_set.get(), keys));
    if (!retracted.empty()) {
      auto more = analysis::loc::affected_name_hashes(state.rule_set.get(), retracted);
      if (dirty.empty()) {
        dirty = std::move(more);
      } else {
        // Both sources merge into one set, so a script is swept once: names {a, b} from the keys
        // and {b, c} from the retracted ones give {a, b, c}.
        dirty.insert(more.begin(), more.end());
      }
    }
  }
  auto sweep = revalidate_dependents_of(handle, std::move(origin), std::move(dirty), std::move(span));
  co_await std::move(sweep);
}

void revalidate_closed_key_users(const std::shared_ptr<ServerHandle>& handle, const TextSet& keys) {
  if (keys.empty()) return;
  ServerState& state = *handle->state;
  {
    std::lock_guard lock(state.closed_key_users_mutex);
    // Lower-casing folds spellings that differ only in ASCII case into one pending entry.
    for (const auto& key : keys) state.closed_key_users_pending.insert(support::ascii_lower(key));
    // Keys are added before the flag is tested, under the mutex the task holds when it finds the
    // set empty and clears the flag. Keys added while the flag is set are therefore still seen by
    // the running task.
    if (state.closed_key_users_running) return;
    state.closed_key_users_running = true;
  }
  rt::spawn([handle]() -> rt::Task<void> {
    ServerState& state = *handle->state;
    for (;;) {
      TextSet names;
      {
        std::lock_guard lock(state.closed_key_users_mutex);
        // Takes the whole pending set and leaves an empty one: if x arrives and starts a search,
        // and y and z arrive during it, the next round searches for y and z together.
        names = std::exchange(state.closed_key_users_pending, TextSet());
        if (names.empty() || state.shutdown_requested()) {
          state.closed_key_users_pending.clear();
          state.closed_key_users_running = false;
          co_return;
        }
      }
      auto closed = scan::watched::revalidate_closed_key_users(handle, std::move(names));
      // A false result ends the task and also drops the keys that arrived during the search;
      // clearing the flag lets a later call start a new task.
      if (!co_await std::move(closed)) {
        std::lock_guard lock(state.closed_key_users_mutex);
        state.closed_key_users_pending.clear();
        state.closed_key_users_running = false;
        co_return;
      }
    }
  }).detach();
}

}  // namespace validate

}  // namespace qelvok::lsp
