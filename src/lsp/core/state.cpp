/*
 * Builds the server's shared state and implements its clock and shutdown operations. Construction
 * fills the string table, allocates the records the header only forward-declares, then copies the
 * check switches into the settings. Later activity stamps count from the start instant fixed
 * there.
 */
#include "lsp/core/state.hpp"

#include "lsp/loc/loc_locations.hpp"
#include "lsp/loc/loc_text.hpp"
#include "lsp/loc_state/loc_state.hpp"
#include "lsp/navigation/closed_trees.hpp"
#include "lsp/navigation/line_blocks.hpp"
#include "lsp/scan/progress_state.hpp"
#include "lsp/vanilla/vanilla_state.hpp"
#include "lsp/watch/watched_files_state.hpp"
#include "lsp/watch/watched_state.hpp"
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

ServerState::ServerState()
    : start_instant(Clock::now()),
      strings(prefilled_table()),
      scan_progress(std::make_unique<ScanProgressState>()),
      base_game(std::make_unique<BaseGameState>()),
      loc_locations(std::make_unique<LocLocations>()),
      loc_text(std::make_unique<LocText>()),
      workspace_loc(std::make_unique<WorkspaceLocState>()),
      watched_pending(std::make_unique<WatchedPending>()),
      watched(std::make_unique<WatchedState>()),
      watched_files(std::make_unique<WatchedFilesState>()),
      closed_trees(std::make_unique<navigation::ClosedTreeCache>()),
      line_blocks(std::make_unique<navigation::LineBlockIndex>()) {
  // Written without settings_mutex: no other thread can hold this object before its constructor
  // returns.
  const auto switches = validation::check_switches_from_env();
  settings.scope_checks = switches.scope_checks_on;
  settings.variable_checks = switches.variable_checks_on;
}

// Defaulted here, not in the header, because the unique_ptr members can only delete complete
// types, which this file's includes provide.
ServerState::~ServerState() = default;

std::uint64_t elapsed_whole_ms(ServerState::Clock::time_point start,
                               ServerState::Clock::time_point now) {
  // A negative difference would wrap to a huge unsigned value in the cast below. Otherwise
  // fractions are dropped: 1999 microseconds give 1.
  if (now < start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

void ServerState::stamp_activity() {
  // The release store pairs with the acquire load in activity_stamp().
  activity_stamp_ms.store(elapsed_whole_ms(start_instant, Clock::now()), std::memory_order_release);
}

void ServerState::request_shutdown() { lifecycle.send(true); }

}  // namespace qelvok::lsp
