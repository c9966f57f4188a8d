// The parse cache's size budgets: the folder in use is trimmed to 50,000 entries and 2 GiB, all
// signature folders together (when there are three or more) to 100,000 entries and 4 GiB, the
// oldest entries first; signature folders without entries are removed unless their marker is
// fresh (a scan may still be writing their first trees).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <set>

#include <boost/unordered/unordered_flat_map.hpp>

#include "cache/listing.hpp"
#include "cache/workspace.hpp"
#include "profiling/log.hpp"
#include "support/parallel.hpp"
#include "support/text_decode.hpp"
#include "support/text_map.hpp"

namespace qelvok::cache::workspace {

namespace fs = std::filesystem;

namespace {

// The extension of a file name as the budget sees it; empty when it has none.
std::string_view extension_of(std::string_view name) {
  if (name == "..") return {};
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 only marks a hidden name, so ".qzb" has no extension, while "a.b.qzb"
  // gives "qzb".
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  if (!support::is_valid_utf8(ext)) return {};
  return ext;
}

// The test subtracts instead of adding, so it cannot wrap itself. A sum past the maximum stays at
// the maximum and still counts as over any lower limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Four fifths of a limit, rounded down: 50,000 gives 40,000. Trimming to this leaves room to grow
// before the limit is passed again.
std::uint64_t target_of(std::uint64_t limit) {
  const double target = static_cast<double>(limit) * 0.8;
  if (target <= 0) return 0;
  // As a double this literal rounds to 2^64, and converting a value that large to a 64-bit integer
  // is undefined.
  if (target >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(target);
}

// A folder that cannot be opened and an empty one both give an empty list; only `ok` tells them
// apart.
std::vector<fs::path> list_paths(const fs::path& folder, bool& ok) {
  std::vector<fs::path> out;
  DIR* dir = ::opendir(folder.c_str());
  ok = dir != nullptr;
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    out.push_back(folder / entry->d_name);
  }
  ::closedir(dir);
  return out;
}

// Error files do not count, so a folder holding nothing but ".qze" files has zero trees.
std::size_t count_trees(const fs::path& folder) {
  bool ok = false;
  std::size_t count = 0;
  for (const fs::path& path : list_paths(folder, ok))
    if (extension_of(path.filename().native()) == "qzb") ++count;
  return count;
}

// A folder whose marker was written within the last hour (or in the future) may belong to a scan
// of this or another process whose trees are still being written: it is not removed for holding
// none yet.
constexpr std::int64_t kFreshSignatureSeconds = 3600;

bool has_fresh_signature(const fs::path& folder) {
  struct stat st {};
  if (::lstat((folder / "settings.sig").c_str(), &st) != 0) return false;
  const std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
  // The bound is strict: with now = 10,000, a marker from 6,401 is fresh and one from 6,400 is
  // not.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) > now - kFreshSignatureSeconds;
}

}  // namespace

namespace detail {

// Gives one entry per tree, in directory order, its size including the error file of the same
// stem. An error file without a tree yields no entry.
std::vector<CacheFileEntry> list_entries(const fs::path& folder, Listing listing) {
  std::vector<CacheFileEntry> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  struct DirCloser {
    DIR* dir;
    ~DirCloser() { ::closedir(dir); }
  } closer{dir};
  // The descriptor belongs to `dir`, so it is not closed separately, and `dir` must stay open
  // until the last `measure` call is done.
  const int dir_fd = ::dirfd(dir);
  // The names first, then their metadata (a call per file) and the paths of the trees, which can
  // be spread over threads.
  struct Listed {
    std::string name;
    bool tree = false;
    bool found = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    fs::path path;  // a tree's
  };
  std::vector<Listed> listed;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    const std::string_view ext = extension_of(name);
    if (ext != "qzb" && ext != "qze") continue;
    listed.push_back(Listed{std::string(name), ext == "qzb"});
  }
  // Each call writes only to its own element, which lets calls for different indexes run at once
  // as long as `listed` does not grow.
  const auto measure = [&](std::size_t i) {
    Listed& item = listed[i];
    struct stat st {};
    // A file deleted since the names were read stays `found == false` and is left out below.
    if (::fstatat(dir_fd, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    item.found = true;
    item.size = static_cast<std::uint64_t>(st.st_size);
    // Nanoseconds since the epoch, so files written within the same second still sort by age: 2 s
    // and 5 ns become 2,000,000,005.
    item.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (item.tree) item.path = folder / item.name;
  };
  constexpr std::size_t kParallelFrom = 512;
  if (listing == Listing::Parallel && listed.size() >= kParallelFrom) {
    support::parallel_for(std::size_t{0}, listed.size(), std::size_t{64}, measure);
  } else {
    for (std::size_t i = 0; i < listed.size(); ++i) measure(i);
  }
  // The keys are views into the names in `listed`, so those names must stay put while the map is
  // used; the last loop moves only the paths out.
  boost::unordered_flat_map<std::string_view, std::uint64_t, support::TextHash, support::TextEqual> error_sizes;
  std::size_t trees = 0;
  for (const Listed& item : listed) {
    if (!item.found) continue;
    if (item.tree) {
      ++trees;
    } else {
      // Four characters are the dot and the extension: "ab12.qze" is stored under "ab12", where
      // "ab12.qzb" will look it up.
      error_sizes[std::string_view(item.name).substr(0, item.name.size() - 4)] = item.size;
    }
  }
  out.reserve(trees);
  for (Listed& item : listed) {
    if (!item.found || !item.tree) continue;
    std::uint64_t size = item.size;
    if (auto it = error_sizes.find(std::string_view(item.name).substr(0, item.name.size() - 4));
        it != error_sizes.end())
      size = saturating_add(size, it->second);
    out.push_back(CacheFileEntry{item.modified, size, std::move(item.path)});
  }
  return out;
}

// Trims the folder in use first, then hands the survivors on, so that folder need not be listed a
// second time.
void prune(const fs::path& cache_root, SettingsSignature signature, Listing listing) {
  const fs::path folder = signature_dir(cache_root, signature);
  std::vector<CacheFileEntry> entries = list_entries(folder, listing);
  enforce_budget(entries, kFolderMaxEntries, kFolderMaxBytes);
  collect_garbage(cache_root, folder, std::move(entries));
}

}  // namespace detail

std::vector<CacheFileEntry> list_entries(const fs::path& folder) {
  return detail::list_entries(folder, detail::Listing::OnThread);
}

// Does nothing until one limit is passed, then deletes the oldest trees until both targets are
// met. With a limit of 10 and 12 small entries, the target is 8 and four go. `entries` ends up
// holding what remains.
void enforce_budget(std::vector<CacheFileEntry>& entries, std::uint64_t max_entries, std::uint64_t max_bytes) {
  if (entries.empty()) return;
  std::uint64_t count = entries.size();
  std::uint64_t total = 0;
  for (const CacheFileEntry& e : entries) total = saturating_add(total, e.size);
  if (count <= max_entries && total <= max_bytes) return;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CacheFileEntry& a, const CacheFileEntry& b) { return a.modified < b.modified; });
  const std::uint64_t target_entries = target_of(max_entries);
  const std::uint64_t target_bytes = target_of(max_bytes);
  std::vector<CacheFileEntry> kept;
  kept.reserve(entries.size());
  for (CacheFileEntry& e : entries) {
    if (count <= target_entries && total <= target_bytes) {
      kept.push_back(std::move(e));
      continue;
    }
    // A tree that could not be deleted still takes up space, so it stays in the list and the
    // totals, and the next newer one is tried.
    if (::unlink(e.path.c_str()) != 0) {
      kept.push_back(std::move(e));
      continue;
    }
    // The error file goes with its tree, its size being already part of `e.size`. There may be
    // none, so the result is ignored.
    fs::path errors = e.path;
    errors.replace_extension("qze");
    ::unlink(errors.c_str());
    --count;
    total = total > e.size ? total - e.size : 0;
  }
  entries = std::move(kept);
}

