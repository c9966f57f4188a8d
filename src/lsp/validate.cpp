#include "lsp/validate.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "lsp/paths.hpp"
#include "lsp/state.hpp"
#include "profiling/log.hpp"

namespace qelvok::lsp {
namespace {

constexpr std::string_view kTarget = "qelvok_lsp::validate";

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
  if (env_flag("QELVOK_VALIDATE_PANIC_ONCE") && validate_panic_armed.exchange(false)) {
    throw std::runtime_error("QELVOK_VALIDATE_PANIC_ONCE: injected panic for #182 test coverage");
  }
  if (task.delay_ms != 0) co_await rt::sleep(std::chrono::milliseconds(task.delay_ms));

  profiling::Span span(profiling::Level::Info, kTarget, "debounced_validate",
                       {{"uri", task.uri}, {"version", task.version}});
  auto acquire = validate::acquire_validation_permit(task.state);
  auto permit = co_await std::move(acquire);
  if (!permit) co_return;

  ServerState& state = *task.state;
  std::optional<OpenDocumentSnapshot> doc;
  {
    std::lock_guard lock(state.document_store_mutex);
    doc = state.document_store.lookup_open_document(task.uri);
  }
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
    if (now && now->version == doc->version && now->text_hash == doc->text_hash) {
      state.document_store.validated.insert(task.uri);
    }
  }
  auto publish = validate::publish_diagnostics(task.client, task.state, task.uri, std::move(diagnostics),
                                               task.version, doc->text_hash, false);
  co_await std::move(publish);
  if (state.edit_generation.load(std::memory_order_acquire) != task.generation) {
    QELVOK_DEBUG(kTarget, "revalidate_open_dependents superseded", {"uri", task.uri});
  }
}

namespace validate {

rt::Task<std::optional<rt::Semaphore::Permit>> acquire_validation_permit(std::shared_ptr<ServerState> state) {
  co_return co_await state->validation_limiter.acquire();
}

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

void retract_file(ServerState&, std::string_view) {}

}  // namespace validate

namespace server {

bool is_document_excluded(ServerState& state, std::string_view uri) {
  auto path = paths::file_uri_to_path(uri);
  if (!path) return false;
  std::filesystem::path root;
  std::vector<std::string> ignored;
  {
    std::shared_lock lock(state.settings_mutex);
    if (state.settings.roots.workspace_folders.empty() || state.settings.ignore_directories.empty()) return false;
    root = state.settings.roots.workspace_folders.front();
    ignored = state.settings.ignore_directories;
  }
  const auto relative = path->lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return false;
  const auto directories = relative.parent_path();
  for (const auto& part : directories) {
    for (const auto& name : ignored) {
      if (part == name) return true;
    }
  }
  return false;
}

}  // namespace server

namespace semantic {

void forget_document_tokens(ServerState&, std::string_view) {}

}  // namespace semantic

}  // namespace qelvok::lsp
