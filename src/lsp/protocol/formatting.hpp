#pragma once

// Parameters and results of document and range formatting and of the workspace formatting
// command's edit: formatting parameters, the workspace edit (as document changes with versions or
// as a map of changes) and the editor's answer to workspace/applyEdit, with their JSON forms.

#include <boost/json/fwd.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lsp/protocol/basic.hpp"

namespace qelvok::lsp::protocol {

// textDocument/formatting: the document and the two options the server reads (tabSize beyond
// 32 bits reads as the largest 32-bit value; the other options are not read).
struct DocumentFormattingParams {
  std::string uri;
  std::uint32_t tab_size = 4;  // "options.tabSize"
  bool insert_spaces = true;   // "options.insertSpaces"
};

// textDocument/rangeFormatting: the same with the range.
struct DocumentRangeFormattingParams {
  std::string uri;
  Range range;
  std::uint32_t tab_size = 4;
  bool insert_spaces = true;
};

// One document's edits in "documentChanges"; the version is null when none is known.
struct TextDocumentEdit {
  std::string uri;
  std::optional<std::int32_t> version;
  std::vector<TextEdit> edits;
};

// A workspace edit: either "documentChanges" (text document edits only) or "changes" (URI text
// -> edits, in the given order); the other member is absent.
struct WorkspaceEdit {
  std::optional<std::vector<TextDocumentEdit>> document_changes;
  std::optional<std::vector<std::pair<std::string, std::vector<TextEdit>>>> changes;
};

// The editor's answer to workspace/applyEdit.
struct ApplyWorkspaceEditResponse {
  bool applied = false;
  std::optional<std::string> failure_reason;  // "failureReason"
};

DocumentFormattingParams tag_invoke(boost::json::value_to_tag<DocumentFormattingParams>,
                                    const boost::json::value& v);
DocumentRangeFormattingParams tag_invoke(boost::json::value_to_tag<DocumentRangeFormattingParams>,
                                         const boost::json::value& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const TextDocumentEdit& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const WorkspaceEdit& v);
// A missing or non-boolean "applied" reads as false; a non-string "failureReason" as absent.
ApplyWorkspaceEditResponse tag_invoke(boost::json::value_to_tag<ApplyWorkspaceEditResponse>,
                                      const boost::json::value& v);

}  // namespace qelvok::lsp::protocol
