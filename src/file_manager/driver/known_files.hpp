#pragma once
// The set of files the game would see: the workspace's, the parent mods' left visible by the
// workspace's and later parents' files and replace paths, and the base game's not hidden by a
// replace path. Also which known paths the workspace provides again.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "file_manager/descriptor.hpp"
#include "file_manager/text_file.hpp"
#include "index/known_files.hpp"

namespace qelvok::file_manager::driver {

// The base game's files: relative paths lent or owned, or its content root to list now.
struct BaseGameListed {
  std::span<const std::string> paths;
};
struct BaseGameOwned {
  std::vector<std::string> paths;
};
struct BaseGameDirectory {
  std::filesystem::path dir;
};
using BaseGameFiles = std::variant<BaseGameListed, BaseGameOwned, BaseGameDirectory>;

struct KnownFilesInputs {
  std::filesystem::path workspace_root;
  std::vector<std::filesystem::path> parent_roots;  // configured (load) order
  std::vector<std::string> extra_skip_files;
  std::vector<std::string> extra_ignore_dirs;
  BaseGameFiles base_game = BaseGameOwned{};
  bool case_fold = false;
  std::optional<ShadowSet> replace_shadow;  // replace directories that hide base-game files
};

// Registers a parent or base-game path: lower-cased into the known paths, and into the
// overridden paths when the workspace registered it.
void register_known_path(index::type_index::KnownFiles& files, std::string_view path);

Result<index::type_index::KnownFiles> build_known_files(const KnownFilesInputs& inputs);

}  // namespace qelvok::file_manager::driver
