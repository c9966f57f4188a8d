#pragma once
// Stand-in for the workspace-relative paths and the known-file upkeep of watched files, until
// they land: the relative path is taken lexically below the first edit root, and deleted paths
// leave the known-file set only when it holds them as files (folders are not expanded).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::scan::watched::standin {

std::optional<std::string> workspace_relative_path(ServerState& state, const std::filesystem::path& path);
bool remove_deleted_known_files(ServerState& state, const std::vector<std::string>& relative_paths);

}  // namespace qelvok::lsp::scan::watched::standin
