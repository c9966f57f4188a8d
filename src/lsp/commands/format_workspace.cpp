// "formatWorkspace": hands the command's token to the workspace formatter and answers its text.
#include "lsp/commands/commands.hpp"
#include "lsp/commands/format_workspace_route.hpp"

namespace qelvok::lsp::commands {

Result format_workspace(Handle handle, Token token) {
  co_return co_await run_format_workspace(std::move(handle), std::move(token));
}

}  // namespace qelvok::lsp::commands
