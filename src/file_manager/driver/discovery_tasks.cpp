/*
 * Turns the inputs of a background listing into one call of the collect functions and packs the
 * result for the caller. The workspace path goes from the root's own settings through the added
 * patterns to a strict scan and ends in one of three outcomes. The localisation path passes its
 * arguments straight on.
 */
#include "file_manager/driver/discovery_tasks.hpp"

#include "file_manager/driver/collect.hpp"

namespace qelvok::file_manager::driver {

WorkspaceDiscoveryOutcome workspace_discovery_task(std::filesystem::path root, std::vector<std::string> ignore_files,
                                                   std::vector<std::string> ignore_dirs,
                                                   std::shared_ptr<const std::atomic<bool>> cancel,
                                                   std::shared_ptr<const rules::RuleSet> rules) {
  // A null flag means the task cannot be cancelled.
  if (cancel && cancel->load()) return DiscoveryCancelled{};
  ScanSettings settings = scan_settings_for_root(root, rules.get());
  // Appending keeps the patterns that the root's settings already carry.
  settings.skip_files.insert(settings.skip_files.end(), ignore_files.begin(), ignore_files.end());
  settings.ignore_dir_patterns.insert(settings.ignore_dir_patterns.end(), ignore_dirs.begin(), ignore_dirs.end());
  auto scanned = scan_root_strict(std::move(settings));
  if (!scanned) return DiscoveryFailed{scanned.error().fmt()};
  return DiscoveryFound{std::move(scanned.value().files)};
}

Result<ScanResult> localisation_discovery_task(std::filesystem::path root, std::vector<std::string> ignore_files,
                                               std::vector<std::string> ignore_dirs) {
  return discover_files({std::move(root)}, ignore_files, ignore_dirs, false);
}

}  // namespace qelvok::file_manager::driver
