/*
 * Runs the start-up steps as one coroutine, awaiting each send before the next, so the greeting,
 * the registration and the queued items leave in a fixed order. The two pending queues and the
 * `initialized` flag are shared with the rules reload, which queues while the flag is false and
 * sends directly once it is true. The flag must therefore be set before the queues are emptied.
 * Scanning and re-indexing run as detached tasks, so the handler finishes without waiting for
 * them.
 */
#include "lsp/config/initialized.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include "lsp/scan/named_task.hpp"
#include "lsp/background/reindex.hpp"
#include "lsp/core/state.hpp"
#include "lsp/pipeline/validate.hpp"
#include "lsp/scan/workspace.hpp"

namespace qelvok::lsp {

namespace json = boost::json;

namespace {

constexpr std::uint8_t kWarning = 2;
constexpr std::uint8_t kInfo = 3;

// Holds `client` by reference across the send, so the caller must keep it alive until the task is
// done; the calls below await it at once while `handle` owns the client. `text` is taken by value
// and moved into the params.
rt::Task<void> notify(const jsonrpc::Client& client, const char* method, std::uint8_t type, std::string text) {
  json::object params;
  params["type"] = static_cast<int>(type);
  params["message"] = std::move(text);
  auto send = client.send_notification(method, json::value(std::move(params)));
  co_await std::move(send);
}

// The one dynamic registration of the server: every file change of the workspace.
json::value watched_files_registration() {
  json::object watcher;
  watcher["globPattern"] = "**/*";
  json::object options;
  options["watchers"] = json::array{std::move(watcher)};
  json::object registration;
  registration["id"] = "qelvok-watched-files";
  registration["method"] = "workspace/didChangeWatchedFiles";
  registration["registerOptions"] = std::move(options);
  json::object params;
  params["registrations"] = json::array{std::move(registration)};
  return params;
}

}  // namespace

rt::Task<void> initialized(std::shared_ptr<ServerHandle> handle, json::value) {
  ServerState& state = *handle->state;
  {
    auto hello = notify(handle->client, "window/logMessage", kInfo, "Qelvok server initialized!");
    co_await std::move(hello);
  }

  if (state.watched_files_dynamic_registration.load(std::memory_order_acquire)) {
    auto request = handle->client.send_request("client/registerCapability", watched_files_registration());
    auto answer = co_await std::move(request);
    // A refused registration costs one warning line; start-up continues without the file
    // notifications.
    if (const auto* error = std::get_if<jsonrpc::ResponseError>(&answer)) {
      auto warn = notify(handle->client, "window/logMessage", kWarning,
                         "Could not register watched-file notifications: " + error->message);
      co_await std::move(warn);
    }
  }

  // From here on the rules reload sends directly; it checks the flag under the queues' locks,
  // so whatever it queued before is in the lists taken below.
  state.initialized.store(true, std::memory_order_release);

  std::vector<PendingPublication> publications;
  {
    // The lock covers only the swap, which leaves an empty list behind; the sends below suspend
    // and must not hold the mutex. A reload running meanwhile already sees the flag and can send
    // its own publications in between these.
    std::lock_guard lock(state.pending_rules_publications_mutex);
    publications = std::exchange(state.pending_rules_publications, {});
  }
  for (auto& publication : publications) {
    // A URI that does not parse drops this publication alone; the rest still go out.
    if (!boost::urls::parse_uri(publication.uri)) continue;
    auto publish = validate::publish_diagnostics(handle->client, handle->state, std::move(publication.uri),
                                                 std::move(publication.diagnostics), std::nullopt,
                                                 std::nullopt, true);
    co_await std::move(publish);
  }

  std::vector<PendingClientMessage> messages;
  {
    std::lock_guard lock(state.pending_client_messages_mutex);
    messages = std::exchange(state.pending_client_messages, {});
  }
  for (auto& message : messages) {
    const char* method =
        message.kind == PendingClientMessage::Kind::Popup ? "window/showMessage" : "window/logMessage";
    auto send = notify(handle->client, method, message.message_type, std::move(message.text));
    co_await std::move(send);
  }

  auto scan = rt::spawn([handle]() -> rt::Task<void> {
    auto run = scan::workspace::validate_entire_workspace(handle, false);
    co_await std::move(run);
  });
  auto watcher = watch_workspace_scan(std::move(scan), handle->state);
  // The watcher owns the scan's task from here, and both hold shared pointers, so neither depends
  // on this coroutine's frame.
  rt::spawn(std::move(watcher)).detach();

  rt::spawn([handle]() -> rt::Task<void> {
    auto loop = scan::run_named_task("background reindex loop", scan::reindex::background_reindex_loop(handle));
    co_await std::move(loop);
  }).detach();
}

}  // namespace qelvok::lsp
