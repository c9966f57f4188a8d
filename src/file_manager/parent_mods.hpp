#pragma once
// Parent mods: other mods whose files the workspace mod builds on, in load order.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelvok::file_manager::parent_mods {

struct ParentMods {
  std::vector<std::filesystem::path> accepted;  // in load order
  std::vector<std::string> warnings;            // one text per rejected entry, in order
};

// Checks the parent-mod entries the editor listed, in order. A relative entry is taken from the
// first workspace folder. An entry is rejected with a warning when it is not an existing
// directory, when it contains, lies inside or equals the workspace root, when it is the
// base-game directory, or when an accepted entry already names the same directory; an accepted
// entry keeps its resolved (not canonical) path.
ParentMods check_listed_parent_mods(const std::vector<std::string>& entries,
                                    const std::optional<std::filesystem::path>& workspace_root,
                                    const std::optional<std::filesystem::path>& base_game_dir);

// Derives the parent mods from the dependencies of the workspace mod's "descriptor.mod".
//
// Stand-in: mod descriptors are not read yet, so no parent mod is found and nothing is warned.
ParentMods resolve_parent_mods(const std::filesystem::path& workspace_root, std::string_view game_key,
                               const std::optional<std::filesystem::path>& base_game_dir);

}  // namespace qelvok::file_manager::parent_mods
