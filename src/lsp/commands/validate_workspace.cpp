// "validateWorkspace": a full workspace scan; answers the summary of the last workspace validation,
// {"busy": true} or {"cancelled": true}.
#include <boost/json.hpp>

#include "lsp/commands/command_steps.hpp"
#include "lsp/commands/commands.hpp"
#include "lsp/config/rules_state.hpp"
#include "lsp/core/state.hpp"
#include "lsp/scan/workspace_retry.hpp"
#include "support/ui_texts.hpp"

namespace qelvok::lsp::commands {

namespace i18n = support::i18n;

Result validate_workspace(Handle handle, Token token) {
  auto progress = co_await command_progress::begin(
      *handle, std::move(token), std::string(i18n::ui_text(i18n::UiTextKey::CommandValidateWorkspace)), true);
  const auto outcome = co_await scan::validate_workspace_with_retry(handle, default_scan_deadline(), &progress);
  boost::json::value answer;
  if (outcome == scan::ScanOutcome::Stopped) {
    answer = boost::json::object{{"cancelled", true}};
  } else if (outcome == scan::ScanOutcome::AlreadyRunning) {
    answer = boost::json::object{{"busy", true}};
  } else {
    // The summary is copied under its lock, so the conversion to JSON runs without holding it.
    std::optional<WorkspaceValidationSummary> summary;
    {
      std::lock_guard lock(handle->state->last_scan_summary_mutex);
      summary = handle->state->last_scan_summary;
    }
    // The summary is still empty if none has been stored; the client then gets a message object
    // instead.
    answer = summary ? summary->to_json()
                     : boost::json::value(boost::json::object{{"message", "workspace validation did not complete"}});
  }
  // All three outcomes come together here, so the progress is ended once whatever the answer. It
  // ends without a text, as the result travels in the answer itself.
  co_await command_progress::end(std::move(progress), std::nullopt);
  co_return answer;
}

}  // namespace qelvok::lsp::commands
