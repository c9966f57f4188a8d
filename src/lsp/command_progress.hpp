#pragma once

// Progress and cancellation of long workspace commands.
//
// Partial: there is no progress registry yet (no command reports progress), so
// window/workDoneProgress/cancel always finds an unknown token; begin, report, end and the
// phase sampler come with the commands.

#include <string>

#include <boost/json/value.hpp>

#include "lsp/protocol/progress.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::command_progress {

// "n:{integer}" for an integer token, "s:{text}" for a text token.
std::string progress_key(const protocol::ProgressToken& token);

// The handler of window/workDoneProgress/cancel (never answered).
rt::Task<void> handle_cancel(ServerState& state, boost::json::value params);

}  // namespace qelvok::lsp::command_progress
