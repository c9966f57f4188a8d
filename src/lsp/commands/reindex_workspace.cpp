// "reindexWorkspace": a full workspace scan under the command's progress; answers what became of it.
#include "lsp/commands/command_steps.hpp"
#include "lsp/commands/commands.hpp"
#include "lsp/core/state.hpp"
#include "lsp/scan/workspace_retry.hpp"
#include "support/ui_texts.hpp"

namespace qelvok::lsp::commands {

namespace i18n = support::i18n;

Result reindex_workspace(Handle handle, Token token) {
  auto progress = co_await command_progress::begin(*handle, std::move(token), "Qelvok: Re-index workspace", true);
  // The scan gets a pointer to progress, so it has to stay in place until this await is over; it
  // is moved away only in the last step.
  const auto outcome = co_await scan::validate_workspace_with_retry(handle, default_scan_deadline(), &progress);
  // This text stands for every outcome other than the two tested below, which replace it.
  auto key = i18n::UiTextKey::CommandWorkspaceReindexed;
  if (outcome == scan::ScanOutcome::AlreadyRunning) key = i18n::UiTextKey::CommandReindexInProgress;
  if (outcome == scan::ScanOutcome::Stopped) key = i18n::UiTextKey::CommandReindexCancelled;
  co_return co_await end_with_text(std::move(progress), std::string(i18n::ui_text(key)));
}

}  // namespace qelvok::lsp::commands
