#include "file_manager/walk.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <limits>
#include <optional>
#include <sys/stat.h>

#include "file_manager/glob.hpp"
#include "support/text_map.hpp"

namespace qelvok::file_manager {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

bool names_contain(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& known : names) {
    if (known.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < name.size(); ++i) {
      auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
      same = lower(known[i]) == lower(name[i]);
    }
    if (same) return true;
  }
  return false;
}

bool needs_dir_rel(const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) {
    if (p.find_first_of("/\\") != std::string::npos) return true;
  }
  return false;
}

bool any_dir_pattern(const std::vector<std::string>& patterns, std::string_view name, std::string_view rel) {
  for (const auto& p : patterns) {
    if (glob_match(p, name, rel)) return true;
  }
  return false;
}

// Whether the walk should not enter the directory.
bool skip_directory(const ScanSettings& settings, const DirEntryInfo& entry, std::string_view prefix, bool rel_needed,
                    bool top) {
  const std::string name = is_valid_utf8(entry.name) ? entry.name : std::string();
  if (names_contain(settings.skip_dirs, name)) return true;
  const std::string rel = rel_needed ? relative_path(entry.path, prefix) : std::string();
  if (any_dir_pattern(settings.ignore_dir_patterns, name, rel)) return true;
  return top && names_contain(settings.extra_skip_dirs, name);
}

// The shared skeleton of both walks; `take` decides a file and appends its record.
template <class F, class Take, class Push>
std::error_code walk_generic(const fs::path& dir, const WalkContext& context, bool top, std::vector<ScanIssue>& issues,
                             WalkBudget<F>& budget, bool rel_needed, Take&& take, Push&& push) {
  std::vector<DirEntryInfo> entries;
  std::error_code entry_error;
  if (auto error = list_directory(dir, entries, entry_error)) return error;
  if (entry_error) return entry_error;
  sort_entries(entries);
  for (auto& entry : entries) {
    if (budget.exhausted) break;
    if (entry.is_symlink) continue;
    if (entry.is_dir) {
      if (skip_directory(*context.settings, entry, context.prefix, rel_needed, top)) continue;
      if (auto error = walk_generic(entry.path, context, false, issues, budget, rel_needed, take, push)) {
        push(issues, entry.path, FileScanError::io(error).io_message);
      }
      continue;
    }
    std::optional<F> record = take(entry.path);
    if (!record) continue;
    if (budget.remaining == 0) {
      budget.exhausted = true;
      push(issues, entry.path, std::string(kBudgetExhausted));
      break;
    }
    --budget.remaining;
    budget.files.push_back(std::move(*record));
  }
  return {};
}

bool same_path_components(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

std::error_code list_directory(const fs::path& dir, std::vector<DirEntryInfo>& out, std::error_code& entry_error) {
  out.clear();
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return {errno, std::generic_category()};
  for (;;) {
    errno = 0;
    const dirent* raw = ::readdir(handle);
    if (raw == nullptr) {
      if (errno != 0) entry_error = {errno, std::generic_category()};
      break;
    }
    const std::string_view name(raw->d_name);
    if (name == "." || name == "..") continue;
    DirEntryInfo entry;
    entry.path = dir / raw->d_name;
    entry.name = std::string(name);
    unsigned char type = raw->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(entry.path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) type = DT_DIR;
        else if (S_ISLNK(st.st_mode)) type = DT_LNK;
        else type = DT_REG;
      }
    }
    entry.is_dir = type == DT_DIR;
    entry.is_symlink = type == DT_LNK;
    out.push_back(std::move(entry));
  }
  ::closedir(handle);
  return {};
}

void sort_entries(std::vector<DirEntryInfo>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DirEntryInfo& a, const DirEntryInfo& b) { return a.name < b.name; });
}

std::string root_prefix(const fs::path& root) {
  std::string text = normalize_separators(display_path(root));
  if (text.empty() || text.back() != '/') text.push_back('/');
  return text;
}

std::string relative_path(const fs::path& path, std::string_view prefix) {
  std::string text = normalize_separators(display_path(path));
  if (text.size() >= prefix.size() && std::string_view(text).substr(0, prefix.size()) == prefix) {
    return text.substr(prefix.size());
  }
  return file_name_text(path);
}

