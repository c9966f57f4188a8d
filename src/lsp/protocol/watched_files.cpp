/*
 * Decodes the watched-files notification by copying the URI and type of each entry into an event,
 * keeping order and duplicates; a malformed entry throws, so no partial list is returned.
 */
#include "lsp/protocol/watched_files.hpp"

#include <boost/json.hpp>

#include "lsp/protocol/json_read.hpp"

namespace qelvok::lsp::protocol {

namespace json = boost::json;

DidChangeWatchedFilesParams tag_invoke(json::value_to_tag<DidChangeWatchedFilesParams>, const json::value& v) {
  DidChangeWatchedFilesParams out;
  const auto& changes = required_array(required_object(v, "parameters"), "changes");
  out.changes.reserve(changes.size());
  for (const auto& entry : changes) {
    const auto& event = required_object(entry, "a file event");
    out.changes.push_back({required_string(event, "uri"), required_i32(event, "type")});
  }
  return out;
}

}  // namespace qelvok::lsp::protocol
