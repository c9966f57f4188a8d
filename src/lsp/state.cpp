#include "lsp/state.hpp"

#include <string_view>

#include "validation/diagnostic.hpp"
#include "validation/game_checks/structural.hpp"

namespace qelvok::lsp {
namespace {

// The keywords of the Stellaris checks, in the order those checks intern them.
constexpr std::string_view kStellarisKeywords[] = {
    "set_empire_name", "set_planet_name",    "if",      "else",      "else_if",
    "ship_design",     "global_ship_design", "section", "component", "research_leader"};

// Texts the game checks compare by id.
constexpr std::string_view kGameCheckTexts[] = {"allowed_civil_war", "create_equipment_variant", "pool"};

// Interns the check keywords into the shared shards, so that interning them again through a
// document overlay yields the same shared ids the parser gives them in every document.
string_table::StringTable prefilled_table() {
  auto table = string_table::new_table();
  (void)validation::per_game::structural::intern_keywords(table);
  for (auto word : kStellarisKeywords) (void)string_table::intern_with_overlay(table, word);
  for (auto text : kGameCheckTexts) (void)string_table::intern_with_overlay(table, text);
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
