#pragma once
// Renaming a scripted variable ('@' and its name): a variable is defined in one file and used in
// others, so it is renamed in every script document of the workspace that writes it (open ones
// from their buffers, the others read from disk through the budgeted sweep), never in one
// document alone. All or nothing: a document that cannot be read, an open document that changed
// meanwhile, an unread file over the scan's cap that may use it, or a target outside the
// workspace folders refuses the whole rename.
#include <string>
#include <variant>

#include "analysis/rename/document_versions.hpp"
#include "analysis/rename/rename_edits.hpp"
#include "lsp/protocol/rename.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::rename {

// The edit, none when no document writes the variable, or the refusal. `variable` and `new_name`
// both start with '@'; `uri` is the requesting document, always searched.
using VariableRenameOutcome =
    std::variant<std::monostate, protocol::RenameWorkspaceEdit, analysis::rename::RenameError>;
rt::Task<VariableRenameOutcome> rename_scripted_variable(ServerHandle& handle, std::string uri, std::string variable,
                                                         std::string new_name,
                                                         const analysis::rename::DocumentVersions& versions);

}  // namespace qelvok::lsp::rename
