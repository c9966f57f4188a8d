/*
 * Works out how a scan root is laid out and gathers its script files accordingly. Classification
 * probes for marker folders first and lists the mod folders only when none is found, keeping
 * listing failures as issues instead of stopping. `scan_root` then scans a mods folder mod by mod
 * and sends the rest, an unknown layout included, through the script-folder scan.
 */
#include "file_manager/roots.hpp"

#include "file_manager/mods.hpp"
#include "support/text_map.hpp"

namespace qelvok::file_manager {
namespace {
namespace fs = std::filesystem;

bool is_directory_following(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && !ec;
}
}  // namespace

bool is_absent_error(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

bool has_game_folders(const fs::path& dir) {
  for (auto name : GAME_MARKER_FOLDERS) {
    if (is_directory_following(dir / name)) return true;
  }
  return false;
}

bool has_mod_extension(const fs::path& path) {
  const std::string& native = path.native();
  const auto slash = native.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(native) : std::string_view(native).substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return support::equals_ascii_folded(name.substr(dot + 1), "mod");
}

std::pair<RootKind, std::vector<ScanIssue>> classify_root(const fs::path& dir) {
  const fs::path game = dir / "game";
  // The nested layout is tested first, so a directory holding both "game/common" and "common"
  // counts as an install root.
  if (is_directory_following(game) && has_game_folders(game)) return {RootKind::InstallRoot, {}};
  if (has_game_folders(dir)) return {RootKind::ContentRoot, {}};
  bool found = false;
  std::vector<ScanIssue> issues;
  for (auto name : MOD_FOLDER_NAMES) {
    const fs::path folder = dir / name;
    std::vector<DirEntryInfo> entries;
    std::error_code entry_error;
    if (auto error = list_directory(folder, entries, entry_error)) {
      // A mod folder that doesn't exist is normal and leaves no issue; other listing failures are
      // kept.
      if (!is_absent_error(error)) push_issue(issues, folder, FileScanError::io(error).io_message);
      continue;
    }
    if (entry_error) push_issue(issues, folder, FileScanError::io(entry_error).io_message);
    for (const auto& entry : entries) {
      // There is no early exit: after a match in "mod", "mods" is still listed so that its issues
      // are reported too.
      if (has_mod_extension(entry.path)) found = true;
    }
  }
  return {found ? RootKind::ModsFolder : RootKind::Unknown, std::move(issues)};
}

RootKind classify_root_kind(const fs::path& dir) { return classify_root(dir).first; }

Result<ScriptScanResult> scan_root(ScanSettings settings) {
  auto [kind, issues] = classify_root(settings.root);
  ScriptScanResult result;
  if (kind == RootKind::ModsFolder) {
    result = scan_mods_folder(settings);
  } else {
    auto scanned = scan_script_folders(settings);
    // A failed script-folder scan returns its error alone, dropping the classification issues
    // gathered above.
    if (!scanned) return std::move(scanned).error();
    result = std::move(scanned).value();
  }
  issues.insert(issues.end(), std::make_move_iterator(result.issues.begin()),
                std::make_move_iterator(result.issues.end()));
  result.issues = std::move(issues);
  return result;
}

}  // namespace qelvok::file_manager
