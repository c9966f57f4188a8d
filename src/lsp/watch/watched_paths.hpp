#pragma once
// Workspace-relative paths of watched files, and the expansion of created folders into the files
// below them.
//
// The workspace root is the first edit root (the first canonical workspace folder), copied under
// the settings read lock, which is released before any file-system work. Relative paths use '/'
// separators whatever the platform.
//
// Editors often report one created event for a folder created, copied or moved into the
// workspace and none for its contents: each created URI that is a real folder inside the
// workspace is replaced by the files below it. The walk never follows links and counts every
// listed entry against one budget of 10000 per call; past it the call reports an overflow and the
// batch falls back to a full scan.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/text_map.hpp"

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::access {

// The read check against the state's read roots: the canonical path of the file the URI names
// when it is a usable file URI naming an existing regular file (not a symbolic link) inside a read
// root; none otherwise.
std::optional<std::filesystem::path> authorize_with_state_roots(ServerState& state, std::string_view uri);

}  // namespace qelvok::lsp::access

namespace qelvok::lsp::paths {

// `path` relative to `root`, compared component by component: the remainder without separators
// or "." components at its start or end, every '\' turned into '/'; none when the path does not
// lie under the root, is the root itself, or the remainder is not valid UTF-8.
std::optional<std::string> relative_to_root(const std::filesystem::path& root, const std::filesystem::path& path);

// `relative_to_root` against the workspace root; none without a workspace folder.
std::optional<std::string> workspace_relative_path(ServerState& state, const std::filesystem::path& path);

}  // namespace qelvok::lsp::paths

namespace qelvok::lsp::scan::watched {

// Directory entries one expansion may list, over all its created folders together.
inline constexpr std::uint64_t kCreatedFolderWalkBudget = 10000;

// Whether the last path component of the URI text (either separator) has a localisation
// extension ("yml", "yaml" or "csv", ASCII case-insensitive, valid UTF-8); a component ".." and a
// name whose only '.' is its first character have no extension.
bool has_localisation_extension(std::string_view uri);

// A localisation-extension file that lies in no "localisation", "localisation_synced" or
// "localization" folder: watched events and folder walks drop it.
bool is_stray_localisation_file(std::string_view uri);

// The workspace-relative path of the file a URI names, when the read check accepts it.
std::optional<std::string> readable_relative_path(ServerState& state, std::string_view uri);

struct ExpandedChanges {
  support::TextSet changes;
  bool overflow = false;  // the walk listed more than 10000 entries; `changes` is the input unchanged
};

// Replaces every URI of `changes` that is in `claimed_created` and names a real folder inside the
// workspace root (not the root itself, not reached through a link) by the URIs of the files below
// it; a folder in a skipped location (a default skip folder anywhere, "resources" directly under
// the root, an excluded folder) is dropped with everything below it. Files below a folder are
// kept when they are readable, inside the workspace and not excluded; localisation-extension
// files only inside a localisation folder. Every other URI passes through. Nothing is logged.
ExpandedChanges expand_created_folders(ServerState& state, support::TextSet changes,
                                       const support::TextSet& claimed_created);

}  // namespace qelvok::lsp::scan::watched
