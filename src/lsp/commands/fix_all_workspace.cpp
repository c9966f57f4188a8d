// "fixAllWorkspace": the workspace fix-all; answers its summary text.
#include <boost/json.hpp>

#include "lsp/code_action/fix_all_workspace.hpp"
#include "lsp/commands/commands.hpp"

namespace qelvok::lsp::commands {

Result fix_all_workspace(Handle handle) {
  auto text = co_await code_action::fix_all::fix_all_workspace(std::move(handle));
  co_return boost::json::value(boost::json::string(text));
}

}  // namespace qelvok::lsp::commands
