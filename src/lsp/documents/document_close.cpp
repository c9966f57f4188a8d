#include "lsp/documents/document_close.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include "file_manager/scan_settings.hpp"
#include "lsp/access/access.hpp"
#include "lsp/core/client_refresh.hpp"
#include "lsp/documents/document_sync.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/pipeline/closed_lists.hpp"
#include "lsp/pipeline/document_validation.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "lsp/pipeline/index_update.hpp"
#include "lsp/pipeline/localisation_propagation.hpp"
#include "lsp/pipeline/localisation_validation.hpp"
#include "lsp/pipeline/loc_key_presence.hpp"
#include "lsp/core/log_targets.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/protocol/bind.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/scan/utf16_files.hpp"
#include "lsp/watch/closed_dependents.hpp"
#include "lsp/watch/watched_debounce.hpp"
#include "lsp/core/span_scope.hpp"
#include "lsp/pipeline/validate.hpp"
#include "lsp/doc_features/semantic_token_cache.hpp"
#include "parser/parser.hpp"
#include "profiling/log.hpp"
#include "profiling/profiling.hpp"
#include "support/hash.hpp"
#include "validation/inline_ignore.hpp"
#include "validation/usage.hpp"

namespace qelvok::lsp {

namespace json = boost::json;
using HandlePtr = std::shared_ptr<ServerHandle>;

namespace {


// What the blocking read of a script document found on disk.
struct ScriptRead {
  std::shared_ptr<const parser::ParsedFile> file;
  SharedText text;
  // The disk text differs from the closed document's text.
  bool differs = false;
};

bool open_again(ServerState& state, std::string_view uri) {
  std::lock_guard lock(state.document_store_mutex);
  return state.document_store.find(uri) != nullptr;
}

bool workspace_wide_diagnostics(ServerState& state) {
  std::shared_lock lock(state.settings_mutex);
  return state.settings.workspace_wide_diagnostics;
}

std::string position_encoding(ServerState& state) {
  std::shared_lock lock(state.settings_mutex);
  return state.settings.position_encoding;
}

access::SharedRoots current_read_roots(ServerState& state) {
  std::shared_lock lock(state.settings_mutex);
  return state.settings.roots.read_roots;
}

void drop_per_document_caches(ServerState& state, std::string_view uri) {
  {
    std::lock_guard lock(state.document_completion_mutex);
    if (auto it = state.document_completion.find(uri); it != state.document_completion.end()) {
      state.document_completion.erase(it);
    }
  }
  validate::forget_extraction_ahead(state.extraction_ahead, uri);
  std::lock_guard lock(state.last_parse.mutex);
  if (state.last_parse.entry && state.last_parse.entry->uri == uri) state.last_parse.entry.reset();
}

// The localisation document's text on disk and what it defines; none when it cannot be
// authorised or read.
rt::Task<std::optional<std::pair<SharedText, validate::DiskLocalisationKeys>>> read_localisation(ServerState& state,
                                                                                                std::string uri,
                                                                                                SharedSpan span) {
  auto roots = current_read_roots(state);
  std::optional<std::string> text;
  try {
    auto read = server::spawn_authorized_read(uri, std::move(roots), span);
    auto joined = co_await read.join();
    if (joined.ok()) text = std::move(joined.value());
  } catch (const std::exception&) {
    text.reset();
  }
  if (!text) co_return std::nullopt;
  auto shared = std::make_shared<const std::string>(std::move(*text));
  const std::string path = paths::uri_to_path_string(uri);
  validate::DiskLocalisationKeys keys;
  try {
    auto parse = rt::block_in_place(
        entered_in(span, [&state, shared, path]() { return validate::disk_localisation_keys(state, path, *shared); }));
    keys = co_await std::move(parse);
  } catch (const std::exception&) {
    keys = validate::DiskLocalisationKeys();
  }
  co_return std::make_pair(std::move(shared), std::move(keys));
}

// Why a closed script document's disk file is left unread, as the scan leaves it.
enum class LeftUnread : std::uint8_t { No, OverCap, Utf16 };

// Authorises, reads and parses a script document's disk file as one piece of blocking work, read
// as the scan and the watched refresh read it. A file over the scan's size cap, or one that holds
// UTF-16 text, counts as unread: the scan reads no such file, so once closed it contributes
// nothing, as at start; `unread` tells the caller which.
rt::Task<std::optional<ScriptRead>> read_script(ServerState& state, std::string uri, SharedText closed_text,
                                                SharedSpan span, LeftUnread& unread) {
  auto roots = current_read_roots(state);
  auto strings = state.strings;
  auto why = std::make_shared<LeftUnread>(LeftUnread::No);
  auto work = [uri = std::move(uri), roots = std::move(roots), strings = std::move(strings),
               closed_text = std::move(closed_text), why]() -> std::optional<ScriptRead> {
    if (!roots) return std::nullopt;
    const auto path = access::authorize_read(uri, *roots);
    if (!path) return std::nullopt;
    auto read = access::read_capped(*path, file_manager::kMaxListedScriptBytes);
    if (read.kind == access::CappedRead::Kind::OverCap) *why = LeftUnread::OverCap;
    if (read.kind != access::CappedRead::Kind::Text) return std::nullopt;
    if (read.utf16) {
      *why = LeftUnread::Utf16;
      return std::nullopt;
    }
    ScriptRead out;
    out.text = std::make_shared<const std::string>(std::move(read.text));
    out.file = std::make_shared<const parser::ParsedFile>(parser::parse_string(*out.text, strings));
    out.differs = !closed_text || *closed_text != *out.text;
    return out;
  };
  std::optional<ScriptRead> result;
  try {
    auto task = rt::spawn_blocking(entered_in(std::move(span), std::move(work)));
    result = co_await std::move(task);
  } catch (const std::exception&) {
    result.reset();
  }
  unread = result ? LeftUnread::No : *why;
  co_return result;
}

void add_pending_usage_name(ServerState& state, std::string_view name) {
  std::lock_guard lock(state.pending_usage_names_mutex);
  state.pending_usage_names.insert(validate::case_insensitive_hash(name));
}

// The file's contributions are removed from the indexes: it is gone, unreadable, not a script,
// or excluded. The caller holds the name-key map's write lock and the store's lock.
void remove_from_indexes(ServerState& state, std::string_view uri) {
  {
    std::unique_lock lock(state.workspace_info_mutex);
    info::remove_file(state.workspace_info, uri);
  }
  state.state_generation.fetch_add(1, std::memory_order_acq_rel);
  // The definitions gone change what the name templates make of other files' keys: refreshed as
  // every indexing road refreshes them (the caller rebuilds the open-document graph after).
  validate::refresh_pending_template_references(state);
  if (auto name = validate::remove_inline_script(state, uri)) add_pending_usage_name(state, *name);
  std::unique_lock usage(state.usage_maps_mutex);
  auto it = state.usage_maps.find(uri);
  if (it == state.usage_maps.end()) return;
  const auto changed = validation::references::changed_usage_names(it->second, validation::UsageMap());
  state.usage_maps.erase(it);
  if (changed.empty()) return;
  state.usage_change_counter.fetch_add(1, std::memory_order_acq_rel);
  std::lock_guard pending(state.pending_usage_names_mutex);
  for (const auto& name : changed) state.pending_usage_names.insert(validate::case_insensitive_hash(name));
}

// Replaces the document's recorded localisation keys by its disk keys (when read); the keys
// whose definition changed.
TextSet swap_localisation_keys(ServerState& state, std::string_view uri, std::optional<TextSet> disk_keys) {
  TextSet changed;
  std::unique_lock editor(state.editor_loc_keys_mutex);
  std::optional<TextSet> editor_keys;
  if (auto it = state.editor_loc_keys.find(uri); it != state.editor_loc_keys.end()) {
    editor_keys = std::move(it->second);
    state.editor_loc_keys.erase(it);
  }
  {
    std::unique_lock disk(state.localisation_entries_mutex);
    std::optional<TextSet> recorded;
    if (auto it = state.localisation_entries.find(uri); it != state.localisation_entries.end()) {
      recorded = std::move(it->second);
      state.localisation_entries.erase(it);
    }
    TextSet old = editor_keys ? std::move(*editor_keys) : (recorded ? std::move(*recorded) : TextSet());
    if (disk_keys) {
      for (const auto& key : old) {
        if (!disk_keys->contains(key)) changed.insert(key);
      }
      for (const auto& key : *disk_keys) {
        if (!old.contains(key)) changed.insert(key);
      }
      state.localisation_entries.insert_or_assign(std::string(uri), std::move(*disk_keys));
    } else {
      changed = std::move(old);
    }
    state.localisation_change_counter.fetch_add(1, std::memory_order_acq_rel);
  }
  state.localisation_change_counter.fetch_add(1, std::memory_order_acq_rel);
  return changed;
}

// The members of one set and not the other.
template <class Set>
Set symmetric_difference(const Set& a, const Set& b) {
  Set out;
  for (const auto& member : a) {
    if (!b.contains(member)) out.insert(member);
  }
  for (const auto& member : b) {
    if (!a.contains(member)) out.insert(member);
  }
  return out;
}

// The names whose definition by the file the closed files validated while it was open, or
// before, may have seen otherwise than the state after the close: those some state defined and
// `after` does not, and those `after` defines and some state did not. `before` is what the indexes
// held for the file at the close.
TextSet names_for_closed_users(const OpenDocument& closed, const TextSet& before, const TextSet& after) {
  TextSet ever = closed.names_ever;
  ever.insert(before.begin(), before.end());
  TextSet out;
  for (const auto& name : ever) {
    if (!after.contains(name)) out.insert(name);
  }
  for (const auto& name : after) {
    const bool always = before.contains(name) && (!closed.names_noted || closed.names_always.contains(name));
    if (!always) out.insert(name);
  }
  return out;
}

rt::Task<void> publish_empty_unless_open(const HandlePtr& server, const std::string& uri) {
  return validate::publish_diagnostics(server->client, server->state, uri, validate::DiagnosticList{}, std::nullopt, std::nullopt,
                                       true);
}

// An excluded document: what it contributed is withdrawn, its caches dropped and its
// diagnostics emptied; no validation, no generation, no sweep.
rt::Task<void> close_excluded(HandlePtr server, std::string uri) {
  auto& state = *server->state;
  validate::withdraw_file(server, uri);
  {
    std::lock_guard store(state.document_store_mutex);
    if (state.document_store.find(uri) != nullptr) co_return;
    drop_per_document_caches(state, uri);
  }
  profiling::rss_sample("did_close");
  if (!open_again(state, uri)) {
    auto publish = publish_empty_unless_open(server, uri);
    co_await std::move(publish);
  }
  auto refresh = server::refresh_code_lens(*server);
  co_await std::move(refresh);
}

// GCC 12 takes the coroutine frame's own sized delete for a mismatch with its own operator new
// once this long coroutine is inlined into its frame destroyer (a false positive of
// -Wmismatched-new-delete on Asio's awaitable frames).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The close, run inside the handler's span; its pool jobs enter `span` too.
rt::Task<void> close_document(HandlePtr server, DidCloseParams params, SharedSpan span) {
  auto& state = *server->state;
  const std::string uri = canonical_document_uri(params.uri);
  state.document_notices.clear_document(uri);
  semantic::forget_document_tokens(state, uri);
  QELVOK_DEBUG(kServerTarget, "did_close", {"uri", uri});

  std::optional<OpenDocument> closed;
  {
    auto sync = co_await state.document_sync.lock();
    std::lock_guard lock(state.document_store_mutex);
    closed = state.document_store.remove_open_document(uri);
  }
  if (!closed) co_return;

  // A validation still pending for the document is stopped, and the close goes on only once it
  // has ended, so nothing of it is published after the close's own diagnostics.
  std::optional<PendingValidation> pending;
  {
    std::lock_guard lock(state.pending_validations_mutex);
    if (auto it = state.pending_validations.find(uri); it != state.pending_validations.end()) {
      pending = std::move(it->second);
      state.pending_validations.erase(it);
    }
  }
  if (pending) {
    pending->cancelled->store(true, std::memory_order_release);
    pending->task.abort();
    auto done = pending->done.recv();
    (void)co_await std::move(done);
    pending.reset();
  }
  if (open_again(state, uri)) co_return;

  if (server::is_document_excluded(state, uri)) {
    auto excluded = close_excluded(server, uri);
    co_await std::move(excluded);
    co_return;
  }

  const bool localisation = paths::is_localisation_file(uri);
  std::optional<std::pair<SharedText, validate::DiskLocalisationKeys>> disk_localisation;
  if (localisation) {
    auto read = read_localisation(state, uri, span);
    disk_localisation = co_await std::move(read);
  }

  std::uint64_t fingerprint_before = 0;
  HashSet exports_before;
  TextSet names_before;
  {
    std::shared_lock lock(state.workspace_info_mutex);
    fingerprint_before = info::file_fingerprint(state.workspace_info, uri);
    exports_before = validate::file_exports(state.workspace_info, uri);
    names_before = scan::watched::defined_names(state.workspace_info, uri);
  }

  std::optional<ScriptRead> script;
  LeftUnread unread = LeftUnread::No;
  if (paths::is_script_document(uri)) {
    auto read = read_script(state, uri, closed->text, span, unread);
    script = co_await std::move(read);
  }

  // The ignore settings may have changed since the exclusion test above: tested again here,
  // before the locks, since the test may touch the file system.
  const bool excluded_now = server::is_document_excluded(state, uri);
  SharedText root_key;
  {
    std::shared_lock lock(state.settings_mutex);
    root_key = state.settings.roots.root_key;
  }

  // The indexes reach the disk content in one critical section.
  std::uint64_t fingerprint_after = 0;
  HashSet exports_after;
  TextSet names_after;
  std::uint64_t generation = 0;
  TextSet changed_keys;
  {
    std::unique_lock name_keys(state.document_name_keys_mutex);
    std::lock_guard store(state.document_store_mutex);
    if (state.document_store.find(uri) != nullptr) co_return;
    // An excluded file is removed from the indexes here, without indexing (which would retract
    // it under the name-key lock held here).
    if (script && !excluded_now) {
      const std::string relative = paths::root_relative_text(uri, root_key);
      index_parsed_file_as(state, uri, *script->file, std::nullopt, relative, false, NameKeysLock::HeldForWriting);
      if (auto name = validate::refresh_inline_script(state, uri, *script->text, std::nullopt)) {
        add_pending_usage_name(state, *name);
      }
    } else {
      remove_from_indexes(state, uri);
    }
    {
      std::lock_guard lock(state.unread_scripts_mutex);
      if (unread == LeftUnread::OverCap && !excluded_now) {
        state.unread_scripts.insert_or_assign(uri, UnreadReason::OverCap);
      } else if (unread == LeftUnread::Utf16 && !excluded_now) {
        // Recorded before the modder is told (below), so a rename asked meanwhile searches it;
        // the modder is told about it once more.
        state.unread_scripts.insert_or_assign(uri, UnreadReason::Utf16);
        if (auto told = state.utf16_told.find(uri); told != state.utf16_told.end()) state.utf16_told.erase(told);
      } else {
        state.unread_scripts.erase(uri);
        // Read as text or gone: told of again the next time it holds UTF-16 text.
        if (auto told = state.utf16_told.find(uri); told != state.utf16_told.end()) state.utf16_told.erase(told);
      }
    }
    if (auto it = state.document_name_keys.find(uri); it != state.document_name_keys.end()) {
      state.document_name_keys.erase(it);
    }
    std::optional<TextSet> disk_keys;
    TextSet disk_lowered;
    if (disk_localisation) {
      for (const auto& key : disk_localisation->second.keys) disk_lowered.insert(validate::lowered_loc_key(key));
      disk_keys = std::move(disk_localisation->second.keys);
    }
    changed_keys = swap_localisation_keys(state, uri, std::move(disk_keys));
    if (localisation) {
      // The keys the table records for the file and its disk text no longer (or newly) defines
      // are decided too: the editor's keys may never have been recorded, when the close came
      // before the open's validation.
      const TextSet table_keys = validate::recorded_file_keys(state, uri);
      for (const auto& key : table_keys) {
        if (!disk_lowered.contains(key)) changed_keys.insert(key);
      }
      for (const auto& key : disk_lowered) {
        if (!table_keys.contains(key)) changed_keys.insert(key);
      }
      // The file's key locations are its disk text's before its keys are decided: the editor's
      // text no longer stands in for them.
      std::optional<std::vector<loc_locations::DocumentLocationRecord>> locations;
      if (disk_localisation) locations = std::move(disk_localisation->second.locations);
      validate::replace_disk_locations(state, uri, locations);
    }
    drop_per_document_caches(state, uri);
    {
      std::shared_lock lock(state.workspace_info_mutex);
      fingerprint_after = info::file_fingerprint(state.workspace_info, uri);
      exports_after = validate::file_exports(state.workspace_info, uri);
      names_after = scan::watched::defined_names(state.workspace_info, uri);
      generation = state.edit_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
    }
  }
  validate::rebuild_open_document_graph(state);
  validate::reconsider_loc_keys(state, changed_keys);
  // The names some state of the file since it was opened defined (its records at the open, which
  // the closed files were validated against, an unsaved or saved buffer) and the state after the
  // close does not (the file is gone, moved or unread), or the other way round, reach the closed
  // files that use them with the next watched batch, as on every road that retracts a file.
  scan::watched::queue_dropped_names(server, names_for_closed_users(*closed, names_before, names_after));
  if (unread == LeftUnread::Utf16 && !excluded_now && !open_again(state, uri)) {
    auto note = scan::note_utf16_files(server, {uri});
    co_await std::move(note);
  }

  auto acquire = validate::acquire_validation_permit(server->state);
  auto permit = co_await std::move(acquire);
  if (!permit) co_return;

  // With workspace-wide diagnostics on, a closed script keeps showing the findings of its disk
  // text, as the scan publishes them: that text is validated here (recording its usages too).
  // Otherwise only an edited script's disk text is validated, for its usages, and its
  // diagnostics are cleared.
  std::optional<validate::DiagnosticList> disk_findings;
  // A closed script whose disk text's findings are not published here (workspace-wide
  // diagnostics off, or the workspace not indexed yet) has no kept list that stands for it.
  if (script) validate::closed_lists_published_now(state);
  if (script && !open_again(state, uri)) {
    auto file = script->file;
    if (workspace_wide_diagnostics(state)) {
      const scan::watched::ClosedValidationWindow window(state);
      auto validate_disk = rt::block_in_place(entered_in(
          span, [server, uri, file, text = script->text, encoding = position_encoding(state)]() {
            const auto lines = lines::DocumentLines::create(*text, encoding, support::paths::TextSource::Disk);
            auto found = validate::validate_document_tree(*server->state, uri, file, lines, true).first;
            validate::apply_inline_ignores(found, validation::inline_ignore::parse_inline_ignores(*text));
            return found;
          }));
      disk_findings = co_await std::move(validate_disk);
    } else if (script->differs) {
      auto validate_disk = rt::block_in_place(
          entered_in(span, [server, uri, file]() { validate::validate_with_state(*server, uri, *file); }));
      co_await std::move(validate_disk);
    }
  }

  profiling::rss_sample("did_close");
  if (disk_findings && !open_again(state, uri)) {
    auto publish = validate::publish_after_close(server->client, server->state, uri, std::move(*disk_findings),
                                                 support::fnv1a64(*script->text));
    co_await std::move(publish);
  } else if (!open_again(state, uri)) {
    // A closed localisation file's disk text is checked and published after the empty list.
    auto publish = publish_empty_unless_open(server, uri);
    co_await std::move(publish);

    if (disk_localisation && !open_again(state, uri)) {
      SharedText text = std::move(disk_localisation->first);
      auto validation = parse_and_validate(server, uri, text, std::nullopt, ValidationReason::DidClose);
      validate::DiagnosticList diagnostics = co_await std::move(validation);
      if (!open_again(state, uri) && boost::urls::parse_uri(uri)) {
        const std::uint64_t hash = support::fnv1a64(*text);
        auto after = validate::publish_after_close(server->client, server->state, uri, std::move(diagnostics), hash);
        co_await std::move(after);
      }
    }
  }

  if (!changed_keys.empty()) {
    validate::revalidate_closed_key_users(server, changed_keys);
    auto sweep = validate::follow_up_localisation_keys(server, std::string(), std::move(changed_keys), span);
    co_await std::move(sweep);
  }

  HashSet changed_names = symmetric_difference(exports_before, exports_after);
  {
    std::lock_guard lock(state.pending_usage_names_mutex);
    for (auto h : state.pending_usage_names) changed_names.insert(h);
    state.pending_usage_names.clear();
  }
  if (fingerprint_before != fingerprint_after || !changed_names.empty()) {
    std::optional<HashSet> names;
    if (!changed_names.empty()) names = std::move(changed_names);
    auto dependents = revalidate_open_dependents(server, uri, generation, std::move(names), span);
    (void)co_await std::move(dependents);
  }

  auto refresh_after = validate::after_validation_refresh(server, generation, span);
  co_await std::move(refresh_after);
  auto lens = server::refresh_code_lens(*server);
  co_await std::move(lens);
}
#pragma GCC diagnostic pop

}  // namespace

rt::Task<void> did_close_impl(HandlePtr server, DidCloseParams params) {
  SpanScope scope(profiling::Level::Info, kServerTarget, "did_close_impl");
  auto body = close_document(std::move(server), std::move(params), scope.shared());
  co_await scope.within(std::move(body));
}

rt::Task<void> did_close_notification(HandlePtr server, json::value params) {
  auto decoded = protocol::bind_params<DidCloseParams>("textDocument/didClose", params);
  if (!decoded) co_return;
  auto body = did_close_impl(std::move(server), std::move(*decoded));
  co_await std::move(body);
}

}  // namespace qelvok::lsp
