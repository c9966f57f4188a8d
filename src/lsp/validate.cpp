/*
 * Runs document validations in the background and sends their diagnostics to the editor. A
 * scheduled task waits for its start signal, its delay and a limiter permit, then works on a
 * snapshot taken from the document store. Because the document can change during those waits,
 * version, cancel flag and text hash are compared before anything is sent. Workspace-wide requests
 * schedule one such task per open document. The store is read under its own mutex, which is
 * released before the next co_await. The code also decides which documents are excluded, from the
 * baseline targets and the ignore settings.
 */
#include "lsp/validate.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include "lsp/document_sync.hpp"
#include "file_manager/glob.hpp"
#include "lsp/access.hpp"
#include "lsp/diagnostic_conversion.hpp"
#include "lsp/file_index.hpp"
#include "lsp/paths.hpp"
#include "lsp/root_paths.hpp"
#include "lsp/state.hpp"
#include "profiling/log.hpp"

namespace qelvok::lsp {
namespace {

constexpr std::string_view kTarget = "qelvok_lsp::validate";

// Matches the exact lower-case words only: "TRUE" counts as off, just like an unset variable.
bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  const std::string_view v(value);
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

// Test hook: with QELVOK_VALIDATE_PANIC_ONCE on, the first validation of the process that gets
// past its start signal fails; later ones go on.
std::atomic<bool> validate_panic_armed{true};

}  // namespace

std::string_view reason_name(ValidationReason reason) noexcept {
  switch (reason) {
    case ValidationReason::DidOpen: return "didOpen";
    case ValidationReason::DidSave: return "didSave";
    case ValidationReason::DidClose: return "didClose";
    case ValidationReason::Watched: return "watched";
    case ValidationReason::DidChange: return "didChange";
    case ValidationReason::Reindex: return "reindex";
  }
  return "didOpen";
}

rt::Task<void> debounced_validate(ValidationTask task) {
  const auto started = co_await task.start.recv();
  if (!started) co_return;
  // The flag is tested first, so the hook stays armed while the variable is off. The exchange
  // returns true to a single caller, so of two tasks arriving together only one throws.
  if (env_flag("QELVOK_VALIDATE_PANIC_ONCE") && validate_panic_armed.exchange(false)) {
    throw std::runtime_error("QELVOK_VALIDATE_PANIC_ONCE: injected panic for #182 test coverage");
  }
  if (task.delay_ms != 0) co_await rt::sleep(std::chrono::milliseconds(task.delay_ms));

  profiling::Span span(profiling::Level::Info, kTarget, "debounced_validate",
                       {{"uri", task.uri}, {"version", task.version}});
  // Requested after the delay, so a task that is still waiting out its debounce takes none of the
  // two slots. The permit is a local of the coroutine and is therefore held until the publication
  // has ended.
  auto acquire = validate::acquire_validation_permit(task.state);
  auto permit = co_await std::move(acquire);
  if (!permit) co_return;

  ServerState& state = *task.state;
  std::optional<OpenDocumentSnapshot> doc;
  {
    std::lock_guard lock(state.document_store_mutex);
    doc = state.document_store.lookup_open_document(task.uri);
  }
  // A task made for version 3 ends here without publishing when the store now holds version 4 or
  // the document is no longer open.
  if (!doc || doc->version != task.version) co_return;

  // Stand-in for parsing and checking the text: no rules are wired in, so the text yields no
  // diagnostics.
  boost::json::array diagnostics;
  QELVOK_DEBUG(kTarget, "document validated", {"uri", task.uri}, {"version", task.version},
               {"trigger", reason_name(task.reason)}, {"bytes", doc->text ? doc->text->size() : 0});

  if (task.cancelled->load(std::memory_order_acquire)) {
    QELVOK_DEBUG(kTarget, "debounced validation cancelled before completion", {"uri", task.uri});
    co_return;
  }
  {
    // The current text has been validated, unless it changed meanwhile.
    std::lock_guard lock(state.document_store_mutex);
    auto now = state.document_store.lookup_open_document(task.uri);
    // The hash is compared as well because a document closed and opened again can carry the same
    // version number with different text.
    if (now && now->version == doc->version && now->text_hash == doc->text_hash) {
      state.document_store.validated.insert(task.uri);
    }
  }
  // Version and hash go along so that the publication can repeat the comparison after its wait for
  // the sync lock, when the text may have moved on again.
  auto publish = validate::publish_diagnostics(task.client, task.state, task.uri, std::move(diagnostics),
                                               task.version, doc->text_hash, false);
  co_await std::move(publish);
  if (state.edit_generation.load(std::memory_order_acquire) != task.generation) {
    QELVOK_DEBUG(kTarget, "revalidate_open_dependents superseded", {"uri", task.uri});
  }
}

namespace validate {

// The state is taken by value, so the coroutine keeps the limiter alive while it is suspended
// waiting for a slot.
rt::Task<std::optional<rt::Semaphore::Permit>> acquire_validation_permit(std::shared_ptr<ServerState> state) {
  co_return co_await state->validation_limiter.acquire();
}

// Sends one document's diagnostics, or nothing when they are out of date. The store mutex is
// released before the send, while the sync lock stays held until the send has finished. An empty
// array is sent too, which clears what the editor shows for the document.
rt::Task<void> publish_diagnostics(jsonrpc::Client client, std::shared_ptr<ServerState> state,
                                   std::string uri, boost::json::array diagnostics,
                                   std::optional<std::int32_t> version,
                                   std::optional<std::uint64_t> text_hash, bool skip_if_open) {
  if (state->shutdown_requested()) co_return;
  // The document-sync lock keeps a publication from overtaking an open or change.
  auto sync = co_await state->document_sync.lock();
  {
    std::lock_guard lock(state->document_store_mutex);
    const auto& store = state->document_store;
    if (skip_if_open && store.find(uri) != nullptr) co_return;
    // The comparison needs both values; with either one missing, the diagnostics are sent without
    // it.
    if (version && text_hash) {
      auto doc = store.lookup_open_document(uri);
      if (!doc || doc->version != *version || doc->text_hash != *text_hash) co_return;
    }
  }
  boost::json::object params;
  params["uri"] = uri;
  if (version) params["version"] = *version;
  params["diagnostics"] = std::move(diagnostics);
  auto send = client.send_notification("textDocument/publishDiagnostics", boost::json::value(std::move(params)));
  co_await std::move(send);
}

void retract_file(ServerState& state, std::string_view uri) {
  retract_file_contributions(state, uri, NameKeysLock::NotHeld);
}

boost::json::object rules_file_diagnostic(const rules::RulesDiagnostic& finding) {
  // Positions as given: no line texts, UTF-16 units.
  const lines::DocumentLines no_lines;
  return boost::json::value_from(rules_file_diagnostic(finding, no_lines)).as_object();
}

// Keeps the first entries and adds one notice with the number dropped. A list 7 over the limit
// loses its last 7 entries and gains the notice, so it ends one longer than the limit. Call it
// once per list: a second call would cut off the notice and report 1 dropped.
void cap_diagnostics(boost::json::array& diagnostics) {
  if (diagnostics.size() <= MAX_LISTED_DIAGNOSTICS) return;
  const std::size_t dropped = diagnostics.size() - MAX_LISTED_DIAGNOSTICS;
  diagnostics.resize(MAX_LISTED_DIAGNOSTICS);
  const lines::DocumentLines no_lines;
  diagnostics.emplace_back(boost::json::value_from(
      make_diagnostic(0, 0, no_lines, 3, kSource, std::nullopt, truncation_message(dropped))));
}

}  // namespace validate

namespace {

// Schedules a validation of every open document, without delay.
void validate_open_documents(const ServerHandle& handle, ValidationReason reason) {
  auto& state = *handle.state;
  std::vector<std::pair<std::string, std::int32_t>> open;
  {
    // URIs and versions are copied out so that `schedule_validation` is called without the store
    // mutex held.
    std::lock_guard lock(state.document_store_mutex);
    for (const auto& [uri, doc] : state.document_store.open) open.emplace_back(uri, doc.version);
  }
  // Read once, so the whole batch carries the same generation.
  const auto generation = state.edit_generation.load(std::memory_order_acquire);
  for (auto& [uri, version] : open) schedule_validation(handle, std::move(uri), version, generation, reason, 0);
}

}  // namespace

// `Revalidated` means that the open documents have been scheduled; their validations may still be
// running or waiting.
rt::Task<RevalidationOutcome> validate_entire_workspace_inner(std::shared_ptr<ServerHandle> handle) {
  validate_open_documents(*handle, ValidationReason::Reindex);
  co_return RevalidationOutcome::Revalidated;
}

namespace scan::workspace {

void spawn_deferred_revalidation(std::shared_ptr<ServerHandle> handle, std::string reason) {
  QELVOK_DEBUG(kTarget, "deferred revalidation", {"reason", reason});
  // The capture shares ownership of the handle, and detaching gives up the join handle, so the
  // caller neither waits for the task nor learns how it ended.
  rt::spawn([handle]() -> rt::Task<void> {
    auto revalidate = validate_entire_workspace_inner(handle);
    co_await std::move(revalidate);
  }).detach();
}

rt::Task<void> validate_and_publish_workspace(std::shared_ptr<ServerHandle> handle, ValidationReason trigger) {
  validate_open_documents(*handle, trigger);
  co_return;
}

}  // namespace scan::workspace

namespace server {

namespace {

// The document is one of the files of the diagnostics-baseline target: compared by name first,
// then, for a name match, by its authorised path against every target file.
bool is_baseline_target(ServerState& state, std::string_view uri) {
  std::vector<std::filesystem::path> targets;
  {
    // The targets are copied so that the publication mutex is free again before the settings mutex
    // is taken below.
    std::lock_guard lock(state.publication_mutex);
    for (const auto& path : state.publication.baseline_paths) {
      if (path) targets.push_back(*path);
    }
  }
  if (targets.empty()) return false;
  const auto path = paths::file_uri_to_path(uri);
  if (!path) return false;
  for (const auto& target : targets) {
    if (target.filename() != path->filename()) continue;
    access::SharedRoots roots;
    {
      std::shared_lock lock(state.settings_mutex);
      roots = state.settings.roots.edit_roots;
    }
    // Without edit roots the path cannot be authorised, so the document does not count as a
    // target.
    if (!roots) return false;
    const auto authorised = access::authorize_edit_path(*path, *roots);
    const auto* resolved = std::get_if<std::filesystem::path>(&authorised);
    if (resolved == nullptr) return false;
    for (const auto& other : targets) {
      // `compare` works on the path text and does not consult the disk, so two spellings of one
      // file count as different.
      if (resolved->compare(other) == 0) return true;
    }
    // One name match settles the answer, because the inner loop has already tried every target.
    // With targets a/x.json and b/x.json, document b/x.json matches by name at the first and by
    // path at the second.
    return false;
  }
  return false;
}

}  // namespace

bool is_document_excluded(ServerState& state, std::string_view uri) {
  // Must come before the lock below: `is_baseline_target` locks `settings_mutex` itself, and a
  // thread may not lock a `std::shared_mutex` it already holds, even shared. Callers must not hold
  // that mutex either.
  if (is_baseline_target(state, uri)) return true;
  std::shared_lock lock(state.settings_mutex);
  const auto& settings = state.settings;
  const std::string relative = paths::root_relative_text(uri, settings.roots.root_key);
  return file_manager::is_ignored_path(relative, settings.ignore_file_patterns, settings.ignore_directories);
}

}  // namespace server

namespace semantic {

void forget_document_tokens(ServerState&, std::string_view) {}

}  // namespace semantic

}  // namespace qelvok::lsp
