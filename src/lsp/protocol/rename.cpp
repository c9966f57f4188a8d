/*
 * Reads rename parameters and writes the resulting edit in one of two shapes. The versioned flag
 * chooses between a list with one entry per document, each with its version, and an object of edit
 * lists keyed by URI.
 */
#include "lsp/protocol/rename.hpp"

#include <boost/json.hpp>

#include "lsp/protocol/json_read.hpp"

namespace qelvok::lsp::protocol {

namespace json = boost::json;

RenameParams tag_invoke(json::value_to_tag<RenameParams>, const json::value& v) {
  RenameParams out;
  out.position = json::value_to<TextDocumentPositionParams>(v);
  // An empty name passes; only a missing or non-string one throws.
  out.new_name = required_string(required_object(v, "parameters"), "newName");
  return out;
}

namespace {

json::array edit_array(const std::vector<TextEdit>& edits) {
  json::array out;
  out.reserve(edits.size());
  for (const auto& edit : edits) out.push_back(json::value_from(edit));
  return out;
}

}  // namespace

void tag_invoke(json::value_from_tag, json::value& out, const RenameWorkspaceEdit& v) {
  json::object edit;
  if (v.versioned) {
    json::array changes;
    for (const auto& document : v.documents) {
      json::object identifier{{"uri", document.uri}};
      identifier["version"] = document.version ? json::value(*document.version) : json::value(nullptr);
      changes.push_back(json::object{{"edits", edit_array(document.edits)}, {"textDocument", std::move(identifier)}});
    }
    edit["documentChanges"] = std::move(changes);
  } else {
    json::object changes;
    for (const auto& document : v.documents) {
      // Looking up a new URI inserts null, which the next line turns into an array. Documents
      // sharing a URI are merged: two edits and then one give a single list of three, in order.
      auto& list = changes[document.uri];
      if (!list.is_array()) list = json::array();
      for (const auto& e : document.edits) list.as_array().push_back(json::value_from(e));
    }
    edit["changes"] = std::move(changes);
  }
  out = std::move(edit);
}

}  // namespace qelvok::lsp::protocol
