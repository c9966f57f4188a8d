/*
 * Reduces a root URI to a slash-normalised key and cuts that key off the front of paths.
 */
#include "lsp/root_paths.hpp"

#include "lsp/paths.hpp"

namespace qelvok::lsp::paths {

// Trailing slashes go, so "/mods/a/" gives "/mods/a" and "/" gives an empty key.
std::shared_ptr<const std::string> root_key(std::string_view root_uri) {
  std::string key = forward_slashes(uri_to_path_string(root_uri));
  while (!key.empty() && key.back() == '/') key.pop_back();
  return std::make_shared<const std::string>(std::move(key));
}

std::string root_relative_text(std::string_view uri_or_path, const std::shared_ptr<const std::string>& root_key) {
  std::string path = forward_slashes(uri_to_path_string(uri_or_path));
  // Without a key, or outside the root, the whole path comes back.
  if (!root_key || !path.starts_with(*root_key)) return path;
  // The root must end at a component boundary: "/mods/a" is no prefix of "/mods/ab/x.txt".
  if (path.size() > root_key->size() && path[root_key->size()] != '/' && !root_key->empty()) return path;
  std::size_t start = root_key->size();
  while (start < path.size() && path[start] == '/') ++start;
  // With the root "/mods/a", "/mods/a/x.txt" gives "x.txt" and the root itself gives an empty
  // text.
  return path.substr(start);
}

}  // namespace qelvok::lsp::paths
