#pragma once
// Watched-file work kept in the server state: the queued changes and the debounce, each behind
// its own mutex.
#include <cstdint>
#include <mutex>
#include <optional>

#include "runtime/runtime.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp {

// Watched-file changes waiting for their batch.
struct WatchedPending {
  std::mutex changes_mutex;
  support::TextMap<std::uint8_t> changes;
  std::mutex created_or_changed_mutex;
  support::TextSet created_or_changed;
  std::mutex deleted_mutex;
  support::TextSet deleted;
  std::mutex debounce_mutex;
  std::optional<rt::AbortHandle> debounce;
};

// The rest of the watched batch's state.
struct WatchedState {};

}  // namespace qelvok::lsp
