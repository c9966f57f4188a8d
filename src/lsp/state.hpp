#pragma once

// The shared record of the running server.
//
// Partial: this holds only what the server frame uses so far (start instant, lifecycle signal,
// notification ordering, document-sync lock, activity stamp). The document store, settings,
// rules, indexes, registries, caches and counters are added with the subsystems that own them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "jsonrpc/client.hpp"
#include "lsp/notification_ordering.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {

struct ServerState {
  using Clock = std::chrono::steady_clock;

  // Builds the state with its initial values; nothing is read from disk.
  static std::shared_ptr<ServerState> create();

  ServerState();
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  // Activity stamp := whole milliseconds from the start instant to now (0 if the clock reads
  // earlier). Read by the background re-index as the time of the last client activity.
  void stamp_activity();
  std::uint64_t activity_stamp() const { return activity_stamp_ms.load(std::memory_order_acquire); }

  // Sets "shutdown requested" on the lifecycle signal and wakes every subscriber; the value is
  // kept for subscribers that come later.
  void request_shutdown();
  bool shutdown_requested() const { return lifecycle.get(); }
  rt::WatchReceiver<bool> subscribe_lifecycle() const { return lifecycle.subscribe(); }

  // Fixed at creation; the activity stamp counts from it.
  const Clock::time_point start_instant;
  // Lifecycle signal: true once shutdown has been requested, never false again.
  rt::Watch<bool> lifecycle{false};
  NotificationOrdering notification_ordering;
  // Held by document synchronisation steps; the shutdown handler waits for it.
  rt::AsyncMutex document_sync;
  std::atomic<std::uint64_t> activity_stamp_ms{0};
};

// What every handler receives: the client handle (notifications and requests to the editor)
// and the shared state.
struct ServerHandle {
  jsonrpc::Client client;
  std::shared_ptr<ServerState> state;
};

// Milliseconds elapsed from `start` to `now`, 0 when `now` is earlier.
std::uint64_t elapsed_whole_ms(ServerState::Clock::time_point start,
                               ServerState::Clock::time_point now);

}  // namespace qelvok::lsp
