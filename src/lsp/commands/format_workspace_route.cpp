/*
 * Answers every call with a -32803 request-failed error, using neither the handle nor the progress
 * token it is given.
 */
#include "lsp/commands/format_workspace_route.hpp"

#include "lsp/commands/commands.hpp"

namespace qelvok::lsp::commands {

rt::Task<jsonrpc::RequestResult> run_format_workspace(std::shared_ptr<ServerHandle>,
                                                      std::optional<protocol::ProgressToken>) {
  co_return request_failed("formatWorkspace: the workspace formatter is not available");
}

}  // namespace qelvok::lsp::commands
