#pragma once
// Mods folders: the descriptors of "mod" and "mods" in load order (descriptor-name byte order),
// and the files the mods contribute, a later mod overriding an earlier one and replace paths
// hiding the direct children of earlier mods' folders.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_manager/descriptor.hpp"
#include "file_manager/walk.hpp"

namespace qelvok::file_manager {

struct ModEntry {
  ModDescriptor descriptor;
  std::filesystem::path dir;  // the descriptor's path, joined onto the folder when relative
};

using FileFilter = std::function<bool(const std::filesystem::path&, std::string_view)>;

// What a script enumeration notes of the files it leaves unread. `named` passes a file the filter
// would take but for its size and the budget (its name tests): one the filter refuses is left out
// for its size and holds its place in the override order as a taken file would (`oversized`); with
// `max_over_budget_paths` above 0 the walk goes on past a spent budget and records up to that many
// files `named` passes (`over_budget`, `over_budget_more`).
struct LeftOutFiles {
  FileFilter named;
  std::uint64_t max_over_budget_paths = 0;
};

// `stop`, when given, is looked at before each descriptor is read: once it is set the listing ends
// with the mods read so far.
std::pair<std::vector<ModEntry>, std::vector<ScanIssue>> discover_mods(const std::filesystem::path& folder,
                                                                      const std::atomic<bool>* stop = nullptr);
std::vector<ModEntry> discover_mods_silently(const std::filesystem::path& folder);

// Once `stop`, when given, is set, the walk enters no further folder and takes no further file: it
// ends with what it found so far, which the caller that set it throws away.
ScriptScanResult collect_mod_files(const std::vector<ModEntry>& mods, const std::vector<std::string>& folders,
                                   const std::vector<std::string>& ignore_dir_patterns, std::uint64_t max_files,
                                   const FileFilter& filter, const LeftOutFiles* left_out = nullptr,
                                   const std::atomic<bool>* stop = nullptr);

ScriptScanResult scan_mods_folder(const ScanSettings& settings);
ScanResult scan_mods_folder_classified(const ScanSettings& settings, const std::vector<FileKind>& kinds);

}  // namespace qelvok::file_manager
