#pragma once
// Localisation discovery: the localisation files of the workspace root and of the parent mods
// (and, for the base-game bundle, of the base-game directory). A strict layer over the file
// walker: only localisation files, the caller's budget, and any problem the walk reports fails
// the whole discovery, so a partial list never replaces a complete one.
#include <filesystem>
#include <string>
#include <vector>

#include "file_manager/scan_settings.hpp"
#include "file_manager/text_file.hpp"

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::scan::loc {

// What the workspace scan passes to discovery and on to the rebuild: 100,000 files, 2 GiB read in
// all, 64 MiB per file.
inline constexpr file_manager::ScanBudget kLocScanBudget{100000, 2147483648ULL, 67108864ULL};

struct DiscoveredLoc {
  std::vector<std::filesystem::path> workspace_files;   // in the walker's order
  std::vector<std::filesystem::path> parent_mod_files;  // empty without parent mods
  std::vector<std::filesystem::path> parent_mod_roots;  // the parent-mod directories searched
};

// The localisation files under `root`. Unless `defaults_only`, the extra patterns join the
// default skip-file globs and ignored-directory patterns. Any issue of the walk fails it:
// "file-count budget exhausted" as FileBudgetExhausted at the path, any other as the Io
// error "localisation discovery failed at {path}: {message}" of the first issue.
file_manager::Result<std::vector<std::filesystem::path>> discover_loc_files(
    const std::filesystem::path& root, const std::vector<std::string>& extra_file_patterns,
    const std::vector<std::string>& extra_directory_patterns, bool defaults_only,
    const file_manager::ScanBudget& budget);

// The workspace's localisation files (with the user's ignore settings) and those of the parent
// mods that the workspace does not shadow. Each walk counts files against the whole budget.
file_manager::Result<DiscoveredLoc> discover_workspace_loc(ServerState& state, const std::filesystem::path& root,
                                                           const file_manager::ScanBudget& budget);

}  // namespace qelvok::lsp::scan::loc
