#include "file_manager/walk.hpp"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <variant>

#include "file_manager/glob.hpp"
#include "support/parallel.hpp"
#include "support/text_map.hpp"

namespace qelvok::file_manager {
namespace {

namespace fs = std::filesystem;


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

// Closes a directory stream when it goes out of scope.
struct DirCloser {
  DIR* handle = nullptr;
  ~DirCloser() {
    if (handle != nullptr) ::closedir(handle);
  }
};

// One entry as the walks keep it: its name and its type from the listing.
struct ListedEntry {
  std::string name;
  bool is_dir = false;
  bool is_symlink = false;
  bool is_regular = false;
};

// The entries of an open directory stream ("." and ".." left out), in listing order; the type comes
// from the entry's own metadata (links not followed) when the listing does not tell it. Returns
// the error of reading an entry (the listing ends there).
std::error_code read_directory(DIR* handle, std::vector<ListedEntry>& out) {
  out.clear();
  const int fd = ::dirfd(handle);
  for (;;) {
    errno = 0;
    const dirent* raw = ::readdir(handle);
    if (raw == nullptr) return errno != 0 ? std::error_code(errno, std::generic_category()) : std::error_code();
    const std::string_view name(raw->d_name);
    if (name == "." || name == "..") continue;
    unsigned char type = raw->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, raw->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) type = DT_DIR;
        else if (S_ISLNK(st.st_mode)) type = DT_LNK;
        else if (S_ISREG(st.st_mode)) type = DT_REG;
      }
    }
    out.push_back(ListedEntry{std::string(name), type == DT_DIR, type == DT_LNK, type == DT_REG});
  }
}

// A directory being walked: the texts its children's paths start with.
struct WalkPlace {
  std::string native_base;  // the path's bytes with the separator a child gets ("/" unless it ends in one)
  // The children's relative paths (see `relative_path`): decided by the directory alone when its
  // text reaches past the prefix; then `rel_base` is the part after the prefix.
  bool decided = false;
  bool under_prefix = false;
  std::string rel_base;
  std::string display_base;  // display text of `native_base`, '/'-separated (undecided places only)
};

WalkPlace make_place(const fs::path& dir, std::string_view prefix) {
  WalkPlace place;
  place.native_base = dir.native();
  if (dir.has_filename()) place.native_base.push_back('/');
  std::string display = normalize_separators(display_text(place.native_base));
  if (display.size() >= prefix.size()) {
    place.decided = true;
    place.under_prefix = std::string_view(display).substr(0, prefix.size()) == prefix;
    if (place.under_prefix) place.rel_base = display.substr(prefix.size());
  } else {
    place.display_base = std::move(display);
  }
  return place;
}

// Appends the display text of a name with every '\' turned into '/'.
void append_name_text(std::string& out, std::string_view name) {
  const std::size_t from = out.size();
  if (is_valid_utf8(name)) {
    out += name;
  } else {
    out += display_text(name);
  }
  for (std::size_t i = from; i < out.size(); ++i) {
    if (out[i] == '\\') out[i] = '/';
  }
}

// `relative_path` of the child `name` of a place, without building the child's path.
std::string child_relative_path(const WalkPlace& place, std::string_view name, std::string_view prefix) {
  if (place.decided) {
    if (!place.under_prefix) return std::string(name_text(name));
    std::string rel;
    rel.reserve(place.rel_base.size() + name.size());
    rel += place.rel_base;
    append_name_text(rel, name);
    return rel;
  }
  std::string text = place.display_base;
  append_name_text(text, name);
  if (text.size() >= prefix.size() && std::string_view(text).substr(0, prefix.size()) == prefix) {
    return text.substr(prefix.size());
  }
  return std::string(name_text(name));
}

// The path of the child `name` of a place (as `dir / name` builds it).
fs::path child_path(const WalkPlace& place, std::string_view name) {
  std::string text;
  text.reserve(place.native_base.size() + name.size());
  text += place.native_base;
  text += name;
  return fs::path(std::move(text));
}

// Whether the walk should not enter the directory.
bool skip_directory(const ScanSettings& settings, const WalkPlace& place, const ListedEntry& entry,
                    std::string_view prefix, bool rel_needed, bool top) {
  const std::string_view name = is_valid_utf8(entry.name) ? std::string_view(entry.name) : std::string_view();
  if (names_contain(settings.skip_dirs, name)) return true;
  const std::string rel = rel_needed ? child_relative_path(place, entry.name, prefix) : std::string();
  if (any_dir_pattern(settings.ignore_dir_patterns, name, rel)) return true;
  return top && names_contain(settings.extra_skip_dirs, name);
}

