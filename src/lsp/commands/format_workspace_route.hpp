#pragma once
// The route of "formatWorkspace" to the workspace formatter: formats every workspace script file,
// applies the changes as one workspace edit under its own progress and answers a text.
#include <memory>
#include <optional>
#include <string>

#include "jsonrpc/message.hpp"
#include "lsp/protocol/progress.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::commands {

// Stand-in until the workspace formatter is wired in: fails with -32803.
rt::Task<jsonrpc::RequestResult> run_format_workspace(std::shared_ptr<ServerHandle> handle,
                                                      std::optional<protocol::ProgressToken> token);

}  // namespace qelvok::lsp::commands
