/*
 * Binds the shared root-key and relative-text helpers to the server's lenient URI decoding, so a
 * folder and the documents below it are decoded alike.
 */
#include "lsp/access/root_paths.hpp"

#include "lsp/access/paths.hpp"
#include "support/line_text.hpp"

namespace qelvok::lsp::paths {

std::shared_ptr<const std::string> root_key(std::string_view root_uri) {
  return support::paths::root_key(root_uri, &uri_to_path_string);
}

std::string root_relative_text(std::string_view uri_or_path, const std::shared_ptr<const std::string>& root_key) {
  std::optional<std::string_view> key;
  // A null pointer becomes an absent key, not an empty one.
  if (root_key) key = *root_key;
  return support::paths::root_relative_text(uri_or_path, key, &uri_to_path_string);
}

}  // namespace qelvok::lsp::paths
