#include "lsp/pipeline/validate.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include <boost/url/parse.hpp>

#include "analysis/index_update.hpp"
#include "analysis/names.hpp"
#include "lsp/core/client_refresh.hpp"
#include "lsp/pipeline/closed_name_users.hpp"
#include "lsp/pipeline/dependents.hpp"
#include "lsp/documents/document_sync.hpp"
#include "lsp/pipeline/document_validation.hpp"
#include "lsp/core/log_targets.hpp"
#include "lsp/pipeline/validation_record.hpp"
#include "support/hash.hpp"
#include "file_manager/glob.hpp"
#include "lsp/access/access.hpp"
#include "lsp/pipeline/diagnostic_conversion.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/watch/watched_files_state.hpp"
#include "lsp/core/state.hpp"
#include "lsp/core/span_scope.hpp"
#include "profiling/log.hpp"
#include "support/environment.hpp"

namespace qelvok::lsp {
namespace {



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

namespace {

// Puts drained name hashes back when the task ends before its dependent sweep returned.
class RequeueGuard {
 public:
  RequeueGuard(std::shared_ptr<ServerState> state, const HashSet& names) : state_(std::move(state)), names_(&names) {}
  RequeueGuard(const RequeueGuard&) = delete;
  RequeueGuard& operator=(const RequeueGuard&) = delete;
  ~RequeueGuard() {
    if (names_ == nullptr) return;
    std::lock_guard lock(state_->pending_usage_names_mutex);
    state_->pending_usage_names.insert(names_->begin(), names_->end());
  }
  void disarm() { names_ = nullptr; }

