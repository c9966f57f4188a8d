#include "lsp/core/edit_request.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/multiple_exceptions.hpp>

#include "lsp/core/state.hpp"
#include "profiling/log.hpp"
#include "support/heap_pages.hpp"

namespace qelvok::lsp::edit_request {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

rt::Task<void> wait_for_shutdown(rt::WatchReceiver<bool> receiver) {
  auto wait = receiver.wait_for([](bool requested) { return requested; });
  co_await std::move(wait);
}

// Rethrows the first failure inside the bundles of failures that awaiting several operations at
// once throws when they all fail: a cancelled wait then fails as each of its operations did.
[[noreturn]] void rethrow_first(std::exception_ptr failure) {
  for (;;) {
    try {
      std::rethrow_exception(failure);
    } catch (const boost::asio::multiple_exceptions& bundle) {
      if (!bundle.first_exception()) throw;
      failure = bundle.first_exception();
    }
  }
}

constexpr std::string_view kEditLogTarget = "qelvok_lsp::edit_request";

// Aborts the sending task on every way out of the wait; nothing once it has finished. The abort
// ends its wait for the answer; a frame it is writing is finished first.
struct AbortOnExit {
  rt::AbortHandle task;
  ~AbortOnExit() {
    if (task.is_finished()) return;
    task.abort();
    QELVOK_DEBUG(kEditLogTarget, "stopped waiting for the editor's answer to the workspace edit");
  }
};

}  // namespace

void release_free_pages_later() noexcept {
  try {
    if (rt::Runtime::current() == nullptr) return;
    rt::spawn([]() -> rt::Task<void> {
      auto release = rt::spawn_blocking([] { support::heap_pages::release_free_pages(); });
      co_await std::move(release);
    });
  } catch (...) {
    // Only the pages stay with the process.
  }
}

// GCC 12 takes the coroutine frame's own sized delete for a mismatch with its own operator new
// (a false positive of -Wmismatched-new-delete on Asio's awaitable frames).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
rt::Task<Outcome> apply(std::shared_ptr<ServerHandle> handle, boost::json::value params,
                        command_progress::CancelFlag cancel) {
  auto sent = rt::spawn([client = handle->client, params = std::move(params)]() mutable
                        -> rt::Task<std::optional<jsonrpc::RequestResult>> {
    // The edit's memory is freed when this task ends, however it ends.
    ReleaseFreePagesOnExit release;
    auto request = client.send_request_awaiting_answer("workspace/applyEdit", std::move(params));
    co_return co_await std::move(request);
  });
  AbortOnExit stop{sent.abort_handle()};

  auto joined = sent.join();
  auto stopped = wait_for_shutdown(handle->state->subscribe_lifecycle());
  auto cancelled = command_progress::wait_cancelled(handle->state, std::move(cancel));
  std::variant<rt::JoinResult<std::optional<jsonrpc::RequestResult>>, std::monostate, std::monostate> first;
  try {
    first = co_await (std::move(joined) || std::move(stopped) || std::move(cancelled));
  } catch (...) {
    rethrow_first(std::current_exception());
  }
  switch (first.index()) {
    case 1: co_return NoAnswer{};
    case 2: co_return Cancelled{};
    default: break;
  }
  auto& answer = std::get<0>(first);
  if (!answer.ok()) co_return Lost{};
  if (!answer.value()) co_return NoAnswer{};
  co_return Answered{std::move(*answer.value())};
}
#pragma GCC diagnostic pop

}  // namespace qelvok::lsp::edit_request
