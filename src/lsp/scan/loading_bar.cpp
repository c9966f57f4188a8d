#include "lsp/scan/loading_bar.hpp"

#include <utility>

#include <boost/json/object.hpp>

#include "lsp/state.hpp"
#include "lsp/test_hooks.hpp"

namespace qelvok::lsp::scan {

namespace json = boost::json;

namespace {

rt::Task<void> send_bar(const jsonrpc::Client& client, bool enable, std::string_view text,
                        std::optional<std::uint32_t> percentage) {
  json::object params;
  params["enable"] = enable;
  if (percentage) params["percentage"] = *percentage;
  params["value"] = text;
  auto send = client.send_notification("loadingBar", json::value(std::move(params)));
  co_await std::move(send);
}

void release_in_place(ServerState& state) {
  state.scan_running.store(false, std::memory_order_release);
  signal_scan_release();
}

// Releases the flag when the end of a run leaves its scope, also when it is abandoned during an
// await: otherwise every later scan would be skipped as already in progress.
struct ReleaseOnExit {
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
                               const command_progress::CommandProgress* /*command*/) {
  auto lock = handle.state->loading_bar.lock();
  auto guard = co_await std::move(lock);
  const bool was = handle.state->loading.exchange(enable, std::memory_order_acq_rel);
  if (was || enable) {
    auto send = send_bar(handle.client, enable, text, percentage);
    co_await std::move(send);
  }
}

rt::Task<void> refresh_loading_bar(const ServerHandle& handle, std::string_view text,
                                   std::optional<std::uint32_t> percentage) {
  auto lock = handle.state->loading_bar.lock();
  auto guard = co_await std::move(lock);
  if (!handle.state->loading.load(std::memory_order_acquire)) co_return;
  auto send = send_bar(handle.client, true, text, percentage);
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
  guard.finished_ = true;
  const ReleaseOnExit release{guard.release_ ? guard.state_.get() : nullptr};
  if (!guard.quiet_ && guard.client_) {
    ServerHandle handle{*guard.client_, guard.state_};
    auto off = set_loading_bar(handle, false, "", std::nullopt, nullptr);
    co_await std::move(off);
  }
}

rt::Task<void> finish_loading_bar_task(jsonrpc::Client client, std::shared_ptr<ServerState> state, bool release) {
  const ReleaseOnExit released{release ? state.get() : nullptr};
  ServerHandle handle{std::move(client), state};
  auto off = set_loading_bar(handle, false, "", std::nullopt, nullptr);
  co_await std::move(off);
}

}  // namespace qelvok::lsp::scan
