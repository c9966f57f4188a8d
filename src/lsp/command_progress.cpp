#include "lsp/command_progress.hpp"

#include <boost/json/value_to.hpp>

#include "lsp/state.hpp"
#include "profiling/log.hpp"

namespace qelvok::lsp::command_progress {

namespace {
constexpr std::string_view kLogTarget = "qelvok_lsp::command_progress";
}

std::string progress_key(const protocol::ProgressToken& token) {
  if (const auto* n = std::get_if<std::int32_t>(&token)) return "n:" + std::to_string(*n);
  return "s:" + std::get<std::string>(token);
}

rt::Task<void> handle_cancel(ServerState&, boost::json::value params) {
  std::string key;
  try {
    key = progress_key(boost::json::value_to<protocol::WorkDoneProgressCancelParams>(params).token);
  } catch (const std::exception& e) {
    QELVOK_WARN(kLogTarget, "invalid window/workDoneProgress/cancel parameters",
                {"error", e.what()});
    co_return;
  }
  QELVOK_DEBUG(kLogTarget, "cancel for an unknown or finished progress token", {"token", key});
  co_return;
}

}  // namespace qelvok::lsp::command_progress
