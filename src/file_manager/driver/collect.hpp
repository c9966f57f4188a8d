#pragma once
// Which folders of a root hold scripts, and listing one or several roots under one file-count
// budget: script discovery, the relative paths of a whole root, localisation discovery.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "file_manager/descriptor.hpp"
#include "file_manager/roots.hpp"
#include "file_manager/scan_settings.hpp"
#include "file_manager/walk.hpp"

namespace qelvok::rules {
struct RuleSet;
}

namespace qelvok::file_manager::driver {

// The fixed folder names that make a root a script folder of its own (compared exactly).
extern const std::vector<std::string_view> kRootFolderNames;

// Defaults for a root: walked whole ("." only) when its name is one of the root folder names, it
// directly holds a file with a script extension (exact case), or its name ends in ".txt";
// otherwise the default script folders.
ScanSettings root_scan_settings(const std::filesystem::path& root);
// The rule folders replace `script_folders` when one of them exists as a real directory.
void apply_rule_folders(ScanSettings& settings, const std::vector<std::string>& folders);
// root_scan_settings, then the rule folders; a mods folder takes the rule folders regardless.
ScanSettings scan_settings_for_root(const std::filesystem::path& root, const rules::RuleSet* rules);
ScanSettings scan_settings_for_root(const std::filesystem::path& root, const std::vector<std::string>* rule_folders);
// The settings of `scan_settings_for_root`, for the callers that take only the game scripts of a
// root (the workspace formatting): a root walked whole only because it directly holds a file with
// a script extension (a mod's changelog.txt beside its common folder) keeps the script folders it
// would have without that file, the rule folders or the default ones, when one of them is a real
// directory of the root. The text files beside the script folders are no game scripts.
ScanSettings script_folder_settings_for_root(const std::filesystem::path& root, const rules::RuleSet* rules);
// Whether a root with these settings (from `script_folder_settings_for_root`) has no script folder:
// it is walked whole, its own name does not make it a script folder, and none of its script
// folders is there (a translation mod holding only its localisation, a changelog and notes).
bool without_script_folders(const std::filesystem::path& root, const ScanSettings& settings);
// Whether the file at `rel_path` ('/'-separated, relative to the root) is one of the root's game
// scripts by these settings (from `script_folder_settings_for_root`), as the workspace formatting
// takes them: inside one of the script folders, and no ".txt" file of a root without script folders
// (notes). A mod's description.txt beside its common folder is none.
bool is_game_script_path(const std::filesystem::path& root, const ScanSettings& settings, std::string_view rel_path);

struct CollectRequest {
  std::vector<std::filesystem::path> roots;
  std::vector<FileKind> kinds;
  ScanSettings settings;
  bool use_default_ignores = false;
};

Result<ScanResult> collect_root_files(CollectRequest request);
// scan_root with a spent budget as FileBudgetExhausted; other issues dropped.
Result<ScriptScanResult> scan_root_strict(ScanSettings settings);
// The first issue decides: the budget message gives FileBudgetExhausted, anything else an Io
// error "discovery skipped {}: {}".
Result<ScanResult> check_scan_issues(ScanResult result);
Result<ScanResult> collect_all_root_files(const std::filesystem::path& root, const ScanSettings& settings,
                                          bool use_default_ignores);
Result<std::vector<std::string>> list_relative_paths(const std::filesystem::path& root,
                                                     const std::vector<std::string>& extra_skip_files,
                                                     const std::vector<std::string>& extra_ignore_dirs,
                                                     bool use_default_ignores);
// Localisation files of the roots ("." when none).
Result<ScanResult> discover_files(const std::vector<std::filesystem::path>& roots,
                                  const std::vector<std::string>& extra_skip_files,
                                  const std::vector<std::string>& extra_ignore_dirs, bool use_default_ignores);

}  // namespace qelvok::file_manager::driver