 private:
  std::shared_ptr<ServerState> state_;
  const HashSet* names_;
};

std::pair<std::uint64_t, std::uint64_t> fingerprints(ServerState& state, std::string_view uri) {
  std::shared_lock lock(state.workspace_info_mutex);
  return {info::file_fingerprint(state.workspace_info, uri), analysis::reference_fingerprint(state.workspace_info, uri)};
}

// The length of the open document's text at `version`; 0 when it has moved on or closed.
std::size_t document_bytes(ServerState& state, std::string_view uri, std::int32_t version) {
  std::lock_guard lock(state.document_store_mutex);
  const OpenDocument* doc = state.document_store.find(uri);
  return doc != nullptr && doc->version == version && doc->text ? doc->text->size() : 0;
}

// The validation itself, from the permit on; runs inside the task's span, whose pool jobs enter
// `span` too.
rt::Task<void> validate_scheduled(ValidationTask task, SharedSpan span) {
  auto acquire = validate::acquire_validation_permit(task.state);
  auto permit = co_await std::move(acquire);
  if (!permit) co_return;

  auto shared_state = task.state;
  ServerState& state = *shared_state;
  auto handle = std::make_shared<ServerHandle>(ServerHandle{task.client, task.state});
  SharedText text;
  // The store's hash of the text, read with it: the run and the publication use it, so the
  // text of megabytes is not hashed again.
  std::optional<std::uint64_t> text_hash;
  {
    std::lock_guard lock(state.document_store_mutex);
    const OpenDocument* doc = state.document_store.find(task.uri);
    if (doc == nullptr || doc->version != task.version) co_return;
    text = doc->text;
    if (const auto hash = state.document_store.text_hashes.find(task.uri); hash != state.document_store.text_hashes.end())
      text_hash = hash->second;
  }
  const auto [exports_before, references_before] = fingerprints(state, task.uri);

  auto run = validate::run_document_validation(task.version, handle, task.uri, text, task.cancelled, nullptr,
                                               task.reason, span, validate::ScriptRunExtras{text_hash, true});
  std::optional<DocumentValidation> result = co_await std::move(run);
  if (!result || task.cancelled->load(std::memory_order_acquire)) {
    QELVOK_DEBUG(kValidateTarget, "debounced validation cancelled before completion", {"uri", task.uri});
    co_return;
  }
  ScriptOutcome* outcome = result->outcome ? &*result->outcome : nullptr;
  std::optional<NameKeySet> referenced;
  if (outcome != nullptr && outcome->tree) {
    if (outcome->referenced_names) {
      referenced = std::move(outcome->referenced_names);
    } else {
      const string_table::StringTable strings{state.strings.shards, state.strings.registry, outcome->tree->overlay};
      referenced = analysis::referenced_name_hashes(*outcome->tree, strings);
    }
  }

  bool first_tree = false;
  {
    std::unique_lock names(state.document_name_keys_mutex);
    std::lock_guard store(state.document_store_mutex);
    if (!lsp::state::mark_validated(state.document_store, task.uri, task.version, text)) co_return;
    QELVOK_DEBUG(kValidateTarget, "document validated", {"uri", task.uri}, {"version", task.version},
                 {"trigger", reason_name(task.reason)}, {"bytes", text ? text->size() : 0});
    if (referenced) {
      state.document_name_keys.insert_or_assign(task.uri, std::move(*referenced));
    } else if (auto it = state.document_name_keys.find(task.uri); it != state.document_name_keys.end()) {
      state.document_name_keys.erase(it);
    }
    if (outcome != nullptr && outcome->usages) {
      const auto changed = validate::store_file_usages(state, task.uri, std::move(*outcome->usages));
      if (!changed.empty()) {
        std::lock_guard pending(state.pending_usage_names_mutex);
        for (const auto& name : changed) state.pending_usage_names.insert(validate::case_insensitive_hash(name));
      }
    }
    if (outcome != nullptr && outcome->tree) {
      const OpenDocument* doc = state.document_store.find(task.uri);
      const bool had_no_tree = doc != nullptr && !doc->tree;
      const bool stored = lsp::state::record_validated_tree(state.document_store, task.uri, task.version, outcome->tree,
                                                       std::move(outcome->index_update.references));
      first_tree = had_no_tree && stored;
    }
  }

  bool still_open = false;
  {
    std::lock_guard lock(state.document_store_mutex);
    still_open = state.document_store.find(task.uri) != nullptr;
  }
  if (still_open && boost::urls::parse_uri(task.uri)) {
    auto publish = validate::publish_when_ready(text_hash ? *text_hash : support::fnv1a64(*text), task.uri,
                                                std::move(result->diagnostics),
                                                task.version, task.client, task.state);
    co_await std::move(publish);
  }

  const auto [exports_after, references_after] = fingerprints(state, task.uri);
  const bool refresh_needed = exports_after != exports_before || first_tree || references_after != references_before;

  HashSet dirty;
  {
    std::lock_guard lock(state.pending_usage_names_mutex);
    dirty = std::exchange(state.pending_usage_names, HashSet());
  }
  // The changes this validation's own sweep records move the code-lens epoch too; they are its
  // own, so the refresh below still leaves this document out for them. The documents the sweep
  // revalidated saw every change this validation recorded: the refresh leaves them out too,
  // unless the sweep recorded changes of its own.
  validate::SweepRecord own_sweep;
  if (!dirty.empty()) {
    RequeueGuard guard(shared_state, dirty);
    auto sweep = validate::revalidate_open_dependents_with(handle, task.generation, task.uri, dirty, span,
                                                           &own_sweep);
    co_await std::move(sweep);
    guard.disarm();
  } else {
    QELVOK_DEBUG(kValidateTarget, "exports unchanged; skipping dependent sweep", {"uri", task.uri});
  }

  // The typing settled: the closed files using a name whose definition an open document's
  // versions added or dropped since are validated again, on a task of their own.
  validate::revalidate_noted_name_users(handle);

  std::optional<validate::OwnValidation> own;
  if (outcome != nullptr && outcome->code_lens_epoch) {
    std::vector<validate::SweptDocument> swept;
    if (own_sweep.epoch_moves == 0) swept = std::move(own_sweep.validated);
    own.emplace(validate::OwnValidation{task.uri, *outcome->code_lens_epoch + own_sweep.epoch_moves, std::move(swept)});
  }
  auto refresh = validate::after_validation_refresh_with(handle, task.generation, std::move(own), span);
  co_await std::move(refresh);
  if (refresh_needed) {
    auto lenses = server::refresh_code_lens(*handle);
    co_await std::move(lenses);
  } else {
    QELVOK_DEBUG(kValidateTarget, "CodeLens exports and references unchanged; skipping refresh", {"uri", task.uri});
  }
}

}  // namespace

rt::Task<void> debounced_validate(ValidationTask task) {
  const auto started = co_await task.start.recv();
  if (!started) co_return;
  if (support::env_flag("QELVOK_VALIDATE_PANIC_ONCE") && validate_panic_armed.exchange(false)) {
    throw std::runtime_error("QELVOK_VALIDATE_PANIC_ONCE: injected panic for #182 test coverage");
  }
  // The span opens when the work starts: with the parse ahead of a large text, or after the pause.
  std::optional<SpanScope> scope;
  const auto open_span = [&] {
    scope.emplace(profiling::Level::Info, kValidateTarget, "debounced_validate",
                  std::initializer_list<profiling::Field>{{"uri", task.uri}, {"version", task.version}});
  };
  if (task.delay_ms != 0) {
    // A large text is parsed in the last part of the pause, so the validation that follows finds
    // its tree ready; a newer edit before then cancels this task before any parsing.
    const std::chrono::milliseconds pause(task.delay_ms);
    const auto lead = validate::parse_ahead_lead(document_bytes(*task.state, task.uri, task.version), pause);
    const auto deadline = std::chrono::steady_clock::now() + pause;
    if (lead.count() > 0) {
      co_await rt::sleep(pause - lead);
      open_span();
      // The work ahead counts against the same limit as validations: a burst of large edits
      // parses no more texts at once than it would validate.
      auto acquire = scope->around(validate::acquire_validation_permit(task.state));
      if (auto permit = co_await std::move(acquire)) {
        auto ahead = scope->around(validate::parse_ahead(task.state, task.uri, task.version, scope->shared()));
        co_await std::move(ahead);
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < deadline) {
      auto rest = rt::sleep(deadline - now);
      if (scope) {
        co_await scope->around(std::move(rest));
      } else {
        co_await std::move(rest);
      }
    }
  }
  if (!scope) open_span();
  auto body = validate_scheduled(std::move(task), scope->shared());
  co_await scope->within(std::move(body));
}

namespace validate {

rt::Task<std::optional<rt::Semaphore::Permit>> acquire_validation_permit(std::shared_ptr<ServerState> state) {
  co_return co_await state->validation_limiter.acquire();
}

support::TextSet retract_file(ServerState& state, std::string_view uri) {
  return retract_file_contributions(state, uri, NameKeysLock::NotHeld);
}

}  // namespace validate

namespace server {

namespace {

// The document is one of the files of the diagnostics-baseline target: compared by name first,
// then, for a name match, by its authorised path against every target file.
bool is_baseline_target(ServerState& state, std::string_view uri) {
  std::vector<std::filesystem::path> targets;
  {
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
    if (!roots) return false;
    const auto authorised = access::authorize_edit_path(*path, *roots);
    const auto* resolved = std::get_if<std::filesystem::path>(&authorised);
    if (resolved == nullptr) return false;
    for (const auto& other : targets) {
      if (resolved->compare(other) == 0) return true;
    }
    return false;
  }
  return false;
}

}  // namespace

bool is_document_excluded(ServerState& state, std::string_view uri) {
  if (is_baseline_target(state, uri)) return true;
  std::shared_lock lock(state.settings_mutex);
  const auto& settings = state.settings;
  const std::string relative = paths::root_relative_text(uri, settings.roots.root_key);
  return file_manager::is_ignored_path(relative, settings.ignore_file_patterns, settings.ignore_directories);
}

}  // namespace server

}  // namespace qelvok::lsp
