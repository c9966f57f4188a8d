#include "lsp/state.hpp"

namespace qelvok::lsp {

std::shared_ptr<ServerState> ServerState::create() { return std::make_shared<ServerState>(); }

ServerState::ServerState() : start_instant(Clock::now()), strings(string_table::new_table()) {}

std::uint64_t elapsed_whole_ms(ServerState::Clock::time_point start,
                               ServerState::Clock::time_point now) {
  if (now < start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

void ServerState::stamp_activity() {
  activity_stamp_ms.store(elapsed_whole_ms(start_instant, Clock::now()), std::memory_order_release);
}

void ServerState::request_shutdown() { lifecycle.send(true); }

}  // namespace qelvok::lsp
