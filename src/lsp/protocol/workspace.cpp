/*
 * Decodes the workspace notifications into lists of URIs and rename pairs. The file and folder
 * decoders share uris_of, which takes one "uri" from each entry and keeps order and duplicates.
 * They throw on a malformed shape, whereas the configuration settings are taken over as they come,
 * without validation.
 */
#include "lsp/protocol/workspace.hpp"

#include <boost/json.hpp>

#include "lsp/protocol/json_read.hpp"

namespace qelvok::lsp::protocol {

namespace json = boost::json;

namespace {

std::vector<std::string> uris_of(const json::array& list, std::string_view what) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& entry : list) out.push_back(required_string(required_object(entry, what), "uri"));
  return out;
}

}  // namespace

FileUrisParams tag_invoke(json::value_to_tag<FileUrisParams>, const json::value& v) {
  return {uris_of(required_array(required_object(v, "parameters"), "files"), "a file")};
}

RenameFilesParams tag_invoke(json::value_to_tag<RenameFilesParams>, const json::value& v) {
  RenameFilesParams out;
  const auto& files = required_array(required_object(v, "parameters"), "files");
  out.files.reserve(files.size());
  for (const auto& entry : files) {
    const auto& file = required_object(entry, "a file rename");
    out.files.push_back({required_string(file, "oldUri"), required_string(file, "newUri")});
  }
  return out;
}

WorkspaceFoldersChange tag_invoke(json::value_to_tag<WorkspaceFoldersChange>, const json::value& v) {
  const auto& event = required_object_member(required_object(v, "parameters"), "event");
  return {uris_of(required_array(event, "added"), "a workspace folder"),
          uris_of(required_array(event, "removed"), "a workspace folder")};
}

DidChangeConfigurationParams take_configuration_params(json::value&& params) {
  DidChangeConfigurationParams out;
  if (auto* object = params.if_object()) {
    // Move assignment steals the tree only when both values share a memory resource, otherwise
    // Boost.JSON copies it; either way, the caller should not rely on "settings" in the parameters
    // afterwards.
    if (auto* settings = object->if_contains("settings")) out.settings = std::move(*settings);
  }
  return out;
}

}  // namespace qelvok::lsp::protocol
