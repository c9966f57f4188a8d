#pragma once

// The background re-index: after the workspace has been scanned once, a loop started by
// "initialized" re-runs the workspace scan as a quiet scan every interval, but only while the
// editor has been idle long enough and no other scan runs; shutdown ends it.
//
// Interval: QELVOK_REINDEX_INTERVAL_SECS (seconds; a set value that does not parse means 0),
// else the setting backgroundReindexIntervalMinutes x 60; 0 turns re-indexing off and the loop
// looks again every 60 s. Idle time: the setting backgroundReindexIdleSeconds, replaced by
// QELVOK_REINDEX_IDLE_SECS when that parses. Numbers are unsigned 64-bit decimals with one
// optional leading "+"; products saturate.

#include <chrono>
#include <cstdint>
#include <memory>

#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
struct ServerState;
}  // namespace qelvok::lsp

namespace qelvok::lsp::scan::reindex {

// The re-index interval in seconds (0: off).
std::uint64_t interval_secs(const ServerHandle& handle);
// The idle time the editor must have been quiet for, in milliseconds.
std::uint64_t idle_threshold_ms(const ServerHandle& handle);
// Milliseconds since the last client activity (0 when the stamp is ahead of the clock).
std::uint64_t idle_ms(const ServerState& state);

// Waits `duration` or until shutdown is signalled, whichever comes first (a duration past the
// clock's range waits for shutdown only); true when the server still runs afterwards.
rt::Task<bool> wait_or_shutdown(std::chrono::milliseconds duration, const ServerHandle& handle);

// One pass: a quiet workspace scan, or, once per process when QELVOK_REINDEX_PANIC_ONCE is on,
// an injected failure.
rt::Task<void> run_reindex_pass(std::shared_ptr<ServerHandle> handle);

// The loop task's body; returns only once shutdown has been signalled. Each pass runs as the
// named task "background reindex pass" and is awaited.
rt::Task<void> background_reindex_loop(std::shared_ptr<ServerHandle> handle);

}  // namespace qelvok::lsp::scan::reindex
