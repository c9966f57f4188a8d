/*
 * InitializeResult is the root of a small tree: it holds the capabilities, which lead to the sync
 * options and on to the save options. The optionals start unset, and an unset one is missing from
 * the JSON. The conversions run only from struct to JSON, and must stay in the namespace of their
 * types so that argument-dependent lookup finds them.
 */
#pragma once

// LSP structures of the initialize handshake, with their JSON forms.

#include <boost/json/fwd.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qelvok::lsp::protocol {

// TextDocumentSyncKind: 0 none, 1 full, 2 incremental.
enum class TextDocumentSyncKind : std::int32_t { None = 0, Full = 1, Incremental = 2 };

struct SaveOptions {
  std::optional<bool> include_text;  // "includeText"
};

struct TextDocumentSyncOptions {
  std::optional<bool> open_close;                 // "openClose"
  // Unset leaves the member out, while None writes 0.
  std::optional<TextDocumentSyncKind> change;     // "change"
  std::optional<bool> will_save;                  // "willSave"
  std::optional<bool> will_save_wait_until;       // "willSaveWaitUntil"
  // A SaveOptions with nothing set inside still writes "save" as an empty object.
  std::optional<SaveOptions> save;                // "save"
};

struct ServerCapabilities {
  std::optional<TextDocumentSyncOptions> text_document_sync;  // "textDocumentSync"
};

struct ServerInfo {
  // Written even when empty, unlike the version.
  std::string name;
  std::optional<std::string> version;
};

struct InitializeResult {
  ServerCapabilities capabilities;
  std::optional<ServerInfo> server_info;  // "serverInfo"
};

void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const SaveOptions& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out,
                const TextDocumentSyncOptions& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out,
                const ServerCapabilities& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const ServerInfo& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const InitializeResult& v);

}  // namespace qelvok::lsp::protocol
