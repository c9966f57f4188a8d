// "formatWorkspace": hands the command's token to the workspace formatter and answers its text.
#include <boost/json/value.hpp>

#include "lsp/commands/commands.hpp"
#include "lsp/doc_features/format_workspace.hpp"

namespace qelvok::lsp::commands {

Result format_workspace(Handle handle, Token token) {
  auto run = format::format_workspace(std::move(handle), std::move(token));
  co_return boost::json::value(co_await std::move(run));
}

}  // namespace qelvok::lsp::commands
