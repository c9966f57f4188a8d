#include "lsp/documents/document_sync.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include "lsp/access/access.hpp"
#include "lsp/doc_features/semantic_token_cache.hpp"
#include "lsp/core/log_targets.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/documents/content_changes.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "lsp/protocol/bind.hpp"
#include "lsp/core/span_scope.hpp"
#include "lsp/core/state.hpp"
#include "lsp/watch/closed_dependents.hpp"
#include "lsp/watch/watched_debounce.hpp"
#include "profiling/log.hpp"
#include "support/hash.hpp"

namespace qelvok::lsp {

namespace json = boost::json;
using HandlePtr = std::shared_ptr<ServerHandle>;

namespace {

// A change waits this long before it is validated, so typing does not validate every keystroke.
constexpr std::uint64_t kChangeDelayMs = 250;

bool warns_user(DocumentStoreError refusal) {
  return refusal == DocumentStoreError::DocumentTooLarge || refusal == DocumentStoreError::TooManyDocuments ||
         refusal == DocumentStoreError::RetainedLimit;
}

std::string open_refusal_message(std::string_view uri, std::string_view reason) {
  return "Qelvok did not open " + std::string(uri) + ": " + std::string(reason) + ".";
}

std::string change_refusal_message(std::string_view uri, std::string_view reason) {
  return "Qelvok ignored the change to " + std::string(uri) + ": " + std::string(reason) + ".";
}

// The document as the editor opened it, with the names the indexes hold for its file noted
// after those noted while it was open already. Called under the store lock.
OpenDocument opened_with_names(ServerState& state, const std::string& uri, SharedText text, std::int32_t version) {
  OpenDocument doc = OpenDocument::opened(std::move(text), version);
  if (const OpenDocument* before = state.document_store.find(uri); before != nullptr && before->names_noted) {
    doc.names_ever = before->names_ever;
    doc.names_always = before->names_always;
    doc.names_noted = true;
  }
  std::shared_lock lock(state.workspace_info_mutex);
  doc.note_defined_names(scan::watched::defined_names(state.workspace_info, uri));
  return doc;
}

rt::Task<void> warn_oversized_uri(const HandlePtr& server) {
  return server::warn_document_once(server->client, server->state, std::string(), std::string(kOversizedUriWarning),
                                    std::string(kOversizedUriWarning));
}

// Is the document inside a workspace folder: checked against the authorised edit roots, in place
// on this worker thread (it touches the file system).
rt::Task<bool> document_in_workspace_blocking(std::shared_ptr<ServerState> state, std::string uri) {
  access::SharedRoots roots;
  {
    std::shared_lock lock(state->settings_mutex);
    roots = state->settings.roots.edit_roots;
  }
  if (!roots) co_return false;
  auto check = [roots, uri = std::move(uri)]() { return access::document_in_workspace(uri, *roots); };
  auto work = rt::block_in_place(std::move(check));
  co_return co_await std::move(work);
}

void forget_name_keys(ServerState& state, std::string_view uri) {
  std::unique_lock lock(state.document_name_keys_mutex);
  if (auto it = state.document_name_keys.find(uri); it != state.document_name_keys.end()) {
    state.document_name_keys.erase(it);
  }
}

// Whether the indexes hold the script document, or will once the workspace index is ready (nothing
// is filed without rules).
bool indexed_or_pending(ServerState& state, std::string_view uri) {
  if (!paths::is_script_document(uri) || !state.workspace_index_ready.load(std::memory_order_acquire)) return true;
  {
    std::shared_lock lock(state.rules_mutex);
    if (!state.rule_set) return true;
  }
  std::shared_lock lock(state.workspace_info_mutex);
  return state.workspace_info.files.contains(uri);
}

// An excluded document is kept but never validated: what it contributed is withdrawn and its
// diagnostics are emptied while it is still open at this version and text.
rt::Task<void> withdraw_excluded(HandlePtr server, std::string uri, std::int32_t version, std::uint64_t text_hash) {
  auto& state = *server->state;
  validate::withdraw_file(server, uri);
  forget_name_keys(state, uri);
  semantic::forget_document_tokens(state, uri);
  if (!boost::urls::parse_uri(uri)) co_return;
  auto publish = validate::publish_diagnostics(server->client, server->state, uri, validate::DiagnosticList{}, version,
                                               text_hash, false);
  co_await std::move(publish);
}

// The keys of a localisation file now come from its open text, not from the file on disk.
void forget_disk_localisation_entries(ServerState& state, std::string_view uri) {
  std::unique_lock lock(state.localisation_entries_mutex);
  if (auto it = state.localisation_entries.find(uri); it != state.localisation_entries.end()) {
    state.localisation_entries.erase(it);
  }
  state.localisation_change_counter.fetch_add(1, std::memory_order_acq_rel);
}

rt::Task<void> watch_validation_task(std::string uri, rt::JoinHandle<void> task, std::shared_ptr<ServerState> state,
                                     std::uint64_t serial, rt::OneShotSender<bool> done) {
  auto result = co_await task.join();
  task = rt::JoinHandle<void>();
  if (result.is_failure()) {
    QELVOK_ERROR(kServerTarget, "document validation task panicked", {"error", result.error().message()}, {"uri", uri});
  }
  std::optional<PendingValidation> finished;
  {
    std::lock_guard lock(state->pending_validations_mutex);
    auto it = state->pending_validations.find(uri);
    if (it != state->pending_validations.end() && it->second.serial == serial) {
      finished = std::move(it->second);
      state->pending_validations.erase(it);
    }
  }
  finished.reset();
  done.send(true);
}

}  // namespace

std::string canonical_document_uri(std::string_view uri) { return paths::normalize_uri_string(uri); }

namespace server {

rt::Task<void> warn_document_once(jsonrpc::Client client, std::shared_ptr<ServerState> state, std::string uri,
                                  std::string reason, std::string message) {
  if (!state->document_notices.insert(uri, reason)) co_return;
  json::object params;
  params["type"] = 2;
  params["message"] = std::move(message);
  auto send = client.send_notification("window/showMessage", json::value(std::move(params)));
  co_await std::move(send);
}

}  // namespace server

void schedule_validation(const ServerHandle& server, std::string uri, std::int32_t version, std::uint64_t generation,
                         ValidationReason reason, std::uint64_t delay_ms) {
  auto& state = *server.state;
  const std::uint64_t serial = state.validation_serial.fetch_add(1, std::memory_order_acq_rel);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto [start_tx, start_rx] = rt::oneshot<bool>();
  auto [done_tx, done_rx] = rt::oneshot<bool>();

  ValidationTask task{uri, server.client, server.state, cancelled, std::move(start_rx), delay_ms, generation, version,
                      reason};
  rt::JoinHandle<void> handle = rt::spawn(debounced_validate(std::move(task)));
  rt::AbortHandle abort = handle.abort_handle();
  rt::spawn(watch_validation_task(uri, std::move(handle), server.state, serial, std::move(done_tx))).detach();

  std::optional<PendingValidation> previous;
  {
    PendingValidation entry{std::move(abort), cancelled, serial, std::move(done_rx)};
    std::lock_guard lock(state.pending_validations_mutex);
    auto it = state.pending_validations.find(uri);
    if (it != state.pending_validations.end()) {
      previous = std::move(it->second);
      it->second = std::move(entry);
    } else {
      state.pending_validations.emplace(std::move(uri), std::move(entry));
    }
  }
  // Only now may the task start: its registration exists, so its watcher cannot clean up first.
  start_tx.send(true);
  if (previous) {
    previous->cancelled->store(true, std::memory_order_release);
    previous->task.abort();
    previous->done.close();
  }
}

rt::Task<void> did_open_impl(HandlePtr server, DidOpenParams params) {
  SpanScope scope(profiling::Level::Info, kServerTarget, "did_open_impl");
  auto& state = *server->state;
  std::string uri = canonical_document_uri(params.uri);
  QELVOK_DEBUG(kServerTarget, "did_open", {"uri", uri}, {"version", params.version}, {"bytes", params.text.size()});
  if (uri.size() > kMaxUriBytes) {
    QELVOK_WARN(kServerTarget, "ignoring didOpen with an oversized URI", {"bytes", uri.size()});
    co_await scope.around(warn_oversized_uri(server));
    co_return;
  }
  if (params.text.size() > kMaxDocumentTextBytes) {
    QELVOK_WARN(kServerTarget, "ignoring oversized didOpen document", {"uri", uri}, {"bytes", params.text.size()});
    const std::string reason(error_text(DocumentStoreError::DocumentTooLarge));
    auto warn = server::warn_document_once(server->client, server->state, uri, reason,
                                           open_refusal_message(uri, reason));
    co_await scope.around(std::move(warn));
    co_return;
  }
  const std::uint64_t text_hash = support::fnv1a64(params.text);
  const std::int32_t version = params.version;
  SharedText text = std::make_shared<const std::string>(std::move(params.text));

  // An excluded document schedules no work and leaves the change counter alone. Asked before the
  // store is locked: the settings lock is never taken inside it.
  const bool excluded = server::is_document_excluded(state, uri);
  std::optional<DocumentStoreError> refusal;
  std::uint64_t generation = 0;
  {
    auto sync = co_await scope.around(state.document_sync.lock());
    // A document is admitted only against the workspace roots that are current when it is
    // stored: a change of the folders during the check starts it again.
    for (;;) {
      const auto epoch = state.workspace_roots_epoch.load(std::memory_order_acquire);
      auto check = document_in_workspace_blocking(server->state, uri);
      const bool inside = co_await scope.around(std::move(check));
      if (!inside) {
        refusal = DocumentStoreError::OutsideWorkspace;
        break;
      }
      std::lock_guard lock(state.document_store_mutex);
      if (state.workspace_roots_epoch.load(std::memory_order_acquire) != epoch) continue;
      refusal = state.document_store.insert_open_document(uri, opened_with_names(state, uri, text, version), text_hash);
      // Raised with the store still locked: whoever captures the documents under this lock
      // (a rename's versions) sees the new document and the new count together.
      if (!refusal && !excluded) generation = state.edit_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
      break;
    }
  }
  if (refusal) {
    const std::string reason(error_text(*refusal));
    QELVOK_WARN(kServerTarget, "ignoring didOpen", {"uri", uri}, {"reason", reason});
    if (warns_user(*refusal)) {
      auto warn = server::warn_document_once(server->client, server->state, uri, reason,
                                             open_refusal_message(uri, reason));
      co_await scope.around(std::move(warn));
    }
    co_return;
  }

  state.document_notices.clear_document(uri);
  if (paths::is_localisation_file(uri)) forget_disk_localisation_entries(state, uri);
  if (excluded) {
    auto withdraw = withdraw_excluded(server, std::move(uri), version, text_hash);
    co_await scope.around(std::move(withdraw));
    co_return;
  }
  semantic::forget_document_tokens(state, uri);
  if (!indexed_or_pending(state, uri)) {
    // A file new to the indexes (created, or moved into the workspace, while the editor held it)
    // is filed now, and the closed files that use its names are revalidated with the next
    // watched batch, as its watched creation would have them.
    auto filing = rt::block_in_place(
        [shared = server->state, uri, version] { return validate::file_open_document(*shared, uri, version); });
    scan::watched::queue_dropped_names(server, co_await scope.around(std::move(filing)));
  }
  schedule_validation(*server, std::move(uri), version, generation, ValidationReason::DidOpen, 0);
}

rt::Task<void> did_change_impl(HandlePtr server, DidChangeParams params) {
  SpanScope scope(profiling::Level::Info, kServerTarget, "did_change_impl");
  auto& state = *server->state;
  std::string uri = canonical_document_uri(params.uri);
  if (uri.size() > kMaxUriBytes) {
    QELVOK_WARN(kServerTarget, "ignoring didChange with an oversized URI", {"bytes", uri.size()});
    co_await scope.around(warn_oversized_uri(server));
    co_return;
  }
  if (!params.text && params.edits.empty()) co_return;
  if (!params.edits.empty()) {
    // Ranged changes apply to the whole text that comes before them: the last whole text of the
    // notification, else the document's present text (none when it is not open, which the store
    // refuses below).
    if (!params.text) {
      std::lock_guard lock(state.document_store_mutex);
      const OpenDocument* doc = state.document_store.find(uri);
      params.text = doc != nullptr && doc->text ? *doc->text : std::string();
    }
    std::string encoding;
    {
      std::shared_lock lock(state.settings_mutex);
      encoding = state.settings.position_encoding;
    }
    apply_ranged_changes(*params.text, params.edits, encoding);
    params.edits.clear();
  }
  std::string& new_text = *params.text;
  QELVOK_DEBUG(kServerTarget, "did_change", {"uri", uri}, {"version", params.version}, {"bytes", new_text.size()});
  if (new_text.size() > kMaxDocumentTextBytes) {
    QELVOK_WARN(kServerTarget, "ignoring oversized didChange document", {"uri", uri}, {"bytes", new_text.size()});
    const std::string reason(error_text(DocumentStoreError::DocumentTooLarge));
    auto warn = server::warn_document_once(server->client, server->state, uri, reason,
                                           change_refusal_message(uri, reason));
    co_await scope.around(std::move(warn));
    co_return;
  }
  const std::uint64_t text_hash = support::fnv1a64(new_text);
  const std::int32_t version = params.version;

  const bool excluded = server::is_document_excluded(state, uri);
  std::optional<DocumentStoreError> refusal;
  std::uint64_t generation = 0;
  {
    auto sync = co_await scope.around(state.document_sync.lock());
    std::lock_guard lock(state.document_store_mutex);
    SharedText text = std::make_shared<const std::string>(std::move(new_text));
    refusal = state.document_store.update_open_document(uri, version, std::move(text), text_hash);
    // Raised with the store still locked, like on open.
    if (!refusal && !excluded) generation = state.edit_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
  }
  if (refusal) {
    const std::string reason(error_text(*refusal));
    QELVOK_WARN(kServerTarget, "ignoring didChange", {"uri", uri}, {"reason", reason});
    if (warns_user(*refusal)) {
      auto warn = server::warn_document_once(server->client, server->state, uri, reason,
                                             change_refusal_message(uri, reason));
      co_await scope.around(std::move(warn));
    }
    co_return;
  }

  state.document_notices.clear_document(uri);
  if (excluded) {
    auto withdraw = withdraw_excluded(server, std::move(uri), version, text_hash);
    co_await scope.around(std::move(withdraw));
    co_return;
  }
  schedule_validation(*server, std::move(uri), version, generation, ValidationReason::DidChange, kChangeDelayMs);
}

rt::Task<void> did_save(HandlePtr server, DidSaveParams params) {
  auto& state = *server->state;
  std::string uri = canonical_document_uri(params.uri);
  semantic::forget_document_tokens(state, uri);

  if (server::is_document_excluded(state, uri)) {
    std::optional<OpenDocumentSnapshot> doc;
    {
      std::lock_guard lock(state.document_store_mutex);
      doc = state.document_store.lookup_open_document(uri);
    }
    validate::withdraw_file(server, uri);
    forget_name_keys(state, uri);
    if (!boost::urls::parse_uri(uri)) co_return;
    if (doc) {
      auto publish = validate::publish_diagnostics(server->client, server->state, uri, validate::DiagnosticList{},
                                                   doc->version, doc->text_hash, false);
      co_await std::move(publish);
    } else {
      auto publish = validate::publish_diagnostics(server->client, server->state, uri, validate::DiagnosticList{},
                                                   std::nullopt, std::nullopt, true);
      co_await std::move(publish);
    }
    co_return;
  }

  std::int32_t version = 0;
  bool validated = false;
  {
    std::lock_guard lock(state.document_store_mutex);
    const OpenDocument* doc = state.document_store.find(uri);
    if (doc == nullptr) co_return;
    version = doc->version;
    validated = state.document_store.validated.contains(uri);
  }
  if (validated) {
    QELVOK_DEBUG(kServerTarget, "didSave already validated at this version", {"uri", uri}, {"version", version});
    co_return;
  }
  bool pending = false;
  {
    std::lock_guard lock(state.pending_validations_mutex);
    pending = state.pending_validations.contains(uri);
  }
  if (pending) {
    QELVOK_DEBUG(kServerTarget, "didSave covered by pending validation", {"uri", uri}, {"version", version});
    co_return;
  }
  const std::uint64_t generation = state.edit_generation.load(std::memory_order_acquire);
  schedule_validation(*server, std::move(uri), version, generation, ValidationReason::DidSave, 0);
}

rt::Task<void> did_open_notification(HandlePtr server, json::value params) {
  auto decoded = protocol::bind_params<DidOpenParams>("textDocument/didOpen", params);
  params = json::value();  // the text is held once, not twice
  if (!decoded) co_return;
  auto body = did_open_impl(std::move(server), std::move(*decoded));
  co_await std::move(body);
}

rt::Task<void> did_change_notification(HandlePtr server, json::value params) {
  auto decoded = protocol::bind_params<DidChangeParams>("textDocument/didChange", params);
  params = json::value();
  if (!decoded) co_return;
  auto body = did_change_impl(std::move(server), std::move(*decoded));
  co_await std::move(body);
}

rt::Task<void> did_save_notification(HandlePtr server, json::value params) {
  auto decoded = protocol::bind_params<DidSaveParams>("textDocument/didSave", params);
  if (!decoded) co_return;
  auto body = did_save(std::move(server), std::move(*decoded));
  co_await std::move(body);
}

}  // namespace qelvok::lsp
