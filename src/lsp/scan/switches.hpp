#pragma once
// The scan's environment switches and test hooks. Every variable is read at every use; a value
// that is not valid Unicode counts as unset.
#include <chrono>
#include <cstdint>
#include <optional>

#include "runtime/runtime.hpp"

namespace qelvok::lsp::scan {

// On exactly for "1", "on", "yes" and "true".
bool env_flag(const char* name);

// A variable read as an unsigned 64-bit decimal number: ASCII digits with one optional leading
// "+", nothing else (no spaces), no overflow.
struct EnvNumber {
  bool set = false;                     // set and valid Unicode
  std::optional<std::uint64_t> value;   // the number, when the set value parses
};
EnvNumber env_u64(const char* name);

// Now plus QELVOK_RETRY_DEADLINE_MS milliseconds when that is an unsigned decimal integer (one
// leading "+" allowed), else plus `fallback`. A deadline past the clock's range saturates.
std::chrono::steady_clock::time_point retry_deadline(std::chrono::milliseconds fallback);

// Holds the caller while the file named by the variable `hold` exists: returns at once when the
// variable is unset or the file is absent; otherwise writes "held" into the file named by the
// variable `ready` (when given and set), then checks the hold file again every 25 ms until it
// is gone. Any file-system error ends the hold. The checks and the write run on the blocking pool.
rt::Task<void> wait_for_test_hold(const char* hold, const char* ready);

// Holds the calling (blocking) thread while the file named by the variable `hold` exists:
// returns at once when the variable is unset or the file is absent; otherwise writes "held" into
// the file named by the variable `ready` (when set) and sleeps until the hold file is gone.
void blocking_test_hold(const char* hold, const char* ready);

// The hold before the parallel read, on the calling thread: writes "held" into the file named
// by QELVOK_PARSE_BLOCKING_HOLD_READY_FILE, then sleeps while the file named by
// QELVOK_PARSE_BLOCKING_HOLD_FILE exists.
void parse_blocking_hold();

}  // namespace qelvok::lsp::scan
