#pragma once
// The server side of a rename's edits: the document versions captured before the edits are
// collected, the check that every edited file lies in the workspace folders, and the assembly of
// the workspace edit under the document-store mutex, refused when a touched document or the
// store's change counter moved since the capture.
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/rename/document_versions.hpp"
#include "analysis/rename/rename_edits.hpp"
#include "jsonrpc/message.hpp"
#include "lsp/protocol/rename.hpp"

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::rename {

using analysis::rename::DocumentVersions;
using analysis::rename::FileEdits;
using analysis::rename::RenameError;

// Every open document's version and text hash, and the change counter, read under the store lock.
DocumentVersions capture_document_versions(ServerState& state);

// None when every target may be edited. One target for the request's own document passes
// without looking at the disk; otherwise each goes through the edit access check against the
// workspace folders and the first refusal answers.
std::optional<RenameError> check_edit_targets(ServerState& state, const std::vector<FileEdits>& targets,
                                              std::string_view request_uri);

// The workspace edit of the targets in the client's form, or the content-modified error. Targets
// whose URI does not parse are dropped.
std::variant<protocol::RenameWorkspaceEdit, RenameError> build_workspace_edit(ServerState& state,
                                                                        std::vector<FileEdits> targets,
                                                                        const DocumentVersions& captured);

inline jsonrpc::ResponseError to_response(const RenameError& error) {
  return jsonrpc::make_error(error.code, error.message);
}

}  // namespace qelvok::lsp::rename
