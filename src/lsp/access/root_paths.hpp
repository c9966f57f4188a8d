#pragma once
// Paths relative to the primary workspace folder: the root key kept in the settings and the
// relative text of a document, as the ignore patterns and index keys see them.
#include <memory>
#include <string>
#include <string_view>

namespace qelvok::lsp::paths {

// support::paths::root_key with the server's URI decoding: the path text of a workspace-folder
// URI with every "\" turned into "/" and trailing "/" removed.
std::shared_ptr<const std::string> root_key(std::string_view root_uri);

// support::paths::root_relative_text with the server's URI decoding: the path of `uri_or_path`
// with "/" separators, relative to `root_key` when the path lies below it (whole components);
// otherwise, or without a root, the whole path.
std::string root_relative_text(std::string_view uri_or_path, const std::shared_ptr<const std::string>& root_key);

}  // namespace qelvok::lsp::paths
