#pragma once
// Steps the workspace commands share: answering a text as the command's end message, and the
// UI texts by outcome of an awaited scan.
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "lsp/core/command_progress.hpp"
#include "lsp/scan/workspace.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp::commands {

// Ends the progress with `text` as its message and answers the text as a JSON string.
rt::Task<boost::json::value> end_with_text(command_progress::CommandProgress progress, std::string text);

// The deadline of the commands' scan retry: QELVOK_RETRY_DEADLINE_MS, else 60 s from now.
std::chrono::steady_clock::time_point default_scan_deadline();

}  // namespace qelvok::lsp::commands
