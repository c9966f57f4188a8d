#pragma once
// Root classification: how a directory to scan is laid out. Reads directory metadata and
// listings only, never file contents; never fails as a whole.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "file_manager/walk.hpp"

namespace qelvok::file_manager {

enum class RootKind : std::uint8_t {
  InstallRoot = 0,  // a child "game" holds game folders
  ContentRoot = 1,  // the directory itself holds game folders
  ModsFolder = 2,   // a child "mod" or "mods" lists a .mod file
  Unknown = 3,
};

inline constexpr std::array<std::string_view, 5> GAME_MARKER_FOLDERS = {"common", "events", "interface", "gfx",
                                                                        "localisation"};
inline constexpr std::array<std::string_view, 2> MOD_FOLDER_NAMES = {"mod", "mods"};

std::pair<RootKind, std::vector<ScanIssue>> classify_root(const std::filesystem::path& dir);
RootKind classify_root_kind(const std::filesystem::path& dir);
bool has_game_folders(const std::filesystem::path& dir);
// The final component has a dot that is not its first character followed by exactly "mod"
// (ASCII case-insensitive).
bool has_mod_extension(const std::filesystem::path& path);

// Whether a listing error is "not found" or "not a directory".
bool is_absent_error(const std::error_code& error);

// The script files of one root: a mods folder mod by mod, any other root by its script folders.
// Classification issues come first.
Result<ScriptScanResult> scan_root(ScanSettings settings);

}  // namespace qelvok::file_manager
