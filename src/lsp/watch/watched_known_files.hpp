#pragma once
// The type index's known-file set kept in step with watched files: files that are never parsed
// (textures, sounds, anything but scripts, localisation and rules files) are added when created or
// changed and removed when deleted, with the files below deleted folders; the relevant changed
// files are registered before they are re-read. Every change of the set goes through the type
// index's copy on write under the workspace-info write lock.
//
// Paths are workspace-relative with '/' separators. A URI is checked against the access roots
// before anything about its path is read from disk. Nothing here fails or logs: refused, excluded,
// unreadable and out-of-workspace URIs are skipped.
#include <string>
#include <vector>

#include "support/text_map.hpp"

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::scan::watched {

// Removes the known files among `relative_paths`; a path the set does not hold as a file is taken
// for a folder and removes the known files below it. True when the set changed (the state
// generation then moves once).
bool remove_deleted_known_files(ServerState& state, const std::vector<std::string>& relative_paths);

// Adds the addable URIs' paths to a known-file set that a scan has filled (an empty set stays
// empty). True when the set changed (the state generation then moves once).
bool add_created_known_files(ServerState& state, const support::TextSet& uris);

// The workspace-relative paths, in the set's order, of the URIs that are not excluded documents,
// pass the read check, name a regular file (links followed for the test; the read check refuses a
// link itself) and do not lie under a top-level "resources" folder.
std::vector<std::string> addable_relative_paths(ServerState& state, const support::TextSet& uris);

// The workspace-relative paths, in the set's order, of the URIs that are not excluded documents
// and pass the read check.
std::vector<std::string> readable_relative_paths(ServerState& state, const support::TextSet& uris);

// Registers the batch's relevant changed files in a known-file set that a scan has filled. True
// when the set changed (the state generation is not moved here).
bool register_changed_known_files(ServerState& state, const support::TextSet& relevant_changes);

}  // namespace qelvok::lsp::scan::watched
