#pragma once
// Deleted folders in a watched batch. The editor may report one deleted event for a folder and
// none for the files below it: a deleted URI that the known-file set does not hold as a file is
// taken for a folder, and every file that a per-file registry of the server holds below it joins
// the deletions (a file re-created in the same batch excepted). Also the workspace-relative path
// of a URI checked as an edit target, which still maps files that no longer exist on disk.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/text_map.hpp"

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::scan::watched {

// The URI's path relative to the first workspace folder ('/' separators), when the edit check
// accepts the URI (a missing file inside the workspace is accepted); none otherwise.
std::optional<std::string> edit_relative_path(ServerState& state, std::string_view uri);

// The deleted files of a batch. When every deleted URI is a known file (or has no relative path)
// the list comes back as given; otherwise the result holds every deleted URI once plus each URI
// that the workspace info, the usage records, the key-location index, the text table, the two
// localisation-key registries or the stat records hold below a deleted folder and that is not in
// `changes`. A folder matches at a '/' boundary, byte for byte, with trailing '/' ignored.
// `recreated` holds URIs deleted and made again in the same batch: they are taken for folders
// like the deleted URIs (one that is a folder on disk again is one), but are never in the result
// themselves.
std::vector<std::string> expand_deleted_folders(ServerState& state, const std::vector<std::string>& deletes,
                                                const support::TextSet& changes,
                                                const std::vector<std::string>& recreated = {});

}  // namespace qelvok::lsp::scan::watched
