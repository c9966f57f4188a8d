#pragma once
// Directory walks under a file-count budget: the classifying walk (files of chosen kinds) and
// the script-folder walk. Entries are visited in byte order of their names, depth first;
// symbolic links are never followed; problems below the starting directory become issues.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "file_manager/scan_settings.hpp"
#include "file_manager/text_file.hpp"
#include "support/text_map.hpp"

namespace qelvok::file_manager {

// The message of the issue that ends an enumeration when its file budget is spent.
inline constexpr std::string_view kBudgetExhausted = "file-count budget exhausted";

// One problem met during an enumeration.
struct ScanIssue {
  std::filesystem::path path;
  std::string message;
  friend bool operator==(const ScanIssue&, const ScanIssue&) = default;
};

template <class F>
struct BasicScanResult {
  std::vector<F> files;
  std::vector<ScanIssue> issues;
  std::uint64_t count = 0;
  // Script files the name tests took but the size cap left out (script walks only), in walk
  // order; a file reached through two folder entries may appear twice.
  std::vector<std::filesystem::path> oversized;
  // Script files the name tests took once the file-count budget was spent, in walk order, when
  // the walk records them (`ScanSettings::max_over_budget_paths`, at most that many);
  // `over_budget_more` when it left out more than it recorded.
  std::vector<std::filesystem::path> over_budget;
  bool over_budget_more = false;
};
using ScanResult = BasicScanResult<FoundFile>;
using ScriptScanResult = BasicScanResult<ScriptFile>;

// The accumulator one walk and its recursive calls share.
template <class F>
struct WalkBudget {
  std::vector<F> files;
  std::uint64_t remaining = 0;
  bool exhausted = false;
  std::vector<std::filesystem::path> oversized;    // script walk: files over the size cap
  std::vector<std::filesystem::path> over_budget;  // script walk: files past the spent budget
  bool over_budget_more = false;                   // more files past it than recorded
};

// One entry of a directory listing; the flags come from the listing itself (from the entry's own
// metadata, links not followed, when the listing does not tell the type).
struct DirEntryInfo {
  std::filesystem::path path;
  std::string name;
  bool is_dir = false;
  bool is_symlink = false;
  bool is_regular = false;
};

// All entries of a directory ("." and ".." left out), read to the end before returning, in
// listing order. Returns the error of opening the listing; `entry_error` receives a failure to
// read an entry (the listing ends there).
std::error_code list_directory(const std::filesystem::path& dir, std::vector<DirEntryInfo>& out,
                               std::error_code& entry_error);

// Sorts entries by name, byte by byte.
void sort_entries(std::vector<DirEntryInfo>& entries);

// The root as text ('\' turned into '/') ending in '/'.
std::string root_prefix(const std::filesystem::path& root);
// The path relative to the prefix, or its final component when it lies outside.
std::string relative_path(const std::filesystem::path& path, std::string_view prefix);

struct WalkContext {
  std::string_view prefix;
  const ScanSettings* settings = nullptr;
  const std::vector<FileKind>* kinds = nullptr;  // classifying walk only
  // Script walk: relative paths already listed through another script folder (skipped, costing
  // no budget); none to list every file met.
  support::TextSet* listed = nullptr;
};

std::error_code walk_dir(const std::filesystem::path& dir, const WalkContext& context, bool top,
                         std::vector<ScanIssue>& issues, WalkBudget<FoundFile>& budget);
std::error_code walk_script_dir(const std::filesystem::path& dir, const WalkContext& context, bool top,
                                std::vector<ScanIssue>& issues, WalkBudget<ScriptFile>& budget);

// Walks whole roots for files of the accepted kinds, one budget for all.
Result<ScanResult> walk_roots(const std::vector<std::filesystem::path>& roots, const ScanSettings& settings,
                              const std::vector<FileKind>& kinds);

// The script folders of `settings.root`, one budget for all folders. A file reached through two
// overlapping folder entries is listed once.
Result<ScriptScanResult> scan_script_folders(const ScanSettings& settings);
// The same, with a spent budget as FileBudgetExhausted and other issues dropped.
Result<std::vector<ScriptFile>> collect_script_files(const ScanSettings& settings);

// Records `path` among the files left out past a spent budget while fewer than `cap` are recorded;
// otherwise marks the record as short (`more`). False once it is short: the walk ends there.
bool record_over_budget(std::vector<std::filesystem::path>& paths, bool& more, std::uint64_t cap,
                        std::filesystem::path path);

void push_issue(std::vector<ScanIssue>& issues, const std::filesystem::path& path, std::string message);
// Also writes "warn: skipping {}: {}" to standard error.
void push_issue_with_warning(std::vector<ScanIssue>& issues, const std::filesystem::path& path, std::string message);

}  // namespace qelvok::file_manager
