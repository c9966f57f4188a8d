#pragma once
// The bodies of the two discovery tasks that asynchronous code starts on the blocking pool: the
// format-workspace command's listing of the workspace's script files and the create-localisation-
// key code action's listing of localisation files. Each takes its inputs by value, runs once and
// returns one value; spawning and awaiting belong to the caller.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "file_manager/scan_settings.hpp"
#include "file_manager/walk.hpp"

namespace qelvok::rules {
struct RuleSet;
}

namespace qelvok::file_manager::driver {

struct DiscoveryCancelled {};
struct DiscoveryFailed {
  std::string message;  // the display text of the error that ended discovery
};
struct DiscoveryFound {
  std::vector<ScriptFile> files;
};
using WorkspaceDiscoveryOutcome = std::variant<DiscoveryCancelled, DiscoveryFailed, DiscoveryFound>;

// The cancel flag is read once, before any disk access. The root's settings come from its
// layout and the rule set, the patterns are appended, and a spent file budget fails the listing.
WorkspaceDiscoveryOutcome workspace_discovery_task(std::filesystem::path root, std::vector<std::string> ignore_files,
                                                   std::vector<std::string> ignore_dirs,
                                                   std::shared_ptr<const std::atomic<bool>> cancel,
                                                   std::shared_ptr<const rules::RuleSet> rules);

// The localisation files of one root with the patterns applied.
Result<ScanResult> localisation_discovery_task(std::filesystem::path root, std::vector<std::string> ignore_files,
                                               std::vector<std::string> ignore_dirs);

}  // namespace qelvok::file_manager::driver
