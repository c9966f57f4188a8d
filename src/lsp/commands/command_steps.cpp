/*
 * Gives the commands a shared way to finish with a text and a default deadline for scans.
 */
#include "lsp/commands/command_steps.hpp"

#include "lsp/scan/switches.hpp"

namespace qelvok::lsp::commands {

rt::Task<boost::json::value> end_with_text(command_progress::CommandProgress progress, std::string text) {
  // The text is copied here because the answer below needs it again.
  co_await command_progress::end(std::move(progress), text);
  co_return boost::json::value(boost::json::string(text));
}

std::chrono::steady_clock::time_point default_scan_deadline() {
  return scan::retry_deadline(std::chrono::seconds(60));
}

}  // namespace qelvok::lsp::commands
