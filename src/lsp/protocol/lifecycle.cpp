/*
 * Writes the server's answer to the initialize request as JSON. Each overload builds one object
 * and passes nested structures to json::value_from, which picks the overload for that type. An
 * unset optional leaves its member out, while one set to false is still written.
 */
#include "lsp/protocol/lifecycle.hpp"

#include <boost/json.hpp>

namespace qelvok::lsp::protocol {

namespace json = boost::json;

void tag_invoke(json::value_from_tag, json::value& out, const SaveOptions& v) {
  json::object o;
  if (v.include_text) o["includeText"] = *v.include_text;
  out = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& out, const TextDocumentSyncOptions& v) {
  json::object o;
  if (v.open_close) o["openClose"] = *v.open_close;
  // A scoped enum has no implicit conversion to a JSON value, so the kind goes out as its number:
  // Incremental becomes 2.
  if (v.change) o["change"] = static_cast<std::int32_t>(*v.change);
  if (v.will_save) o["willSave"] = *v.will_save;
  if (v.will_save_wait_until) o["willSaveWaitUntil"] = *v.will_save_wait_until;
  if (v.save) o["save"] = json::value_from(*v.save);
  out = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& out, const ServerCapabilities& v) {
  json::object o;
  if (v.text_document_sync) o["textDocumentSync"] = json::value_from(*v.text_document_sync);
  out = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& out, const ServerInfo& v) {
  json::object o;
  o["name"] = v.name;
  if (v.version) o["version"] = *v.version;
  out = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& out, const InitializeResult& v) {
  json::object o;
  // Written even when no capability is set, then as an empty object, because the protocol requires
  // the member.
  o["capabilities"] = json::value_from(v.capabilities);
  if (v.server_info) o["serverInfo"] = json::value_from(*v.server_info);
  out = std::move(o);
}

}  // namespace qelvok::lsp::protocol
