/*
 * Wires the language server together and runs it over one connection. serve_connection creates the
 * state, starts the notification worker, registers a handler per method and then serves until the
 * input ends. Feature requests pass through a common wrapper that receives the message's ordering
 * slot, while state-changing notifications only build their work and hand it to the worker. For
 * example, if didOpen, didChange and hover are read in that order, hover carries the barrier of
 * didChange, which opens only after both notifications have been applied. The handlers share one
 * ServerHandle, and the transport layer shares the ordering parts held in its state.
 */
#include "lsp/core/server.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/this_coro.hpp>
#include <boost/json/value_to.hpp>

#include "jsonrpc/service.hpp"
#include "support/environment.hpp"
#include "jsonrpc/stdio.hpp"
#include "lsp/call_hierarchy/call_hierarchy.hpp"
#include "lsp/completion/request.hpp"
#include "lsp/completion/resolve.hpp"
#include "lsp/core/command_progress.hpp"
#include "lsp/config/configuration_change.hpp"
#include "lsp/documents/document_close.hpp"
#include "lsp/documents/document_sync.hpp"
#include "lsp/documents/file_operations.hpp"
#include "lsp/doc_features/hover.hpp"
#include "lsp/doc_features/inlay_hints.hpp"
#include "lsp/doc_features/semantic_tokens.hpp"
#include "lsp/code_action/code_action.hpp"
#include "lsp/commands/dispatch.hpp"
#include "lsp/doc_features/code_lens.hpp"
#include "lsp/doc_features/colors.hpp"
#include "lsp/doc_features/formatting.hpp"
#include "lsp/doc_features/links.hpp"
#include "lsp/navigation/requests.hpp"
#include "lsp/rename/requests.hpp"
#include "lsp/config/initialize.hpp"
#include "lsp/config/initialized.hpp"
#include "lsp/core/notification_worker.hpp"
#include "lsp/core/ordered_service.hpp"
#include "lsp/protocol/commands.hpp"
#include "lsp/watch/watched_intake.hpp"
#include "lsp/core/state.hpp"
#include "lsp/config/workspace_folders.hpp"
#include "profiling/log.hpp"
#include "support/environment.hpp"

