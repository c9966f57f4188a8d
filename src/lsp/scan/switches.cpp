#include "lsp/scan/switches.hpp"

#include <charconv>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>

#include "lsp/test_hooks.hpp"
#include "support/environment.hpp"

namespace qelvok::lsp::scan {

namespace {

constexpr std::chrono::milliseconds kHoldPoll{5};

bool file_exists(std::string_view path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(std::string(path)), ec);
}

}  // namespace

bool env_flag(const char* name) { return support::env_flag(name); }

std::chrono::steady_clock::time_point retry_deadline(std::chrono::milliseconds fallback) {
  const auto now = std::chrono::steady_clock::now();
  std::chrono::milliseconds wait = fallback;
  if (auto text = support::env_text("QELVOK_RETRY_DEADLINE_MS")) {
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t value = 0;
    const auto* end = digits.data() + digits.size();
    const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (all_digits) {
      auto [ptr, ec] = std::from_chars(digits.data(), end, value);
      if (ec == std::errc() && ptr == end) {
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000);
        wait = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(value, kMax)));
      }
    }
  }
  const auto room = std::chrono::steady_clock::time_point::max() - now;
  if (std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait) >= room) {
    return std::chrono::steady_clock::time_point::max();
  }
  return now + wait;
}

rt::Task<void> wait_for_test_hold(const char* hold, const char* ready) {
  auto path = support::env_text(hold);
  if (!path) co_return;
  if (ready != nullptr) test_hooks::write_hook_file(ready, "held");
  const std::string held(*path);
  while (file_exists(held)) co_await rt::sleep(kHoldPoll);
}

void parse_blocking_hold() {
  test_hooks::write_hook_file("QELVOK_PARSE_BLOCKING_HOLD_READY_FILE", "held");
  auto path = support::env_text("QELVOK_PARSE_BLOCKING_HOLD_FILE");
  if (!path) return;
  const std::string held(*path);
  while (file_exists(held)) std::this_thread::sleep_for(kHoldPoll);
}

}  // namespace qelvok::lsp::scan
