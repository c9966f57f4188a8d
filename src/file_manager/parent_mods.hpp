#pragma once
// Parent mods: other mods whose files the workspace mod builds on, in load order; and the
// discovery of their script and localisation files that the workspace and later parents leave
// visible.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_manager/scan_settings.hpp"
#include "parser/tree.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::file_manager::parent_mods {

struct ParentModResolution {
  std::vector<std::filesystem::path> roots;  // accepted, in load order, as joined (not canonical)
  std::vector<std::string> warnings;         // one text per rejected candidate, in order
};

// The folder below "Documents/Paradox Interactive" of a game text; none for other games.
std::optional<std::string_view> game_documents_folder(std::string_view game);

// Checks candidate parent roots in order. A relative candidate is taken from the workspace root.
// A candidate is rejected with a warning when it is not an existing directory, when it contains,
// lies inside or equals the workspace root, when it is the base-game directory, or when an
// accepted candidate already names the same directory.
ParentModResolution validate_parent_roots(const std::optional<std::filesystem::path>& workspace_root,
                                          const std::optional<std::filesystem::path>& base_game_dir,
                                          const std::vector<std::filesystem::path>& candidates);

// Derives the parent mods from the "dependencies" of the workspace's "descriptor.mod", looked up
// by name among the .mod descriptors of the game's documents folder (USERPROFILE, else HOME).
ParentModResolution resolve_parent_mods(const std::filesystem::path& workspace_root, std::string_view game,
                                        const std::optional<std::filesystem::path>& base_game_dir);

// The names listed in the top-level "dependencies" blocks of a parsed descriptor, in order.
std::vector<std::string> descriptor_dependencies(const parser::ParsedFile& file,
                                                 const string_table::StringTable& table);

inline constexpr std::string_view kParentDiscoveryIncomplete = "parent discovery incomplete";

// Either the surviving files or the error text "parent discovery incomplete".
struct ParentFiles {
  std::vector<FoundFile> files;
  std::optional<std::string> error;
  // Script files over the size cap that neither the workspace nor a later parent shadows (left
  // unread).
  std::vector<std::filesystem::path> oversized;
};

// The parents' script files not shadowed by the workspace or a later parent; `already_used` files
// of the budget went to the workspace's own discovery. `stop` ends the walks as `ScanSettings::stop`
// does; the caller that set it throws the outcome away.
ParentFiles discover_parent_mod_files(const std::vector<std::filesystem::path>& parent_roots,
                                      const std::filesystem::path& workspace_root,
                                      const std::vector<FoundFile>& workspace_files,
                                      const std::vector<std::string>* rule_folders,
                                      const std::vector<std::string>& ignore_files,
                                      const std::vector<std::string>& ignore_dirs, const ScanBudget& budget,
                                      std::uint64_t already_used, const std::atomic<bool>* stop = nullptr);

// The parents' localisation files, the same way; the budget starts full.
ParentFiles discover_parent_mod_localisation(const std::vector<std::filesystem::path>& parent_roots,
                                             const std::filesystem::path& workspace_root,
                                             const std::vector<FoundFile>& workspace_files,
                                             const std::vector<std::string>& ignore_files,
                                             const std::vector<std::string>& ignore_dirs, const ScanBudget& budget);

}  // namespace qelvok::file_manager::parent_mods