namespace qelvok::lsp {

namespace json = boost::json;
using HandlePtr = std::shared_ptr<ServerHandle>;
using jsonrpc::MessageContext;
using jsonrpc::Params;
using jsonrpc::RequestResult;

namespace {

// Test hook: with QELVOK_REQUEST_PANIC_ONCE on ("1", "on", "yes" or "true"), the first request
// of the process that reaches a feature or command handler fails as if its handler had
// panicked; later requests run normally.
std::atomic<bool> request_panic_armed{true};


// The environment flag is tested first, so the one-shot is not used up while the hook is off. The
// atomic exchange lets a single request throw even when several arrive together on different
// threads. initialize and shutdown do not come through here and cannot use it up.
void maybe_inject_request_panic() {
  if (support::env_flag("QELVOK_REQUEST_PANIC_ONCE") && request_panic_armed.exchange(false)) {
    throw std::runtime_error("QELVOK_REQUEST_PANIC_ONCE: injected panic for test coverage");
  }
}

// A request the server answers with its own handler, run after the test hook.
using RequestBody = rt::Task<RequestResult> (*)(HandlePtr, const OrderingSlot*, json::value);

// There is no wait at the gate here: the slot is passed on so that the body can do its own
// waiting. Being a coroutine, it delivers the injected throw through its task, as it does a throw
// from the body.
rt::Task<RequestResult> request(HandlePtr handle, const OrderingSlot* slot, RequestBody body, json::value params) {
  maybe_inject_request_panic();
  co_return co_await body(std::move(handle), slot, std::move(params));
}

void add_handler(jsonrpc::Router& router, const HandlePtr& handle, std::string method, RequestBody body) {
  // The closure keeps its own reference to the handle, so the handle lives at least as long as the
  // registration. The slot belongs to a single message and is therefore looked up on each call,
  // not captured.
  router.add_request(std::move(method), [handle, body](json::value params, MessageContext& ctx) {
    return request(handle, transport::ordering_slot(ctx), body, std::move(params));
  });
}

using NotificationBody = rt::Task<void> (*)(HandlePtr, json::value);

// One of the state-changing notifications: stamps activity when `stamps`, then hands its
// work to the notification worker (it does none of it itself and never waits at the gate).
rt::Task<void> hand_off(HandlePtr handle, OrderingSlot* slot, bool stamps, NotificationBody body,
                        json::value params) {
  // Stamping comes before the hand-off, so the activity is recorded when the message is handled,
  // even if its work then waits behind earlier notifications.
  if (stamps) handle->state->stamp_activity();
  auto work = body(handle, std::move(params));
  // With the worker running, this returns once a sender slot is free and the dispatch is spawned,
  // not when the work is done. An exception thrown later by the work therefore does not reach this
  // handler.
  co_await hand_off_notification(*handle->state, slot, std::move(work));
}

void add_hand_off(jsonrpc::Router& router, const HandlePtr& handle, std::string method,
                  bool stamps, NotificationBody body) {
  router.add_notification(std::move(method),
                          [handle, stamps, body](json::value params, MessageContext& ctx) {
                            return hand_off(handle, transport::ordering_slot(ctx), stamps, body,
                                            std::move(params));
                          });
}

rt::Task<RequestResult> execute_command_handler(HandlePtr handle, const OrderingSlot* slot,
                                                json::value params) {
  maybe_inject_request_panic();
  protocol::ExecuteCommandParams command;
  // Parsing comes before the gate because it needs no server state: malformed parameters are
  // answered at once, even while earlier notifications are still pending.
  try {
    command = json::value_to<protocol::ExecuteCommandParams>(params);
  } catch (const std::exception& e) {
    co_return jsonrpc::invalid_params("ExecuteCommandParams", e);
  }
  // From here on the command sees the effects of the notifications read before it, such as a
  // didChange sent just ahead of the command. Running it before this wait could make it act on
  // outdated text.
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  co_return co_await server::execute_command(handle, std::move(command));
}

rt::Task<void> focus_file(HandlePtr handle, json::value params) {
  server::did_focus_file(*handle, params);
  co_return;
}

rt::Task<void> cancel_progress(HandlePtr handle, json::value params) {
  co_await command_progress::handle_cancel(*handle->state, std::move(params));
}

}  // namespace

namespace server {

rt::Task<RequestResult> initialize(HandlePtr handle, const OrderingSlot* slot,
                                   json::value params) {
  // The gate comes first here too, and it must precede the next line, which moves the handle away.
  co_await await_prior_notifications(slot, handle->state->notification_ordering);
  auto body = config::initialize(std::move(handle), std::move(params));
  co_return co_await std::move(body);
}

rt::Task<RequestResult> shutdown(HandlePtr handle, const OrderingSlot* slot) {
  auto& state = *handle->state;
  // Requested before either wait, so neither a held lock nor a slow notification delays it.
  state.request_shutdown();
  {
    // Waits until a document-synchronisation step that holds the lock has finished.
    auto guard = co_await state.document_sync.lock();
  }
  // The lock was released at the end of the block above. Holding it across this wait could block a
  // pending notification that needs the same lock, and then neither side would finish.
  co_await await_prior_notifications(slot, state.notification_ordering);
  // The protocol defines the result of shutdown as null, so this is a successful answer and not a
  // missing one.
  co_return json::value(nullptr);
}

// The parameters are ignored: whatever file the editor names, the effect is the same activity
// stamp.
void did_focus_file(ServerHandle& handle, const json::value&) { handle.state->stamp_activity(); }

}  // namespace server

// The registration helper decides how a method relates to the ordering. add_hand_off sends the
// work through the worker, add_handler gives the body a slot to wait with, and the direct
// registrations deal with the slot themselves or leave it unused. A new notification that changes
// documents, files or settings belongs with the first group; otherwise later requests would not
// reliably see its effect.
void register_methods(jsonrpc::Router& router, const HandlePtr& handle) {
  router.add_request("initialize", [handle](json::value params, MessageContext& ctx) {
    return server::initialize(handle, transport::ordering_slot(ctx), std::move(params));
  });
  // This handler is not given the slot, so the reservation made when the message was read stays
  // unclaimed. Requests read afterwards wait until this handling ends; the barrier then redirects
  // to its predecessor.
  router.add_notification(
      "initialized",
      [handle](json::value params, MessageContext&) { return initialized(handle, std::move(params)); },
      Params::Optional);
  router.add_request(
      "shutdown",
      [handle](json::value, MessageContext& ctx) {
        return server::shutdown(handle, transport::ordering_slot(ctx));
      },
      Params::Optional);

  // Document synchronisation and workspace notifications, applied in order by the worker.
  add_hand_off(router, handle, "textDocument/didOpen", true, &did_open_notification);
  add_hand_off(router, handle, "textDocument/didChange", true, &did_change_notification);
  // The flag is false from here on: among the handed-off notifications, only didOpen and didChange
  // stamp activity.
  add_hand_off(router, handle, "textDocument/didSave", false, &did_save_notification);
  add_hand_off(router, handle, "textDocument/didClose", false, &did_close_notification);
  add_hand_off(router, handle, "workspace/didChangeConfiguration", false,
               &config::did_change_configuration);
  add_hand_off(router, handle, "workspace/didChangeWorkspaceFolders", false,
               &did_change_workspace_folders_notification);
  add_hand_off(router, handle, "workspace/didCreateFiles", false, &did_create_files_notification);
  add_hand_off(router, handle, "workspace/didRenameFiles", false, &did_rename_files_notification);
  add_hand_off(router, handle, "workspace/didDeleteFiles", false, &did_delete_files_notification);
  add_hand_off(router, handle, "workspace/didChangeWatchedFiles", false,
               &scan::watched::did_change_watched_files_notification);

  // Navigation.
  add_handler(router, handle, "textDocument/definition", &navigation::definition_request);
  add_handler(router, handle, "textDocument/references", &navigation::references_request);
  add_handler(router, handle, "textDocument/documentHighlight", &navigation::highlight_request);
  add_handler(router, handle, "textDocument/foldingRange", &navigation::folding_request);
  add_handler(router, handle, "textDocument/selectionRange", &navigation::selection_request);
  add_handler(router, handle, "textDocument/documentSymbol", &navigation::document_symbol_request);
  add_handler(router, handle, "workspace/symbol", &navigation::workspace_symbol_request);
  // Rename and call hierarchy.
  add_handler(router, handle, "textDocument/prepareCallHierarchy", &call_hierarchy::prepare_call_hierarchy_request);
  add_handler(router, handle, "callHierarchy/incomingCalls", &call_hierarchy::incoming_calls_request);
  add_handler(router, handle, "callHierarchy/outgoingCalls", &call_hierarchy::outgoing_calls_request);
  add_handler(router, handle, "textDocument/rename", &rename::rename_request);
  add_handler(router, handle, "textDocument/prepareRename", &rename::prepare_rename_request);
  // Document features.
  add_handler(router, handle, "textDocument/documentLink", &documentlink::document_links);
  add_handler(router, handle, "textDocument/hover", &hover::hover);
  add_handler(router, handle, "textDocument/codeLens", &codelens::code_lens);
  add_handler(router, handle, "codeLens/resolve", &codelens::code_lens_resolve);
  add_handler(router, handle, "textDocument/inlayHint", &inlay::inlay_hints);
  add_handler(router, handle, "textDocument/documentColor", &color::document_colors);
  add_handler(router, handle, "textDocument/colorPresentation", &color::color_presentations);
  add_handler(router, handle, "textDocument/formatting", &format::formatting);
  add_handler(router, handle, "textDocument/rangeFormatting", &format::range_formatting);
  add_handler(router, handle, "textDocument/semanticTokens/full", &semantic::semantic_tokens_full);
  add_handler(router, handle, "textDocument/semanticTokens/full/delta", &semantic::semantic_tokens_full_delta);
  add_handler(router, handle, "textDocument/semanticTokens/range", &semantic::semantic_tokens_range);
  // Completion.
  add_handler(router, handle, "textDocument/completion", &completion::completion_impl);
  add_handler(router, handle, "completionItem/resolve", &completion::resolve::resolve_item);
  // Code actions and commands.
  add_handler(router, handle, "textDocument/codeAction", &code_action::handle_code_action);
  // Registered directly because its handler runs the test hook, the parsing and the gate itself;
  // going through add_handler would run the hook twice.
  router.add_request("workspace/executeCommand", [handle](json::value params, MessageContext& ctx) {
    return execute_command_handler(handle, transport::ordering_slot(ctx), std::move(params));
  });

  // Custom notifications of the editor, in this order.
  router.add_notification("didFocusFile", [handle](json::value params, MessageContext&) {
    return focus_file(handle, std::move(params));
  });
  // This method bypasses ordering, so it gets no reservation and holds back no later request. A
  // cancel can therefore take effect while earlier notifications are still being applied.
  router.add_notification("window/workDoneProgress/cancel",
                          [handle](json::value params, MessageContext&) {
                            return cancel_progress(handle, std::move(params));
                          });
}

rt::Task<void> serve_connection(std::unique_ptr<jsonrpc::ByteSource> input,
                                std::shared_ptr<jsonrpc::ByteSink> output) {
  auto state = ServerState::create();
  // Must come before serving starts: until the started flag is set, each notification's work runs
  // in place inside its own handler instead of on the worker.
  start_notification_worker(*state);
  {
    jsonrpc::FrameReader reader(std::move(input));
    jsonrpc::ServeOptions options;
    options.concurrency = 64;
    // Test hook: a shorter bound on requests to the editor, so that a test sees one pass without
    // waiting the full bound.
    if (const auto text = support::env_text("QELVOK_CLIENT_REQUEST_TIMEOUT_MS")) {
      // Accepts 1 to 3600000 milliseconds, that is up to one hour. "250" gives a quarter of a
      // second, while "0" or "3600001" leaves the default in place.
      if (const auto ms = support::parse_unsigned_decimal(*text); ms && *ms > 0 && *ms <= 3'600'000) {
        options.client_request_timeout = std::chrono::milliseconds(*ms);
      }
    }
    jsonrpc::Service service(options);
    // The methods are registered before serve begins, so the first message read already finds its
    // handler.
    register_methods(service.router(),
                     std::make_shared<ServerHandle>(ServerHandle{service.client(), state}));
    // Copying the ordering copies shared pointers, not the parts themselves. The barrier the layer
    // replaces while reading is thus the same one that the gate and the hand-off use through the
    // state.
    auto layer = std::make_shared<transport::OrderedService>(state->notification_ordering);
    co_await service.serve(reader, std::move(output), std::move(layer));
  }
  QELVOK_INFO("qelvok_lsp", "LSP server shut down (stdin closed)");
}

rt::Task<void> serve() {
  auto executor = co_await boost::asio::this_coro::executor;
  // Descriptors 0 and 1 are standard input and output. Protocol messages travel over standard
  // output, so stray text printed there by other code would corrupt the stream for the editor.
  co_await serve_connection(jsonrpc::make_fd_source(executor, 0),
                            jsonrpc::make_fd_sink(executor, 1));
}

}  // namespace qelvok::lsp
