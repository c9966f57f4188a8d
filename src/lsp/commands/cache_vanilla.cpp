// "cacheVanilla": rebuilds the base-game index and its cache file from the game's install, then
// indexes the workspace files again. Does not re-validate the workspace. Without a base game to
// rebuild from it, or without rules to index it against, it says so and leaves the indexes as
// they are.
#include "lsp/commands/command_steps.hpp"
#include "lsp/commands/commands.hpp"
#include "lsp/config/rules_state.hpp"
#include "lsp/core/state.hpp"
#include "lsp/scan/indexing_pass.hpp"
#include "lsp/scan/loading_bar.hpp"
#include "lsp/scan/publication.hpp"
#include "lsp/vanilla/vanilla.hpp"
#include "support/ui_texts.hpp"

namespace qelvok::lsp::commands {

namespace i18n = support::i18n;

Result cache_vanilla(Handle handle, Token token) {
  auto progress =
      co_await command_progress::begin(*handle, std::move(token), "Qelvok: Rebuild base-game cache", false);
  if (progress.cancelled()) {
    co_return co_await end_with_text(std::move(progress), "Cancelled before the rebuild started.");
  }
  if (!scan::vanilla::base_game_found(*handle->state)) {
    co_return co_await end_with_text(std::move(progress), "No base-game directory is set or found; nothing was rebuilt.");
  }
  // The base-game index is built against the rules: without them nothing can be rebuilt.
  if (!state::rules_snapshot(*handle->state)) {
    co_return co_await end_with_text(std::move(progress),
                                     std::string(i18n::ui_text(i18n::UiTextKey::CommandVanillaNoRules)));
  }
  co_await command_progress::report_step(progress, command_progress::ScanPhase::Vanilla);
  state::reset_workspace_indexes(*handle);
  std::optional<std::string> failure = co_await scan::vanilla::index_base_game(handle, &progress, true, false);
  if (!failure) {
    auto state = handle->state;
    auto blocking_task0 = rt::block_in_place([state]() { return scan::workspace::index_workspace_files(*state); });
    auto indexed = co_await std::move(blocking_task0);
    if (indexed) {
      config::rebuild_rule_caches(*handle);
    } else {
      failure = indexed.error().fmt();
      state::bump_index_generation(*handle->state);
    }
  } else {
    state::bump_index_generation(*handle->state);
  }
  co_await scan::set_loading_bar(*handle, false, "", std::nullopt, nullptr);
  scan::signal_scan_release();
  std::string message = failure ? "Vanilla cache rebuild failed: " + *failure : "Vanilla cache rebuilt.";
  co_return co_await end_with_text(std::move(progress), std::move(message));
}

}  // namespace qelvok::lsp::commands
