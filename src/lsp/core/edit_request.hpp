#pragma once
// A workspace edit of a whole-mod command sent to the editor (workspace/applyEdit), and the wait
// for its answer. The editor may take long over an edit of thousands of files, so its answer is
// awaited however late it comes; the wait ends early only when no answer can come any more (the
// connection ended, or the server was asked to shut down) or when the command is cancelled.
#include <memory>
#include <variant>

#include <boost/json/value.hpp>

#include "jsonrpc/message.hpp"
#include "lsp/core/command_progress.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::edit_request {

// The editor's answer: its result or the error it answered.
struct Answered {
  jsonrpc::RequestResult result;
};
// No answer can come: the request could not be sent, the connection ended, or the server was
// asked to shut down before the editor answered.
struct NoAnswer {};
// The command's work-done token was cancelled while the answer was awaited.
struct Cancelled {};
// The task that sent the request ended without an outcome.
struct Lost {};
using Outcome = std::variant<Answered, NoAnswer, Cancelled, Lost>;

// Sends one workspace/applyEdit request with `params` (the request's parameters, {"edit": ...})
// from a task of its own and waits for the first of: the editor's answer, the end of any answer
// (`NoAnswer`), the command's cancel flag (`Cancelled`; never without a flag). The parameters are
// freed once their text is written, and the text once it is sent, so nothing of the edit is held
// while the answer is awaited. Whatever ends the wait, the sending task is aborted with it: it stops
// waiting for the answer, but a request whose text it has begun to write is written whole first
// (the frame writer finishes every frame it begins), so a cancel never leaves a cut message on the
// connection. Once the sending task has ended, the heap's free pages are given back to the system. Aborting the awaiting task (a
// $/cancelRequest of the command) ends the wait with asio's operation_aborted.
rt::Task<Outcome> apply(std::shared_ptr<ServerHandle> handle, boost::json::value params,
                        command_progress::CancelFlag cancel);

// Gives the heap's free pages back to the system from a blocking task of its own, so that what a
// command freed leaves the process's memory; nothing outside a runtime. Never throws.
void release_free_pages_later() noexcept;

// Calls `release_free_pages_later` when it goes out of scope: on every way out of a command.
struct ReleaseFreePagesOnExit {
  ReleaseFreePagesOnExit() = default;
  ReleaseFreePagesOnExit(const ReleaseFreePagesOnExit&) = delete;
  ReleaseFreePagesOnExit& operator=(const ReleaseFreePagesOnExit&) = delete;
  ~ReleaseFreePagesOnExit() { release_free_pages_later(); }
};

}  // namespace qelvok::lsp::edit_request
