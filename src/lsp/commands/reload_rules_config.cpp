// "reloadrulesconfig": reloads the rules from the configured directory, then scans the workspace.
#include <filesystem>
#include <shared_mutex>

#include "lsp/commands/command_steps.hpp"
#include "lsp/commands/commands.hpp"
#include "lsp/config/configuration_change.hpp"
#include "lsp/config/rules_reload.hpp"
#include "lsp/core/state.hpp"
#include "lsp/scan/workspace_retry.hpp"
#include "rules/load.hpp"
#include "support/ui_texts.hpp"

namespace qelvok::lsp::commands {

namespace i18n = support::i18n;

Result reload_rules_config(Handle handle, Token token) {
  std::optional<std::filesystem::path> dir;
  {
    std::shared_lock lock(handle->state->settings_mutex);
    dir = handle->state->settings.roots.rules_dir;
  }
  // Answered before the progress is begun, so there is none to end on this path.
  if (!dir) {
    co_return boost::json::value(boost::json::string(i18n::ui_text(i18n::UiTextKey::CommandNoRulesDirectory)));
  }
  auto progress = co_await command_progress::begin(*handle, std::move(token), "Qelvok: Reload config rules", true);
  auto reload = config::reload_rules(handle, *dir, rules::kRulesScanBudget);
  // The reload has to finish before the scan starts, so that the scan works with the rules it
  // leaves behind.
  co_await std::move(reload);
  bool loaded = false;
  {
    std::shared_lock lock(handle->state->rules_mutex);
    // Success is read from the state: a rule set is present once the reload is over.
    loaded = handle->state->rule_set != nullptr;
  }
  const auto outcome = co_await scan::validate_workspace_with_retry(handle, default_scan_deadline(), &progress);
  // A scan that was already running may have begun with the earlier rules, so a later revalidation
  // is requested. With no rule set loaded there is nothing to revalidate against.
  if (outcome == scan::ScanOutcome::AlreadyRunning && loaded) {
    scan::workspace::spawn_deferred_revalidation(handle, "reloadrulesconfig");
  }
  co_return co_await end_with_text(std::move(progress), config::rules_reload_message(loaded, outcome, *dir));
}

}  // namespace qelvok::lsp::commands
