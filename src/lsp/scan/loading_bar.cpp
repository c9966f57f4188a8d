/*
 * Drives the editor's progress display for a scan and gives the scan-running flag back when the
 * run ends. Switching and refreshing each take the loading-bar lock and then go through one common
 * sender, which chooses between a command's token and the server's own. `loading` records whether
 * the bar is on, while `loading_progress_open` records whether a begin went out that has no end
 * yet; the two differ when, for example, the editor refused the token. A run ends through
 * `finish_loading_bar` or through its guard's destructor, and both free the flag only if the guard
 * holds it.
 */
#include "lsp/scan/loading_bar.hpp"

#include <utility>

#include <boost/json/object.hpp>

#include "lsp/core/command_progress.hpp"
#include "lsp/core/state.hpp"
#include "lsp/core/test_hooks.hpp"

namespace qelvok::lsp::scan {

namespace json = boost::json;

namespace {

rt::Task<void> send_bar_notification(const jsonrpc::Client& client, bool enable, std::string_view text,
                                     std::optional<std::uint32_t> percentage) {
  json::object params;
  params["enable"] = enable;
  // Without a percentage the key is left out altogether, not sent as null.
  if (percentage) params["percentage"] = *percentage;
  params["value"] = text;
  auto send = client.send_notification("loadingBar", json::value(std::move(params)));
  co_await std::move(send);
}

// Sends "window/workDoneProgress/create" for the scan token from a task of its own, which runs
// to its end even when the waiting update is abandoned; true only for a success answer.
rt::Task<bool> create_scan_token(jsonrpc::Client client) {
  // The client is moved into the lambda, so the request does not depend on the caller's frame,
  // which may be gone before the editor answers.
  auto task = rt::spawn([client = std::move(client)]() -> rt::Task<bool> {
    json::object params;
    params["token"] = kScanProgressToken;
    auto request = client.send_request("window/workDoneProgress/create", json::value(std::move(params)));
    auto answer = co_await std::move(request);
    co_return !jsonrpc::is_error(answer);
  });
  auto join = task.join();
  auto outcome = co_await std::move(join);
  co_return outcome.ok() && outcome.value();
}

void release_in_place(ServerState& state) {
  // The flag is cleared before the hook file is written, so whoever waits for that file finds the
  // flag already free.
  state.scan_running.store(false, std::memory_order_release);
  signal_scan_release();
}

// Releases the flag when the end of a run leaves its scope, also when it is abandoned during an
// await: otherwise every later scan would be skipped as already in progress.
struct ReleaseOnExit {
  // Null makes the destructor do nothing, for runs that do not hold the flag. The pointer does not
  // own the state, so a shared owner has to outlive this object.
  explicit ReleaseOnExit(ServerState* to_release) : state(to_release) {}
  ReleaseOnExit(const ReleaseOnExit&) = delete;
  ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;
  ~ReleaseOnExit() {
    if (state != nullptr) release_in_place(*state);
  }
  ServerState* state;
};

}  // namespace

rt::Task<void> set_loading_bar(const ServerHandle& handle, bool enable, std::string_view text,
                               std::optional<std::uint32_t> percentage,
                               const command_progress::CommandProgress* command) {
  auto lock = handle.state->loading_bar.lock();
  auto guard = co_await std::move(lock);
  const bool was = handle.state->loading.exchange(enable, std::memory_order_acq_rel);
  // Only off to off is silent: on to on still sends, which is how a new text or percentage gets
  // out during a run.
  if (!was && !enable) co_return;
  std::optional<protocol::ProgressToken> token;
  if (command != nullptr && command->target()) token = command->target()->token;
  auto send = send_loading_bar(std::move(token), percentage, handle, text, enable, true);
  co_await std::move(send);
}

rt::Task<void> send_loading_bar(std::optional<protocol::ProgressToken> token,
                                std::optional<std::uint32_t> percentage, const ServerHandle& handle,
                                std::string_view text, bool enable, bool may_begin) {
  namespace cp = command_progress;
  {
    auto bar = send_bar_notification(handle.client, enable, text, percentage);
    co_await std::move(bar);
  }
  // Switching off passes this branch even with a token, so a scan progress begun earlier still
  // gets its end.
  if (token && enable) {
    // A command's own progress is being served: the scan token is left alone.
    const cp::ProgressTarget target{std::move(*token), handle.client};
    auto report = cp::report(percentage, target, std::string(text));
    co_await std::move(report);
    co_return;
  }
  ServerState& state = *handle.state;
  if (!state.work_done_progress_supported.load(std::memory_order_acquire)) co_return;
  const bool begun = state.loading_progress_open.load(std::memory_order_acquire);
  const cp::ProgressTarget scan{protocol::ProgressToken(std::string(kScanProgressToken)), handle.client};
  std::optional<json::value> value;
  if (enable && begun) {
    value = cp::progress_value(cp::ProgressValue{"report", std::nullopt, false, text, percentage});
  } else if (enable && may_begin) {
    auto create = create_scan_token(handle.client);
    if (!co_await std::move(create)) co_return;
    value = cp::progress_value(cp::ProgressValue{"begin", "Qelvok", false, text, percentage});
  } else if (!enable && begun) {
    value = cp::end_value(std::nullopt);
  }
  // Empty for a report before any begin when `may_begin` is false, and for an end when nothing was
  // begun.
  if (!value) co_return;
  auto send = cp::send_progress(std::move(*value), scan);
  co_await std::move(send);
  // Updated only after the send: a begin or report leaves it true, an end false. A refused create
  // returns earlier and leaves it false, so the next switch-on asks again.
  state.loading_progress_open.exchange(enable, std::memory_order_acq_rel);
}

rt::Task<void> refresh_loading_bar(const ServerHandle& handle, std::optional<protocol::ProgressToken> token,
                                   std::string_view text, std::optional<std::uint32_t> percentage) {
  auto lock = handle.state->loading_bar.lock();
  auto guard = co_await std::move(lock);
  // Checked under the lock, because a refresh that waited behind a switch-off would otherwise send
  // enable true and light the bar again.
  if (!handle.state->loading.load(std::memory_order_acquire)) co_return;
  auto send = send_loading_bar(std::move(token), percentage, handle, text, true, false);
  co_await std::move(send);
}

void signal_scan_release() noexcept { test_hooks::write_hook_file("QELVOK_SCAN_RELEASE_FILE", "released"); }

ScanRunGuard::ScanRunGuard(jsonrpc::Client client, std::shared_ptr<ServerState> state, bool release, bool quiet)
    : client_(std::move(client)), state_(std::move(state)), release_(release), quiet_(quiet) {}

ScanRunGuard::ScanRunGuard(ScanRunGuard&& other) noexcept
    : client_(std::move(other.client_)),
      state_(std::move(other.state_)),
      release_(other.release_),
      quiet_(other.quiet_),
      finished_(other.finished_) {
  other.finished_ = true;
}

ScanRunGuard::~ScanRunGuard() {
  if (finished_ || !state_) return;
  finished_ = true;
  try {
    if (!quiet_ && client_ && rt::Runtime::current() != nullptr) {
      // A destructor cannot await, so the bar is switched off from a task. The members are copied,
      // not moved, because the in-place release below still needs `state_` if spawning throws.
      rt::spawn([client = *client_, state = state_, release = release_]() -> rt::Task<void> {
        auto clean_up = finish_loading_bar_task(client, state, release);
        co_await std::move(clean_up);
      });
      return;
    }
  } catch (...) {
    // Falls through to the in-place release: the flag must not stay taken.
  }
  if (release_) release_in_place(*state_);
}

rt::Task<void> finish_loading_bar(ScanRunGuard guard) {
  // Set before the await, so that the guard's own destructor does not start a second clean-up if
  // this coroutine is abandoned there.
  guard.finished_ = true;
  const ReleaseOnExit release{guard.release_ ? guard.state_.get() : nullptr};
  if (!guard.quiet_ && guard.client_) {
    ServerHandle handle{*guard.client_, guard.state_};
    auto off = set_loading_bar(handle, false, "", std::nullopt, nullptr);
    co_await std::move(off);
  }
}

rt::Task<void> finish_loading_bar_task(jsonrpc::Client client, std::shared_ptr<ServerState> state, bool release) {
  // Holds a bare pointer into `state`, which is why the handle below gets a copy of that shared
  // pointer, not the moved original.
  const ReleaseOnExit released{release ? state.get() : nullptr};
  ServerHandle handle{std::move(client), state};
  auto off = set_loading_bar(handle, false, "", std::nullopt, nullptr);
  co_await std::move(off);
}

}  // namespace qelvok::lsp::scan
