#pragma once
// The scan's environment switches and test hooks. Every variable is read at every use; a value
// that is not valid Unicode counts as unset.
#include <chrono>

#include "runtime/runtime.hpp"

namespace qelvok::lsp::scan {

// On exactly for "1", "on", "yes" and "true".
bool env_flag(const char* name);

// Now plus QELVOK_RETRY_DEADLINE_MS milliseconds when that is an unsigned decimal integer (one
// leading "+" allowed), else plus `fallback`. A deadline past the clock's range saturates.
std::chrono::steady_clock::time_point retry_deadline(std::chrono::milliseconds fallback);

// When the variable `hold` names a file: writes "held" into the file named by `ready` (when
// given and set) and waits, yielding every 5 ms, until the hold file is gone.
rt::Task<void> wait_for_test_hold(const char* hold, const char* ready);

// The hold before the parallel read, on the calling thread: writes "held" into the file named
// by QELVOK_PARSE_BLOCKING_HOLD_READY_FILE, then sleeps while the file named by
// QELVOK_PARSE_BLOCKING_HOLD_FILE exists.
void parse_blocking_hold();

}  // namespace qelvok::lsp::scan
