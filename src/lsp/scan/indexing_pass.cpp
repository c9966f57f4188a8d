#include "lsp/scan/indexing_pass.hpp"

#include <mutex>
#include <shared_mutex>
#include <string>

#include "lsp/state.hpp"

namespace qelvok::lsp::scan::workspace {

file_manager::Result<std::uint64_t> index_workspace_files(ServerState& state) {
  const std::uint64_t revision = state.configuration_change_counter.load(std::memory_order_acquire);
  std::uint64_t attempt = 0;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state.indexing_inputs_mutex);
    attempt = ++state.indexing_inputs.merge_attempts;
    generation = state.indexing_inputs.index_generation;
  }
  std::uint64_t committed = 0;
  {
    std::lock_guard inputs(state.indexing_inputs_mutex);
    std::unique_lock info(state.workspace_info_mutex);
    std::shared_lock settings(state.settings_mutex);
    const bool unchanged = state.configuration_change_counter.load(std::memory_order_acquire) == revision &&
                           state.indexing_inputs.merge_attempts == attempt &&
                           state.indexing_inputs.index_generation == generation;
    if (!unchanged) return file_manager::FileScanError::io(std::string(kPublicationRace));
    // Without a base-game folder there is nothing to merge: the base game counts as merged.
    if (!state.settings.roots.base_game_dir) state.base_game_merged.store(true, std::memory_order_release);
    committed = ++state.indexing_inputs.index_generation;
  }
  state.state_generation.fetch_add(1, std::memory_order_acq_rel);
  return committed;
}

bool is_publication_race(const file_manager::FileScanError& error) {
  return error.kind == file_manager::FileScanError::Kind::Io && error.io_message == kPublicationRace;
}

}  // namespace qelvok::lsp::scan::workspace
