/*
 * Walks the workspace root, and after it the parent mods, for localisation files, and hands back
 * plain path lists or a single error. Both public functions share one helper that sets up the
 * walk, turns its issues into an error and drops records of other kinds. The workspace variant
 * copies the user's settings first and feeds the workspace's own records to the parent-mod search,
 * so the workspace walk has to come first.
 */
#include "lsp/loc_state/loc_discovery.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "file_manager/driver/collect.hpp"
#include "file_manager/parent_mods.hpp"
#include "lsp/core/state.hpp"

namespace qelvok::lsp::scan::loc {

namespace fm = file_manager;

namespace {

// Compared with the whole issue message, so it must equal the walker's wording exactly; otherwise
// an exhausted budget would come out as an ordinary Io error.
constexpr std::string_view kBudgetIssue = "file-count budget exhausted";

// The found localisation records (with their relative paths, which the parent-mod shadowing
// compares).
fm::Result<std::vector<fm::FoundFile>> discover_records(const std::filesystem::path& root,
                                                        const std::vector<std::string>& extra_file_patterns,
                                                        const std::vector<std::string>& extra_directory_patterns,
                                                        bool defaults_only, const fm::ScanBudget& budget) {
  fm::ScanSettings settings = fm::default_scan_settings();
  if (!defaults_only) {
    settings.skip_files.insert(settings.skip_files.end(), extra_file_patterns.begin(), extra_file_patterns.end());
    settings.ignore_dir_patterns.insert(settings.ignore_dir_patterns.end(), extra_directory_patterns.begin(),
                                        extra_directory_patterns.end());
  }
  fm::apply_budget(settings, budget);
  auto walked = fm::driver::collect_root_files(
      fm::driver::CollectRequest{{root}, {fm::FileKind::Localisation}, std::move(settings), defaults_only});
  if (!walked) return std::move(walked).error();
  fm::ScanResult found = std::move(walked).value();
  if (!found.issues.empty()) {
    // The whole list is searched for the budget issue before any other is reported, so it wins
    // wherever it stands: for an unreadable directory followed by an exhausted budget, the error
    // is the budget one, at the second issue's path.
    for (const auto& issue : found.issues) {
      if (issue.message == kBudgetIssue) return fm::FileScanError::budget_exhausted(issue.path);
    }
    const auto& first = found.issues.front();
    return fm::FileScanError::io("localisation discovery failed at " + fm::display_path(first.path) + ": " +
                                 first.message);
  }
  std::erase_if(found.files, [](const fm::FoundFile& file) { return file.kind != fm::FileKind::Localisation; });
  return std::move(found.files);
}

}  // namespace

fm::Result<std::vector<std::filesystem::path>> discover_loc_files(const std::filesystem::path& root,
                                                                  const std::vector<std::string>& extra_file_patterns,
                                                                  const std::vector<std::string>& extra_directory_patterns,
                                                                  bool defaults_only, const fm::ScanBudget& budget) {
  auto found = discover_records(root, extra_file_patterns, extra_directory_patterns, defaults_only, budget);
  if (!found) return std::move(found).error();
  std::vector<std::filesystem::path> out;
  out.reserve(found.value().size());
  for (auto& file : found.value()) out.push_back(std::move(file.path));
  return out;
}

fm::Result<DiscoveredLoc> discover_workspace_loc(ServerState& state, const std::filesystem::path& root,
                                                 const fm::ScanBudget& budget) {
  std::vector<std::filesystem::path> parents;
  std::vector<std::string> ignore_files;
  std::vector<std::string> ignore_dirs;
  {
    // The settings are copied so that the lock is released before the walks, which then work from
    // one consistent set even if the settings change meanwhile.
    std::shared_lock lock(state.settings_mutex);
    parents = state.settings.roots.parent_mods;
    ignore_files = state.settings.ignore_file_patterns;
    ignore_dirs = state.settings.ignore_directories;
  }
  auto workspace = discover_records(root, ignore_files, ignore_dirs, false, budget);
  if (!workspace) return std::move(workspace).error();
  const std::vector<fm::FoundFile>& own = workspace.value();
  DiscoveredLoc out;
  out.workspace_files.reserve(own.size());
  // Paths are copied here, not moved, because the parent-mod search below still reads these
  // records.
  for (const auto& file : own) out.workspace_files.push_back(file.path);
  if (!parents.empty()) {
    auto found = fm::parent_mods::discover_parent_mod_localisation(parents, root, own, ignore_files, ignore_dirs,
                                                                   budget);
    // A failed parent-mod search also discards the workspace list gathered above.
    if (found.error) return fm::FileScanError::io(*found.error);
    out.parent_mod_files.reserve(found.files.size());
    for (auto& file : found.files) out.parent_mod_files.push_back(std::move(file.path));
  }
  // Moved only now, since the search reads it; the roots are returned even when no file was found
  // in them.
  out.parent_mod_roots = std::move(parents);
  return out;
}

}  // namespace qelvok::lsp::scan::loc