// Whether the walk's caller asked it to stop.
bool walk_stopped(const ScanSettings& settings) {
  return settings.stop != nullptr && settings.stop->load(std::memory_order_acquire);
}

// The shared skeleton of both walks; `take` decides a file from its place and name and returns its
// record. Entries carry no path: a path is built only for a directory entered, a file kept or an
// issue.
template <class F, class Take, class Push>
std::error_code walk_generic(const fs::path& dir, const WalkContext& context, bool top,
                             std::vector<ScanIssue>& issues, WalkBudget<F>& budget, bool rel_needed, Take&& take,
                             Push&& push) {
  if (walk_stopped(*context.settings)) return {};
  std::vector<ListedEntry> entries;
  {
    // Closed before the subdirectories are walked: file metadata is read by full path.
    DirCloser closer{::opendir(dir.c_str())};
    if (closer.handle == nullptr) return {errno, std::generic_category()};
    if (auto error = read_directory(closer.handle, entries)) return error;
  }
  const WalkPlace place = make_place(dir, context.prefix);
  // Names within one directory are distinct, so any sort gives the byte order.
  std::sort(entries.begin(), entries.end(),
            [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
  for (auto& entry : entries) {
    if (budget.exhausted) break;
    if (entry.is_symlink) continue;
    if (entry.is_dir) {
      if (skip_directory(*context.settings, place, entry, context.prefix, rel_needed, top)) continue;
      const fs::path child = child_path(place, entry.name);
      if (auto error = walk_generic(child, context, false, issues, budget, rel_needed, take, push)) {
        push(issues, child, FileScanError::io(error).io_message);
      }
      continue;
    }
    std::optional<F> record = take(place, entry.name);
    if (!record) continue;
    if (budget.remaining == 0) {
      budget.exhausted = true;
      push(issues, child_path(place, entry.name), std::string(kBudgetExhausted));
      break;
    }
    --budget.remaining;
    budget.files.push_back(std::move(*record));
  }
  return {};
}

FileStamp stamp_of(const struct stat& metadata) {
  if (metadata.st_mtim.tv_sec < 0) return FileStamp{FileStamp::Mark::Absent, 0};
  return FileStamp{FileStamp::Mark::Present,
                   static_cast<std::int64_t>(metadata.st_mtim.tv_sec) * 1'000'000'000 + metadata.st_mtim.tv_nsec};
}

// One file of a script walk, in walk order, with what the walk needs to decide whether to take it.
struct ScriptStep {
  fs::path path;
  std::string rel;
  bool included = false;              // the name tests passed
  std::optional<std::uint64_t> size;  // a regular file's size, as the size test reads it
  std::optional<FileStamp> stamp;
};

// What the listing of one directory of a script walk found, in walk order: file steps, and the
// subdirectories entered, each listed in its own task.
struct ScriptListing {
  struct Subdirectory {
    fs::path path;
    std::error_code error;  // the subdirectory could not be listed
    bool deferred = false;  // not listed ahead: listed when the walk reaches it
    std::unique_ptr<ScriptListing> listing = std::make_unique<ScriptListing>();
  };
  std::vector<std::variant<ScriptStep, std::unique_ptr<Subdirectory>>> items;
};

// From this many files of one directory on, their metadata is read on the data-parallel pool.
constexpr std::size_t kParallelMetadata = 64;

// How far a script walk lists ahead of taking files: once more files passed the name tests than the
// file budget has left, subdirectories not yet listed are left for the walk to list when it gets
// there, so a spent budget still ends the work on a huge tree early.
struct ListingAhead {
  std::atomic<std::uint64_t> found{0};
  std::uint64_t cap = 0;
  bool full() const { return found.load(std::memory_order_relaxed) > cap; }
};

// Lists one directory of a script walk: its files with their names tested and, when `sizes` is
// set, their metadata read; its subdirectories are listed on the data-parallel pool meanwhile.
std::error_code list_script_dir(const fs::path& dir, const WalkContext& context, bool top, bool rel_needed,
                                bool sizes, ListingAhead& ahead, ScriptListing& out) {
  if (walk_stopped(*context.settings)) return {};
  std::vector<ListedEntry> entries;
  DirCloser closer{::opendir(dir.c_str())};
  if (closer.handle == nullptr) return {errno, std::generic_category()};
  if (auto error = read_directory(closer.handle, entries)) return error;
  const int fd = ::dirfd(closer.handle);
  const WalkPlace place = make_place(dir, context.prefix);
  // Names within one directory are distinct, so any sort gives the byte order.
  std::sort(entries.begin(), entries.end(),
            [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
  const ScanSettings& settings = *context.settings;
  support::TaskGroup group;
  std::vector<std::pair<std::size_t, const std::string*>> unread;  // files whose metadata is read below
  for (auto& entry : entries) {
    if (entry.is_symlink) continue;
    if (entry.is_dir) {
      if (skip_directory(settings, place, entry, context.prefix, rel_needed, top)) continue;
      auto sub = std::make_unique<ScriptListing::Subdirectory>();
      sub->path = child_path(place, entry.name);
      if (ahead.full()) {
        sub->deferred = true;
      } else {
        group.run([sub = sub.get(), &context, rel_needed, sizes, &ahead] {
          sub->error = list_script_dir(sub->path, context, false, rel_needed, sizes, ahead, *sub->listing);
        });
      }
      out.items.emplace_back(std::move(sub));
      continue;
    }
    if (file_kind_of_name(entry.name) != FileKind::Script) continue;
    ScriptStep step;
    step.rel = child_relative_path(place, entry.name, context.prefix);
    step.included = script_name_included(settings, entry.name, step.rel);
    if (step.included) ahead.found.fetch_add(1, std::memory_order_relaxed);
    step.path = child_path(place, entry.name);
    if (step.included && sizes) unread.push_back({out.items.size(), &entry.name});
    out.items.emplace_back(std::move(step));
  }
  const auto read = [&](std::size_t k) {
    auto& step = std::get<ScriptStep>(out.items[unread[k].first]);
    struct stat metadata {};
    if (::fstatat(fd, unread[k].second->c_str(), &metadata, 0) == 0) {
      if (S_ISREG(metadata.st_mode)) step.size = static_cast<std::uint64_t>(metadata.st_size);
      step.stamp = stamp_of(metadata);
    } else {
      step.stamp = FileStamp{};
    }
  };
  if (unread.size() >= kParallelMetadata) {
    support::parallel_for(std::size_t{0}, unread.size(), std::size_t{16}, read);
  } else {
    for (std::size_t k = 0; k < unread.size(); ++k) read(k);
  }
  ::closedir(closer.handle);
  closer.handle = nullptr;
  group.wait();
  return {};
}

bool same_path_components(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

FileStamp file_stamp(const fs::path& path) {
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) return FileStamp{};
  return stamp_of(metadata);
}

std::error_code list_directory(const fs::path& dir, std::vector<DirEntryInfo>& out, std::error_code& entry_error) {
  out.clear();
  DirCloser closer{::opendir(dir.c_str())};
  if (closer.handle == nullptr) return {errno, std::generic_category()};
  std::vector<ListedEntry> listed;
  entry_error = read_directory(closer.handle, listed);
  out.reserve(listed.size());
  for (auto& entry : listed) {
    out.push_back(DirEntryInfo{dir / entry.name, std::move(entry.name), entry.is_dir, entry.is_symlink, entry.is_regular});
  }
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
  auto take = [&](const WalkPlace& place, const std::string& name) -> std::optional<FoundFile> {
    const FileKind kind = file_kind_of_name(name);
    if (std::find(context.kinds->begin(), context.kinds->end(), kind) == context.kinds->end()) return std::nullopt;
    return classify_file(*context.settings, *context.kinds, child_path(place, name),
                         child_relative_path(place, name, context.prefix));
  };
  return walk_generic(dir, context, top, issues, budget, rel_needed, take, push_issue);
}

namespace {

// What walking a listing needs beside it: the walk's settings, the listing-ahead state and where
// files and issues go.
struct ScriptTake {
  const WalkContext& context;
  bool rel_needed;
  bool sizes;
  ListingAhead& ahead;
  std::vector<ScanIssue>& issues;
  WalkBudget<ScriptFile>& budget;
};

// Takes the steps of a listing in walk order (claims, size test, budget); a subdirectory that could
// not be listed is an issue in its place, one not listed ahead is listed now. True once a spent
// budget ends the walk (with its record of the files past it full, when it keeps one).
bool take_listing(ScriptListing& listing, ScriptTake& walk) {
  const ScanSettings& settings = *walk.context.settings;
  for (auto& item : listing.items) {
    if (auto* sub_item = std::get_if<std::unique_ptr<ScriptListing::Subdirectory>>(&item)) {
      auto& sub = **sub_item;
      if (sub.deferred) sub.error = list_script_dir(sub.path, walk.context, false, walk.rel_needed, walk.sizes,
                                                    walk.ahead, *sub.listing);
      if (sub.error) {
        push_issue_with_warning(walk.issues, sub.path, FileScanError::io(sub.error).io_message);
      } else if (take_listing(*sub.listing, walk)) {
        return true;
      }
      continue;
    }
    auto& step = std::get<ScriptStep>(item);
    // Claimed in the listed set first (one lookup); given back when the file is not taken.
    if (walk.context.listed && !walk.context.listed->insert(step.rel).second) continue;
    const bool taken =
        step.included && (settings.max_file_size == 0 || within_max_file_size(settings, step.size));
    if (!taken) {
      if (walk.context.listed) walk.context.listed->erase(step.rel);
      if (step.included) walk.budget.oversized.push_back(std::move(step.path));
      continue;
    }
    if (walk.budget.remaining == 0) {
      // The first file past the budget is the issue; a walk that records what it leaves out goes
      // on listing names until its record is full.
      if (!walk.budget.exhausted) push_issue_with_warning(walk.issues, step.path, std::string(kBudgetExhausted));
      walk.budget.exhausted = true;
      if (!record_over_budget(walk.budget.over_budget, walk.budget.over_budget_more, settings.max_over_budget_paths,
                              std::move(step.path))) {
        return true;
      }
      continue;
    }
    --walk.budget.remaining;
    walk.budget.files.push_back(ScriptFile{std::move(step.path), std::move(step.rel), step.stamp});
  }
  return false;
}

}  // namespace

std::error_code walk_script_dir(const fs::path& dir, const WalkContext& context, bool top,
                                std::vector<ScanIssue>& issues, WalkBudget<ScriptFile>& budget) {
  const ScanSettings& settings = *context.settings;
  // The directories are listed in parallel, the files' names tested and their metadata read on
  // the way, as far ahead as the budget can use; then the steps are taken in walk order.
  ListingAhead ahead;
  ahead.cap = budget.remaining;
  ScriptTake walk{context, needs_dir_rel(settings.ignore_dir_patterns), settings.max_file_size != 0, ahead, issues,
                  budget};
  ScriptListing listing;
  if (auto error = list_script_dir(dir, context, top, walk.rel_needed, walk.sizes, ahead, listing)) return error;
  take_listing(listing, walk);
  return {};
}

Result<ScanResult> walk_roots(const std::vector<fs::path>& roots, const ScanSettings& settings,
                              const std::vector<FileKind>& kinds) {
  const std::uint64_t start = settings.max_files == 0 ? kUnlimitedFiles : settings.max_files;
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
  const std::uint64_t budget_total = settings.max_files == 0 ? kUnlimitedFiles : settings.max_files;
  std::uint64_t found = 0;
  bool exhausted = false;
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
    budget.exhausted = exhausted;
    budget.files = std::move(result.files);  // the walk appends to the files found so far
    budget.over_budget = std::move(result.over_budget);
    budget.over_budget_more = result.over_budget_more;
    const std::size_t before = budget.files.size();
    const auto error = walk_script_dir(folder, context, top, result.issues, budget);
    found += budget.files.size() - before;
    result.files = std::move(budget.files);
    result.over_budget = std::move(budget.over_budget);
    result.over_budget_more = budget.over_budget_more;
    for (auto& path : budget.oversized) result.oversized.push_back(std::move(path));
    if (error) return FileScanError::io(error);
    if (walk_stopped(settings)) break;
    exhausted = budget.exhausted;
    // Past a spent budget the later folders are walked only to record what they leave out.
    if (exhausted && (settings.max_over_budget_paths == 0 || result.over_budget_more)) break;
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

bool record_over_budget(std::vector<fs::path>& paths, bool& more, std::uint64_t cap, fs::path path) {
  if (more) return false;
  if (paths.size() >= cap) {
    more = true;
    return false;
  }
  paths.push_back(std::move(path));
  return true;
}

void push_issue(std::vector<ScanIssue>& issues, const fs::path& path, std::string message) {
  issues.push_back(ScanIssue{path, std::move(message)});
}

void push_issue_with_warning(std::vector<ScanIssue>& issues, const fs::path& path, std::string message) {
  write_stderr_line("warn: skipping " + display_path(path) + ": " + message + "\n");
  push_issue(issues, path, std::move(message));
}

}  // namespace qelvok::file_manager