std::error_code walk_dir(const fs::path& dir, const WalkContext& context, bool top, std::vector<ScanIssue>& issues,
                         WalkBudget<FoundFile>& budget) {
  const bool rel_needed = needs_dir_rel(context.settings->ignore_dir_patterns);
  auto take = [&](const fs::path& path) -> std::optional<FoundFile> {
    return classify_file(*context.settings, *context.kinds, path, relative_path(path, context.prefix));
  };
  return walk_generic(dir, context, top, issues, budget, rel_needed, take, push_issue);
}

std::error_code walk_script_dir(const fs::path& dir, const WalkContext& context, bool top,
                                std::vector<ScanIssue>& issues, WalkBudget<ScriptFile>& budget) {
  const bool rel_needed = needs_dir_rel(context.settings->ignore_dir_patterns);
  auto take = [&](const fs::path& path) -> std::optional<ScriptFile> {
    if (file_kind(path) != FileKind::Script) return std::nullopt;
    std::string rel = relative_path(path, context.prefix);
    if (context.listed && context.listed->contains(rel)) return std::nullopt;
    if (!include_script_file(*context.settings, path, rel)) return std::nullopt;
    if (context.listed) context.listed->insert(rel);
    return ScriptFile{path, std::move(rel)};
  };
  return walk_generic(dir, context, top, issues, budget, rel_needed, take, push_issue_with_warning);
}

Result<ScanResult> walk_roots(const std::vector<fs::path>& roots, const ScanSettings& settings,
                              const std::vector<FileKind>& kinds) {
  const std::uint64_t start = settings.max_files == 0 ? kUnlimited : settings.max_files;
  WalkBudget<FoundFile> budget;
  budget.remaining = start;
  std::vector<ScanIssue> issues;
  for (const auto& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec) || ec) return FileScanError::directory_missing(root);
    const std::string prefix = root_prefix(root);
    const WalkContext context{prefix, &settings, &kinds};
    if (auto error = walk_dir(root, context, true, issues, budget)) return FileScanError::io(error);
    if (budget.exhausted) break;
  }
  ScanResult result;
  result.files = std::move(budget.files);
  result.issues = std::move(issues);
  result.count = start - budget.remaining;
  return result;
}

Result<ScriptScanResult> scan_script_folders(const ScanSettings& settings) {
  std::error_code ec;
  if (!fs::is_directory(settings.root, ec) || ec) return FileScanError::directory_missing(settings.root);
  const std::uint64_t budget_total = settings.max_files == 0 ? kUnlimited : settings.max_files;
  std::uint64_t found = 0;
  ScriptScanResult result;
  const std::string prefix = root_prefix(settings.root);
  support::TextSet listed;
  const WalkContext context{prefix, &settings, nullptr, settings.script_folders.size() > 1 ? &listed : nullptr};
  for (const auto& entry : settings.script_folders) {
    const fs::path folder = entry == "." ? settings.root : settings.root / entry;
    std::error_code status_error;
    (void)fs::status(folder, status_error);
    if (status_error) continue;
    const bool top = same_path_components(folder, settings.root);
    WalkBudget<ScriptFile> budget;
    budget.remaining = found >= budget_total ? 0 : budget_total - found;
    if (auto error = walk_script_dir(folder, context, top, result.issues, budget)) return FileScanError::io(error);
    found += budget.files.size();
    for (auto& file : budget.files) result.files.push_back(std::move(file));
    if (budget.exhausted) break;
  }
  result.count = found;
  return result;
}

Result<std::vector<ScriptFile>> collect_script_files(const ScanSettings& settings) {
  auto scanned = scan_script_folders(settings);
  if (!scanned) return std::move(scanned).error();
  for (const auto& issue : scanned.value().issues) {
    if (issue.message == kBudgetExhausted) return FileScanError::budget_exhausted(issue.path);
  }
  return std::move(scanned.value().files);
}

void push_issue(std::vector<ScanIssue>& issues, const fs::path& path, std::string message) {
  issues.push_back(ScanIssue{path, std::move(message)});
}

void push_issue_with_warning(std::vector<ScanIssue>& issues, const fs::path& path, std::string message) {
  write_stderr_line("warn: skipping " + display_path(path) + ": " + message + "\n");
  push_issue(issues, path, std::move(message));
}

}  // namespace qelvok::file_manager
