/*
 * Reads numbers and flags from environment variables, turns one of them into a retry deadline, and
 * holds a scan at fixed points while a named file exists. The coroutine hold sends its file checks
 * to the blocking pool and sleeps on the runtime, whereas the two blocking holds poll on the
 * caller's own thread.
 */
#include "lsp/scan/switches.hpp"

#include <filesystem>
#include <limits>
#include <string>
#include <thread>

#include "lsp/core/test_hooks.hpp"
#include "support/environment.hpp"

namespace qelvok::lsp::scan {

namespace {

constexpr std::chrono::milliseconds kHoldPoll{25};
constexpr std::chrono::milliseconds kBlockingHoldPoll{5};

// A failed check counts as absent, so an error ends a blocking hold instead of prolonging it.
bool file_exists(std::string_view path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(std::string(path)), ec);
}

// Whether the hold file is there; none when the check itself failed.
std::optional<bool> hold_file_present(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(std::filesystem::path(path), ec);
  // Tested before `ec`, because a missing file may set the error code as well and would then look
  // like a failed check.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (ec) return std::nullopt;
  return std::filesystem::exists(status);
}

}  // namespace

bool env_flag(const char* name) { return support::env_flag(name); }

EnvNumber env_u64(const char* name) {
  const auto text = support::env_text(name);
  if (!text) return EnvNumber{};
  // Text such as "abc" gives `set` true with no `value`, which callers can tell apart from an
  // unset variable.
  return EnvNumber{true, support::parse_unsigned_decimal(*text)};
}

std::chrono::steady_clock::time_point retry_deadline(std::chrono::milliseconds fallback) {
  const auto now = std::chrono::steady_clock::now();
  std::chrono::milliseconds wait = fallback;
  if (const auto number = env_u64("QELVOK_RETRY_DEADLINE_MS"); number.value) {
    // The largest millisecond count that still fits in signed 64-bit nanoseconds, so the
    // conversion below cannot overflow.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000);
    wait = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*number.value, kMax)));
  }
  const auto room = std::chrono::steady_clock::time_point::max() - now;
  // Compared with the room left before adding, since `now + wait` could overflow.
  if (std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait) >= room) {
    return std::chrono::steady_clock::time_point::max();
  }
  return now + wait;
}

rt::Task<void> wait_for_test_hold(const char* hold, const char* ready) {
  const auto path = support::env_text(hold);
  if (!path) co_return;
  const std::string held(*path);
  auto first_check = rt::block_in_place([held] { return hold_file_present(held); });
  auto present = co_await std::move(first_check);
  if (!present || !*present) co_return;
  if (ready != nullptr) {
    auto write = rt::block_in_place([ready] { test_hooks::write_hook_file(ready, "held"); });
    co_await std::move(write);
  }
  for (;;) {
    co_await rt::sleep(kHoldPoll);
    auto check = rt::block_in_place([held] { return hold_file_present(held); });
    present = co_await std::move(check);
    if (!present || !*present) co_return;
  }
}

void blocking_test_hold(const char* hold, const char* ready) {
  auto path = support::env_text(hold);
  if (!path) return;
  const std::string held(*path);
  if (!file_exists(held)) return;
  test_hooks::write_hook_file(ready, "held");
  while (file_exists(held)) std::this_thread::sleep_for(kBlockingHoldPoll);
}

void parse_blocking_hold() {
  // Written before the hold variable is looked at, so the ready file appears even when nothing is
  // held.
  test_hooks::write_hook_file("QELVOK_PARSE_BLOCKING_HOLD_READY_FILE", "held");
  auto path = support::env_text("QELVOK_PARSE_BLOCKING_HOLD_FILE");
  if (!path) return;
  const std::string held(*path);
  while (file_exists(held)) std::this_thread::sleep_for(kBlockingHoldPoll);
}

}  // namespace qelvok::lsp::scan
