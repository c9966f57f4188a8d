#include "lsp/state.hpp"

#include "validation/diagnostic.hpp"
#include "validation/game_checks/dispatch.hpp"

namespace qelvok::lsp {
namespace {

// Interns the game checks' keywords into the shared shards, so that interning them again through
// a document overlay yields the same shared ids the parser gives them in every document.
string_table::StringTable prefilled_table() {
  auto table = string_table::new_table();
  validation::per_game::intern_check_keywords(table);
  return table;
}

}  // namespace

std::shared_ptr<ServerState> ServerState::create() { return std::make_shared<ServerState>(); }

ServerState::ServerState() : start_instant(Clock::now()), strings(prefilled_table()) {
  const auto switches = validation::check_switches_from_env();
  settings.scope_checks = switches.scope_checks_on;
  settings.variable_checks = switches.variable_checks_on;
}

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
