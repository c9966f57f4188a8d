#pragma once
// Per-file information of the workspace and the type index it holds.
//
// Stand-in: extraction from syntax trees is not built yet, so nothing adds a file record. What
// exists is the record's shape as far as the server uses it (an export digest and the names a
// file defines), the empty start value, the export fingerprint and the removal of one file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index/type_index.hpp"
#include "support/text_map.hpp"

namespace qelvok::info {

// What one indexed file contributes.
struct FileInfo {
  // Digest of what the file exports, kept by extraction.
  std::uint64_t export_digest = 0;
  // The names the file defines, as written.
  std::vector<std::string> defined_names;
};

struct WorkspaceInfo {
  // Records by URI text.
  support::TextMap<FileInfo> files;
  // Copied on write: readers keep the snapshot they took.
  index::type_index::SharedIndex type_index;
};

// An empty workspace info holding a new, empty type index.
WorkspaceInfo new_info();

// An order-independent digest of what the file exports; 0 when the file has no record. Called
// under the holder's lock.
std::uint64_t file_fingerprint(const WorkspaceInfo& info, std::string_view uri);

// Removes the file's record and what it contributed. Nothing happens for a file without one.
// Called under the holder's write lock.
void remove_file(WorkspaceInfo& info, std::string_view uri);

}  // namespace qelvok::info
