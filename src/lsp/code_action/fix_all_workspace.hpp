#pragma once
// The workspace fix-all: every fix the server has published, for every file whose text is still
// the one its diagnostics were published for and that may be edited, sent to the editor as one
// workspace/applyEdit; answers a one-line summary. Stale registry entries are pruned.
#include <memory>
#include <string>

#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::code_action::fix_all {

rt::Task<std::string> fix_all_workspace(std::shared_ptr<ServerHandle> handle);

}  // namespace qelvok::lsp::code_action::fix_all
