#pragma once
// The debounce of watched-file changes: the first queued event arms a task that waits the delay
// (500 ms unless QELVOK_WATCHED_DEBOUNCE_MS says otherwise; later events do not extend it), takes
// everything queued so far and runs it as the task "watched batch". A failed batch gets its input
// back in the pending sets and, once, a second chance from a new debounce task; a second failure
// in a row is logged and the work waits for the next trigger.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp {
struct ServerHandle;
struct ServerState;
}

namespace qelvok::lsp::scan::watched {

inline constexpr std::chrono::milliseconds kDefaultDebounce{500};

// The delay named by the variable's text: an unsigned 64-bit decimal number with at most one
// leading '+'; anything else (none, empty, a sign alone, '-', spaces, a decimal point, a value
// past 2^64 - 1) gives 500 ms. 0 means no wait.
std::chrono::milliseconds parse_debounce_delay(std::optional<std::string_view> text);
// The delay from QELVOK_WATCHED_DEBOUNCE_MS (read at every call; not valid Unicode counts as unset).
std::chrono::milliseconds debounce_delay();

// Whether changes, deletions or dropped names are queued (each set looked at under its own lock).
bool has_pending_work(ServerState& state);

// Queues names whose definitions a road outside the batches dropped and arms the debounce, so that
// the next batch revalidates the closed files that use them; nothing for no names.
void queue_dropped_names(std::shared_ptr<ServerHandle> handle, support::TextSet names);

// Spawns a debounce task unless the slot holds one that has not finished (a debounce is armed or
// its batch still runs). Called by the intake, by the batch when it ends and by a workspace scan
// that ends with work pending.
void arm_debounce(std::shared_ptr<ServerHandle> handle);

// Spawns `debounce_watched_batch` as a runtime task.
rt::JoinHandle<void> spawn_debounce(std::shared_ptr<ServerHandle> handle, bool retry);

// Waits the delay, takes the pending sets and runs the batch; requeues and retries as above.
// `retry` is true only for the second chance after a failed batch.
rt::Task<void> debounce_watched_batch(std::shared_ptr<ServerHandle> handle, bool retry);

// The batch task's body: the QELVOK_WATCHED_BATCH_PANIC_ONCE hook, then the batch.
rt::Task<void> watched_batch_task(std::shared_ptr<ServerHandle> handle, support::TextSet changes,
                                  std::vector<std::string> deletes, std::vector<std::string> recreated = {});

}  // namespace qelvok::lsp::scan::watched