void prune(const fs::path& cache_root, SettingsSignature signature) {
  detail::prune(cache_root, signature, detail::Listing::OnThread);
}

std::vector<fs::path> signature_dirs(const fs::path& parse_cache_folder) {
  bool ok = false;
  std::vector<fs::path> out;
  for (fs::path& path : list_paths(parse_cache_folder, ok))
    if (is_signature_dir(path)) out.push_back(std::move(path));
  return out;
}

// `entries` must be the current list of `folder_in_use`, since it stands in for a listing in the
// combined budget.
void collect_garbage(const fs::path& cache_root, const fs::path& folder_in_use, std::vector<CacheFileEntry> entries) {
  const fs::path parse_cache = cache_root / "parse-cache";
  bool ok = false;
  // Run only for `ok`: `signature_dirs` returns an empty list on failure too.
  list_paths(parse_cache, ok);
  if (!ok) return;
  const std::vector<fs::path> folders = signature_dirs(parse_cache);
  // Stays empty with fewer than three folders; the tree count below then decides alone.
  std::set<fs::path> live;
  if (folders.size() >= 3) {
    std::vector<CacheFileEntry> combined;
    for (const fs::path& folder : folders) {
      std::vector<CacheFileEntry> part = folder == folder_in_use ? std::move(entries) : list_entries(folder);
      combined.insert(combined.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    enforce_budget(combined, kAllMaxEntries, kAllMaxBytes);
    // Entry paths were built as folder / name, so the parent compares equal to the folder listed
    // here.
    for (const CacheFileEntry& e : combined) live.insert(e.path.parent_path());
  }
  for (const fs::path& folder : folders) {
    if (folder == folder_in_use) continue;
    if (!live.empty() && live.count(folder)) continue;
    // Counts again on disk, which also sees trees written since the listing.
    if (count_trees(folder) > 0) continue;
    if (has_fresh_signature(folder)) continue;
    PurgeReport report;
    purge_signature_dir(folder, report);
    for (const auto& [path, error] : report.failures)
      QELVOK_DEBUG(kLogTarget, "could not remove empty cache dir", {"path", path.string()}, {"error", error.message});
  }
}

}  // namespace qelvok::cache::workspace
