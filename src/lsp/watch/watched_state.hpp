#pragma once
// Watched-file work kept in the server state: the queued changes and the debounce, each behind
// its own mutex. The sets hold URI texts (canonical file URIs); a URI is at most once in a set.
// Mutexes are taken one at a time and never held across a suspension point; the only nesting is
// the batch's requeue, which takes `pending_deleted_mutex` while it holds `pending_changed_mutex`.
#include <atomic>
#include <mutex>
#include <optional>

#include "runtime/runtime.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp {

// Watched-file changes waiting for their batch.
struct WatchedPending {
  // URIs reported created or changed and not yet taken by a debounce task (which takes them all).
  std::mutex pending_changed_mutex;
  support::TextSet pending_changed;
  // URIs reported created and not yet claimed by a batch: which changed entries may be new folders.
  std::mutex pending_created_mutex;
  support::TextSet pending_created;
  // URIs reported deleted and not yet taken by a debounce task.
  std::mutex pending_deleted_mutex;
  support::TextSet pending_deleted;
  // The names (ASCII-lower-cased) whose definitions a road outside the batches dropped (a file
  // renamed in the editor or excluded): the next batch revalidates the closed files that use
  // them, after the files it applies, as it does for the names of the files it deletes.
  std::mutex dropped_names_mutex;
  support::TextSet dropped_names;
  // The armed debounce task (it also waits for its batch); emptied by the batch when it ends.
  std::mutex debounce_slot_mutex;
  std::optional<rt::JoinHandle<void>> debounce_slot;
};

// The rest of the watched batch's state.
struct WatchedState {
  // Test hook QELVOK_WATCHED_BATCH_PANIC_ONCE: cleared by the one batch it makes fail.
  std::atomic<bool> batch_panic_armed{true};
};

}  // namespace qelvok::lsp
