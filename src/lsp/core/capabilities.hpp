#pragma once
// What initialize negotiates with the editor: the position encoding, the editor capabilities the
// server records, and the server capabilities it announces.
#include <array>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

namespace qelvok::lsp::config {

inline constexpr std::string_view kServerName = "qelvok-server";
inline constexpr std::string_view kServerVersion = "3.4.0";

// The workspace commands, in the order they are announced.
inline constexpr std::array<std::string_view, 14> kCommands{
    "getFileTypes",
    "exportProfilingLog",
    "cacheVanilla",
    "clearAllCaches",
    "reloadrulesconfig",
    "genlocall",
    "fixAllWorkspace",
    "formatWorkspace",
    "reindexWorkspace",
    "validateWorkspace",
    "writeDiagnosticsBaseline",
    "getGraphData",
    "getGraphEntityAtPosition",
    "getSetupReport",
};

// The editor capabilities the server acts on; each false unless the editor states it as true.
struct ClientCapabilityFlags {
  bool hierarchical_document_symbols =
      false;                              // textDocument.documentSymbol.hierarchicalDocumentSymbolSupport
  bool completion_label_details = false;  // textDocument.completion.completionItem.labelDetailsSupport
  bool completion_snippets = false;       // textDocument.completion.completionItem.snippetSupport
  bool workspace_edit_document_changes = false;     // workspace.workspaceEdit.documentChanges
  bool work_done_progress = false;                  // window.workDoneProgress
  bool semantic_tokens_refresh = false;             // workspace.semanticTokens.refreshSupport
  bool code_lens_refresh = false;                   // workspace.codeLens.refreshSupport
  bool watched_files_dynamic_registration = false;  // workspace.didChangeWatchedFiles.dynamicRegistration
};

// `capabilities` is the editor's ClientCapabilities (any JSON value).
ClientCapabilityFlags read_client_capabilities(const boost::json::value& capabilities);

// "utf-32" when `general.positionEncodings` holds exactly "utf-32", else "utf-16".
std::string negotiate_position_encoding(const boost::json::value& capabilities);

// The ServerCapabilities announced in the initialize answer; `positionEncoding` appears only
// for "utf-32".
boost::json::object server_capabilities(std::string_view position_encoding);

}  // namespace qelvok::lsp::config
