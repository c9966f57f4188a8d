// "formatWorkspace": hands the command's token to the workspace formatter and answers its text, or
// "Request cancelled" when it was cancelled while the editor's answer to its edit was awaited.
#include <boost/json/value.hpp>

#include "lsp/commands/commands.hpp"
#include "lsp/doc_features/format_workspace.hpp"

namespace qelvok::lsp::commands {

Result format_workspace(Handle handle, Token token) {
  auto run = format::format_workspace(std::move(handle), std::move(token));
  auto message = co_await std::move(run);
  if (!message) co_return jsonrpc::request_cancelled();
  co_return boost::json::value(std::move(*message));
}

}  // namespace qelvok::lsp::commands
