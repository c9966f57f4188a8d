#pragma once
// Loading the workspace's localisation files for a rebuild: every file read under the per-file
// cap and the load's shared byte budget, files of unwanted languages skipped by a header probe,
// each file's inline-ignore comments recorded with the hash of its text, then parsed. Outcomes
// keep the input order; no file can stop the others and none is reported.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "file_manager/scan_settings.hpp"
#include "localization/index.hpp"
#include "localization/model.hpp"
#include "support/text_map.hpp"
#include "validation/inline_ignore.hpp"

namespace qelvok::lsp::scan::loc {

// A file's inline-ignore comments and the FNV-1a 64 hash of its text.
struct FileIgnores {
  std::uint64_t text_hash = 0;
  validation::inline_ignore::InlineIgnores ignores;
};

struct LocFileLoad {
  std::vector<localization::LocalisationFile> records;  // empty when skipped or failed
  // (path text, its ignores); absent when the file was not read, over budget or skipped.
  std::optional<std::pair<std::string, FileIgnores>> ignores;
};

struct LoadedWorkspaceLoc {
  std::vector<localization::LocalisationFile> files;  // every record, in input order
  support::TextMap<FileIgnores> inline_ignores;      // by path text
};

// The texts of files larger than this get no inline-ignore entry.
inline constexpr std::uint64_t kIgnoreScanLimit = 67108864;

// One file: read (capped at `max_read_bytes`, none when 0), charged against `max_total_bytes`
// (0: no limit) through `bytes_used`, skipped when its header names a language the filter does
// not want (CSV files are never probed), then its ignores recorded and its text parsed.
LocFileLoad load_workspace_loc_file(const std::filesystem::path& path, const file_manager::ScanBudget& budget,
                                    std::atomic<std::uint64_t>& bytes_used,
                                    const localization::LanguageFilter& filter);

// Every file on the data-parallel pool with a fresh byte counter, gathered in input order.
LoadedWorkspaceLoc load_workspace_loc(std::span<const std::filesystem::path> paths,
                                      const file_manager::ScanBudget& budget,
                                      const localization::LanguageFilter& filter);

}  // namespace qelvok::lsp::scan::loc
