#pragma once
// Renaming a scripted variable ('@' and its name): a variable is defined in one file and used in
// others, so it is renamed in every script document of the workspace that writes it (open ones
// from their buffers, the others read from disk through the budgeted sweep), never in one
// document alone, and in every letter case (the index compares variable names ignoring ASCII
// case). All or nothing: a new name the index knows as a variable already, a document that
// cannot be read, an open document that changed meanwhile, an unread file over the scan's cap
// that may use it, or a target outside the workspace folders refuses the whole rename.
//
// The same sweep gives the variable's places to navigation (definition, references, hover).
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/rename/document_versions.hpp"
#include "analysis/rename/rename_edits.hpp"
#include "analysis/rename/variable_places.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/protocol/rename.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::rename {

// The variable's places in one document; `uri` is the URI text as the sweep was given it.
struct VariableDocumentPlaces {
  std::string uri;
  std::vector<analysis::rename::VariablePlace> places;
};

// What one sweep found, documents in sweep order (the request's document first), only those
// with places; `documents_changed` when an open document changed while it ran.
struct VariableSweep {
  std::vector<VariableDocumentPlaces> documents;
  bool documents_changed = false;
};

// Sweeps `files` (when given) or every script document of the workspace, the request's document
// `uri` always first, for the places of `variable` ('@' and its name); the sweep's read or budget
// error when a document cannot be read.
rt::Task<navigation::NavigationResult<VariableSweep>> sweep_variable_places(
    ServerHandle& handle, std::string uri, std::string variable,
    std::optional<std::vector<std::string>> files = std::nullopt);

// The edit, none when no document writes the variable, or the refusal. `variable` and `new_name`
// both start with '@'; `uri` is the requesting document, always searched.
using VariableRenameOutcome =
    std::variant<std::monostate, protocol::RenameWorkspaceEdit, analysis::rename::RenameError>;
rt::Task<VariableRenameOutcome> rename_scripted_variable(ServerHandle& handle, std::string uri, std::string variable,
                                                         std::string new_name,
                                                         const analysis::rename::DocumentVersions& versions);

}  // namespace qelvok::lsp::rename
