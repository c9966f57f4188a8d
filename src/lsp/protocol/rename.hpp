#pragma once
// The parameters and results of textDocument/rename and textDocument/prepareRename: the
// position with the new name, and the workspace edit in its two forms (versioned document
// changes when the client supports them, else a map of changes by URI).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

#include "lsp/protocol/basic.hpp"
#include "lsp/protocol/formatting.hpp"
#include "lsp/protocol/text_document.hpp"

namespace qelvok::lsp::protocol {

struct RenameParams {
  TextDocumentPositionParams position;
  std::string new_name;
};

// A rename's workspace edit (`TextDocumentEdit` as formatting's: `version` null for a document
// that was not open). Exactly one of the two forms is written: `documentChanges` when
// `versioned`, else `changes` (a document named twice gets both lists of edits, the first one's
// first).
struct RenameWorkspaceEdit {
  bool versioned = false;
  std::vector<TextDocumentEdit> documents;
};

RenameParams tag_invoke(boost::json::value_to_tag<RenameParams>, const boost::json::value& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const RenameWorkspaceEdit& v);

}  // namespace qelvok::lsp::protocol
