/*
 * Holds both directions of the LSP initialize negotiation: reading what the editor can do and
 * writing what the server offers. The functions keep no state and work on their arguments and
 * constant tables alone. The text returned by negotiate_position_encoding() is the form
 * server_capabilities() expects, so both must spell "utf-32" alike.
 */
#include "lsp/core/capabilities.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value_from.hpp>

#include "lsp/protocol/json_read.hpp"
#include "lsp/protocol/lifecycle.hpp"
#include "lsp/doc_features/semantic_legend.hpp"

namespace qelvok::lsp::config {
namespace {

namespace json = boost::json;

// The characters are copied into JSON strings, so the array does not depend on the span
// afterwards.
json::array texts(std::span<const std::string_view> items) {
  json::array out;
  for (auto item : items) out.emplace_back(item);
  return out;
}

}  // namespace

ClientCapabilityFlags read_client_capabilities(const json::value& caps) {
  ClientCapabilityFlags flags;
  flags.hierarchical_document_symbols =
      protocol::true_at(caps, {"textDocument", "documentSymbol", "hierarchicalDocumentSymbolSupport"});
  flags.completion_label_details =
      protocol::true_at(caps, {"textDocument", "completion", "completionItem", "labelDetailsSupport"});
  flags.completion_snippets =
      protocol::true_at(caps, {"textDocument", "completion", "completionItem", "snippetSupport"});
  flags.workspace_edit_document_changes = protocol::true_at(caps, {"workspace", "workspaceEdit", "documentChanges"});
  flags.work_done_progress = protocol::true_at(caps, {"window", "workDoneProgress"});
  flags.semantic_tokens_refresh = protocol::true_at(caps, {"workspace", "semanticTokens", "refreshSupport"});
  flags.code_lens_refresh = protocol::true_at(caps, {"workspace", "codeLens", "refreshSupport"});
  flags.watched_files_dynamic_registration =
      protocol::true_at(caps, {"workspace", "didChangeWatchedFiles", "dynamicRegistration"});
  return flags;
}

std::string negotiate_position_encoding(const json::value& caps) {
  // The editor's order of preference plays no part: ["utf-16","utf-32"] gives "utf-32", while
  // ["utf-8","utf-16"] gives "utf-16". A missing member or one that is not an array also ends in
  // "utf-16", the encoding LSP assumes by default.
  if (const auto* offered = protocol::member_at(caps, {"general", "positionEncodings"})) {
    if (const auto* list = offered->if_array()) {
      for (const auto& entry : *list) {
        if (entry.is_string() && entry.get_string() == "utf-32") return "utf-32";
      }
    }
  }
  return "utf-16";
}

json::object server_capabilities(std::string_view position_encoding) {
  json::object caps;
  // For any other encoding the member is left out, which an LSP editor reads as UTF-16.
  if (position_encoding == "utf-32") caps["positionEncoding"] = "utf-32";

  // Whole texts on every change; open, close and save (without the text) notifications.
  protocol::TextDocumentSyncOptions sync;
  sync.open_close = true;
  sync.change = protocol::TextDocumentSyncKind::Full;
  sync.save = protocol::SaveOptions{false};
  caps["textDocumentSync"] = json::value_from(sync);

  caps["selectionRangeProvider"] = true;
  caps["hoverProvider"] = true;
  // With resolveProvider true the editor may ask for the details of a single item later, so the
  // first list can stay light.
  caps["completionProvider"] = json::object{
      {"triggerCharacters", json::array{"=", "<", "[", "$", "#"}},
      {"resolveProvider", true},
  };
  caps["definitionProvider"] = true;
  caps["referencesProvider"] = true;
  caps["documentHighlightProvider"] = true;
  caps["documentSymbolProvider"] = true;
  caps["workspaceSymbolProvider"] = true;
  // Without a resolve step, each code action has to be complete in its first answer.
  caps["codeActionProvider"] = json::object{
      {"codeActionKinds", json::array{"quickfix", "source.fixAll"}},
      {"resolveProvider", false},
  };
  caps["codeLensProvider"] = json::object{{"resolveProvider", true}};
  caps["documentFormattingProvider"] = true;
  caps["documentRangeFormattingProvider"] = true;
  caps["renameProvider"] = json::object{{"prepareProvider", true}};
  caps["documentLinkProvider"] = json::object{{"resolveProvider", false}};
  caps["colorProvider"] = true;
  caps["foldingRangeProvider"] = true;
  caps["executeCommandProvider"] = json::object{
      {"commands", texts(kCommands)},
      {"workDoneProgress", true},
  };

  // One filter serves all three file operations. The glob goes by extension: "common/a.txt"
  // matches and "a.png" does not, so the editor sends nothing for the latter.
  const json::object file_filter{
      {"scheme", "file"},
      {"pattern", json::object{{"glob", "**/*.{txt,gui,gfx,asset,yml,qzt}"}}},
  };
  const json::object file_operation{{"filters", json::array{file_filter}}};
  // Announcing changeNotifications is what makes the editor send
  // workspace/didChangeWorkspaceFolders.
  caps["workspace"] = json::object{
      {"workspaceFolders", json::object{{"supported", true}, {"changeNotifications", true}}},
      {"fileOperations",
       json::object{
           {"didCreate", file_operation}, {"didRename", file_operation}, {"didDelete", file_operation}}},
  };
  caps["callHierarchyProvider"] = true;

  // Encoded tokens refer to a type by its index and to modifiers by bit position in these lists,
  // so their order must agree with the code that encodes tokens.
  const auto legend = semantic::legend();
  caps["semanticTokensProvider"] = json::object{
      {"legend", json::object{{"tokenTypes", texts(legend.token_types)},
                              {"tokenModifiers", texts(legend.token_modifiers)}}},
      {"range", true},
      {"full", json::object{{"delta", true}}},
  };
  caps["inlayHintProvider"] = true;
  return caps;
}

}  // namespace qelvok::lsp::config
