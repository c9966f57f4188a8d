// "clearAllCaches": removes the cache files, drops the in-memory indexes and scans the workspace.
#include <shared_mutex>

#include "lsp/commands/cache_purge.hpp"
#include "lsp/commands/command_steps.hpp"
#include "lsp/commands/commands.hpp"
#include "lsp/config/cache_dir.hpp"
#include "lsp/config/rules_state.hpp"
#include "lsp/core/state.hpp"
#include "lsp/scan/workspace_retry.hpp"
#include "support/ui_texts.hpp"

namespace qelvok::lsp::commands {

namespace i18n = support::i18n;

// Files go first, then the in-memory indexes and lookup cache, then the workspace is scanned.
// Purge errors do not stop the command; they end up in its final text.
Result clear_all_caches(Handle handle, Token token) {
  auto progress =
      co_await command_progress::begin(*handle, std::move(token), "Qelvok: Clear all caches and reindex", true);
  // The last point where a cancel leaves the caches untouched; the next look at the flag here
  // comes after the scan.
  if (progress.cancelled()) {
    co_return co_await end_with_text(std::move(progress), "Cancelled; no caches were cleared.");
  }
  co_await command_progress::report_step(progress, command_progress::ScanPhase::Discover);
  std::optional<std::filesystem::path> dir;
  {
    // The setting is copied inside this block so the lock is released before the awaits below.
    std::shared_lock lock(handle->state->settings_mutex);
    dir = handle->state->settings.cache_dir;
  }
  if (!dir) dir = paths::default_cache_dir();
  cache_purge::CachePurgeReport report;
  // With no directory the purge is skipped and the report stays at 0 removed, while the indexes
  // are still dropped and rebuilt.
  if (dir && !dir->empty()) {
    auto blocking_task0 = rt::block_in_place([d = *dir]() { return cache_purge::purge_cache_dir(d); });
    report = co_await std::move(blocking_task0);
  }
  state::reset_workspace_indexes(*handle);
  state::clear_lookup_cache(*handle);
  // Taken after the purge, so time spent deleting files does not shorten the scan's 180 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  const auto outcome = co_await scan::validate_workspace_with_retry(handle, deadline, &progress);
  // Stands for every outcome other than Completed and Stopped.
  auto status = i18n::UiTextKey::StatusReindexPending;
  if (outcome == scan::ScanOutcome::Completed) {
    status = i18n::UiTextKey::StatusReindexed;
  } else if (outcome == scan::ScanOutcome::Stopped && progress.cancelled()) {
    // The indexes were already reset when the user cancelled, so a later revalidation is scheduled
    // to fill them again.
    scan::workspace::spawn_deferred_revalidation(handle, "clearAllCaches");
    status = i18n::UiTextKey::StatusReindexCancelledRebuilding;
  } else if (outcome == scan::ScanOutcome::Stopped) {
    status = i18n::UiTextKey::StatusRevalidationCancelled;
  }
  const std::string status_text(i18n::ui_text(status));
  const std::string removed = std::to_string(report.removed);
  std::string message;
  if (report.errors.empty()) {
    message = i18n::fill_placeholders(i18n::ui_text(i18n::UiTextKey::CommandCachesCleared), {removed, status_text});
  } else {
    std::string joined;
    for (const auto& error : report.errors) {
      if (!joined.empty()) joined += "; ";
      joined += error;
    }
    message = i18n::fill_placeholders(i18n::ui_text(i18n::UiTextKey::CommandCachesClearedWithErrors),
                                      {removed, std::to_string(report.errors.size()), status_text, joined});
  }
  co_return co_await end_with_text(std::move(progress), std::move(message));
}

}  // namespace qelvok::lsp::commands
