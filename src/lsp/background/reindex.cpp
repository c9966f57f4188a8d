/*
 * Runs the quiet re-index loop: wait one full interval, then poll until the workspace is indexed,
 * no scan runs and the client has been idle long enough, then await one pass and start over.
 * Interval and idle threshold are read again at each check, so changed settings apply without a
 * restart. All waiting goes through one helper that also watches the shutdown signal, and its
 * false result is what ends the loop.
 */
#include "lsp/background/reindex.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lsp/scan/named_task.hpp"
#include "lsp/scan/switches.hpp"
#include "lsp/scan/workspace.hpp"
#include "lsp/core/state.hpp"

namespace qelvok::lsp::scan::reindex {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::chrono::seconds kOffRecheck{60};
constexpr std::uint64_t kMinCheckMs = 50;
constexpr std::uint64_t kMaxCheckMs = 15'000;

// The failure hook of the pass fires at most once per process.
std::atomic<bool> reindex_panic_armed{true};

// Dividing first detects overflow without causing it, and the test of b keeps a zero factor from
// dividing by zero.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kMax / b ? kMax : a * b; }

// The count type is signed, so the value is capped before the cast; a saturated product would
// otherwise turn negative.
std::chrono::milliseconds to_ms(std::uint64_t ms) {
  constexpr auto kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(ms, kLimit)));
}

rt::Task<void> wait_for_shutdown(rt::WatchReceiver<bool> receiver) {
  auto wait = receiver.wait_for([](bool requested) { return requested; });
  co_await std::move(wait);
}

}  // namespace

std::uint64_t interval_secs(const ServerHandle& handle) {
  const auto variable = env_u64("QELVOK_REINDEX_INTERVAL_SECS");
  // A variable that is set wins even when it does not parse, and then switches re-indexing off
  // rather than falling back to the setting.
  if (variable.set) return variable.value.value_or(0);
  std::uint64_t minutes = 0;
  {
    std::shared_lock lock(handle.state->settings_mutex);
    minutes = handle.state->settings.reindex_interval_minutes;
  }
  return saturating_mul(minutes, 60);
}

std::uint64_t idle_threshold_ms(const ServerHandle& handle) {
  std::uint64_t seconds = 0;
  {
    std::shared_lock lock(handle.state->settings_mutex);
    seconds = handle.state->settings.reindex_idle_seconds;
  }
  // Unlike the interval, an unparsable variable leaves the setting in force; 30 seconds give 30000
  // ms.
  if (const auto variable = env_u64("QELVOK_REINDEX_IDLE_SECS"); variable.value) seconds = *variable.value;
  return saturating_mul(seconds, 1000);
}

std::uint64_t idle_ms(const ServerState& state) {
  const std::uint64_t now = elapsed_whole_ms(state.start_instant, ServerState::Clock::now());
  const std::uint64_t last = state.activity_stamp();
  // The subtraction is unsigned, so a stamp ahead of the clock must be caught or it would look
  // like an enormous idle time.
  return now > last ? now - last : 0;
}

rt::Task<bool> wait_or_shutdown(std::chrono::milliseconds duration, const ServerHandle& handle) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto receiver = handle.state->subscribe_lifecycle();
  const auto now = std::chrono::steady_clock::now();
  // Compared in milliseconds: the clock's finer unit cannot hold every duration.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
  // Adding such a duration to the current time would overflow the time point, so no timer is
  // created.
  if (duration >= room) {
    auto shutdown = wait_for_shutdown(std::move(receiver));
    co_await std::move(shutdown);
  } else {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, now + duration);
    auto shutdown = wait_for_shutdown(std::move(receiver));
    auto expiry = timer.async_wait(boost::asio::use_awaitable);
    // Whichever finishes first cancels the other; the result is then taken from the shutdown
    // state, not from which one won.
    co_await (std::move(shutdown) || std::move(expiry));
  }
  co_return !handle.state->shutdown_requested();
}

rt::Task<void> run_reindex_pass(std::shared_ptr<ServerHandle> handle) {
  // The flag is tested first, so the one-time hook stays armed until a pass runs with the flag on.
  if (env_flag("QELVOK_REINDEX_PANIC_ONCE") && reindex_panic_armed.exchange(false)) {
    throw std::runtime_error("QELVOK_REINDEX_PANIC_ONCE: injected panic for #155 test coverage");
  }
  auto scan = workspace::validate_entire_workspace(std::move(handle), true);
  co_await std::move(scan);
}

rt::Task<void> background_reindex_loop(std::shared_ptr<ServerHandle> handle) {
  ServerState& state = *handle->state;
  for (;;) {
    const std::uint64_t interval = interval_secs(*handle);
    if (interval == 0) {
      auto wait = wait_or_shutdown(kOffRecheck, *handle);
      if (!co_await std::move(wait)) co_return;
      continue;
    }
    {
      auto wait = wait_or_shutdown(to_ms(saturating_mul(interval, 1000)), *handle);
      if (!co_await std::move(wait)) co_return;
    }
    // Checking: until a pass runs (then a full interval again) or re-indexing is switched off.
    for (;;) {
      // Only a zero interval matters here; another new value takes effect at the next full wait.
      if (interval_secs(*handle) == 0) break;
      const std::uint64_t threshold = idle_threshold_ms(*handle);
      if (state.workspace_index_ready.load(std::memory_order_acquire) &&
          !state.scan_running.load(std::memory_order_acquire) && idle_ms(state) >= threshold) {
        auto pass = run_named_task("background reindex pass", run_reindex_pass(handle));
        co_await std::move(pass);
        break;
      }
      // The poll delay follows the threshold within bounds: 0 ms becomes 50, 5000 stays, and
      // 300000 becomes 15000.
      auto wait = wait_or_shutdown(std::chrono::milliseconds(std::clamp(threshold, kMinCheckMs, kMaxCheckMs)), *handle);
      if (!co_await std::move(wait)) co_return;
    }
  }
}

}  // namespace qelvok::lsp::scan::reindex
