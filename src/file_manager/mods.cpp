/*
 * Finds mods through their descriptors and merges their files into one list, as if the mods were
 * laid over each other in load order. discover_mods yields the mods sorted by name, and a mod's
 * position in that list decides what it overrides. collect_mod_files walks them in that order with
 * one ModWalkState, whose table keeps a single winner per relative path and whose budget spans all
 * the mods. Replace paths are applied after the walk, when the winners are known. The two scan
 * functions chain these steps with different filters.
 */
#include "file_manager/mods.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include "file_manager/glob.hpp"
#include "file_manager/roots.hpp"

namespace qelvok::file_manager {
namespace {

namespace fs = std::filesystem;


// The current winner for one relative path. The rank is the mod's position plus one, so a higher
// rank overrides a lower one.
struct TableEntry {
  fs::path path;
  std::size_t rank = 0;
  bool oversized = false;  // the file at this place is left out for its size
};

// Shared by the whole recursion across the folders and mods of one collect_mod_files call. The
// pointers refer to that call's arguments, so the state must not outlive it; filter and
// ignore_dir_patterns are read without a null test and must be set first.
struct ModWalkState {
  std::uint64_t remaining = 0;
  // Set when a file is accepted with nothing remaining, not when the last unit is spent: with a
  // limit of 2, two accepted files leave it false and the third sets it.
  bool exhausted = false;
  support::TextMap<TableEntry> table;
  std::vector<ScanIssue> issues;
  const FileFilter* filter = nullptr;
  const LeftOutFiles* left_out = nullptr;
  std::vector<fs::path> over_budget;
  bool over_budget_more = false;
  const std::vector<std::string>* ignore_dir_patterns = nullptr;
  // True when a directory pattern holds a separator. Without one, glob_match looks at the name
  // alone, so folders need no relative path.
  bool rel_needed = false;
  const std::atomic<bool>* stop = nullptr;

  bool stopped() const { return stop != nullptr && stop->load(std::memory_order_acquire); }

  // Whether the walk goes on past a spent budget to record the files it leaves out.
  bool records_over_budget() const { return left_out != nullptr && left_out->max_over_budget_paths != 0; }
};

// Puts the file at `rel` of mod `rank` in the table: it takes the place of an earlier mod's file and
// keeps one of its own mod that is already there.
void place_file(ModWalkState& state, std::string rel, const fs::path& path, std::size_t rank, bool oversized) {
  auto found = state.table.find(rel);
  if (found == state.table.end()) {
    state.table.emplace(std::move(rel), TableEntry{path, rank, oversized});
  } else if (found->second.rank < rank) {
    found->second = TableEntry{path, rank, oversized};
  }
}

void walk_mod_dir(const fs::path& dir, std::string_view prefix, std::size_t rank, ModWalkState& state) {
  if (state.stopped()) return;
  std::vector<DirEntryInfo> entries;
  std::error_code entry_error;
  if (auto error = list_directory(dir, entries, entry_error)) {
    push_issue(state.issues, dir, FileScanError::io(error).io_message);
    return;
  }
  if (entry_error) push_issue(state.issues, dir, FileScanError::io(entry_error).io_message);
  // The order decides which files get the remaining budget, so it has to be settled before the
  // loop.
  sort_entries(entries);
  for (const auto& entry : entries) {
    // A stop is looked at for each entry: the filter reads a file's metadata.
    if (state.stopped()) return;
    if (state.exhausted && (!state.records_over_budget() || state.over_budget_more)) return;
    // Links are not followed, which keeps a link to a parent folder from making the recursion
    // endless.
    if (entry.is_symlink) continue;
    if (entry.is_dir) {
      const std::string name = is_valid_utf8(entry.name) ? entry.name : std::string();
      if (is_default_skip_dir(name)) continue;
      const std::string rel = state.rel_needed ? relative_path(entry.path, prefix) : std::string();
      bool ignored = false;
      for (const auto& pattern : *state.ignore_dir_patterns) {
        if (glob_match(pattern, name, rel)) {
          ignored = true;
          break;
        }
      }
      if (!ignored) walk_mod_dir(entry.path, prefix, rank, state);
      continue;
    }
    std::string rel = relative_path(entry.path, prefix);
    if (state.exhausted) {
      // Past the spent budget the files are only noted as left out.
      if (state.left_out->named(entry.path, rel) &&
          !record_over_budget(state.over_budget, state.over_budget_more, state.left_out->max_over_budget_paths,
                              entry.path)) {
        return;
      }
      continue;
    }
    if ((*state.filter)(entry.path, rel)) {
      if (state.remaining == 0) {
        state.exhausted = true;
        push_issue(state.issues, entry.path, std::string(kBudgetExhausted));
        if (!state.records_over_budget()) return;
        if (!record_over_budget(state.over_budget, state.over_budget_more, state.left_out->max_over_budget_paths,
                                entry.path)) {
          return;
        }
        continue;
      }
      // The charge is per accepted file, not per table entry: a file that overrides an earlier
      // mod's costs a unit too, and nothing is given back for the one it displaces.
      --state.remaining;
      place_file(state, std::move(rel), entry.path, rank, false);
    } else if (state.left_out != nullptr && state.left_out->named(entry.path, rel)) {
      // Refused for its size alone: it holds its place as a taken file would, unread.
      place_file(state, std::move(rel), entry.path, rank, true);
    } else {
      // A refused file still overrides: if mod 1 placed common/a.txt and mod 2 holds a refused
      // common/a.txt, the entry goes. An entry of the same mod stays, and a later mod can place
      // the path again.
      auto found = state.table.find(rel);
      if (found != state.table.end() && found->second.rank < rank) state.table.erase(found);
    }
  }
}

}  // namespace

std::pair<std::vector<ModEntry>, std::vector<ScanIssue>> discover_mods(const fs::path& folder,
                                                                      const std::atomic<bool>* stop) {
  std::vector<ModEntry> mods;
  std::vector<ScanIssue> issues;
  const auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_acquire); };
  for (auto name : MOD_FOLDER_NAMES) {
    if (stopped()) break;
    const fs::path listing = folder / name;
    std::vector<DirEntryInfo> entries;
    std::error_code entry_error;
    if (auto error = list_directory(listing, entries, entry_error)) {
      if (!is_absent_error(error)) push_issue(issues, listing, FileScanError::io(error).io_message);
      continue;
    }
    for (const auto& entry : entries) {
      if (stopped()) break;
      if (!has_mod_extension(entry.path)) continue;
      auto parsed = parse_mod_descriptor(entry.path);
      if (!parsed) {
        const auto& error = parsed.error();
        push_issue(issues, entry.path,
                   error.kind == FileScanError::Kind::Io ? error.io_message : error.fmt());
        continue;
      }
      ModDescriptor descriptor = std::move(parsed).value();
      if (!descriptor.path) continue;
      const fs::path target(*descriptor.path);
      // A relative path starts at the caller's folder, not at the listing the descriptor was found
      // in: "mod/a" in folder/mod/a.mod gives folder/mod/a.
      fs::path dir = target.is_absolute() ? target : folder / target;
      std::error_code ec;
      const auto status = fs::status(dir, ec);
      if (ec) {
        if (!is_absent_error(ec)) push_issue(issues, dir, FileScanError::io(ec).io_message);
        continue;
      }
      if (!fs::is_directory(status)) continue;
      mods.push_back(ModEntry{std::move(descriptor), std::move(dir)});
    }
    if (entry_error) push_issue(issues, listing, FileScanError::io(entry_error).io_message);
  }
  // The positions in this order become the ranks in collect_mod_files. The sort is stable, so
  // equal names keep the order they were listed in.
  std::stable_sort(mods.begin(), mods.end(),
                   [](const ModEntry& a, const ModEntry& b) { return a.descriptor.name < b.descriptor.name; });
  return {std::move(mods), std::move(issues)};
}

std::vector<ModEntry> discover_mods_silently(const fs::path& folder) { return discover_mods(folder).first; }

// Takes the mods in the order given and does not sort them, so the caller must pass them in load
// order.
ScriptScanResult collect_mod_files(const std::vector<ModEntry>& mods, const std::vector<std::string>& folders,
                                   const std::vector<std::string>& ignore_dir_patterns, std::uint64_t max_files,
                                   const FileFilter& filter, const LeftOutFiles* left_out,
                                   const std::atomic<bool>* stop) {
  ModWalkState state;
  state.stop = stop;
  const std::uint64_t start = max_files == 0 ? kUnlimitedFiles : max_files;
  state.remaining = start;
  state.filter = &filter;
  state.left_out = left_out;
  state.ignore_dir_patterns = &ignore_dir_patterns;
  for (const auto& p : ignore_dir_patterns) {
    if (p.find_first_of("/\\") != std::string::npos) state.rel_needed = true;
  }
  const auto walking = [&state] {
    if (state.stopped()) return false;
    return !state.exhausted || (state.records_over_budget() && !state.over_budget_more);
  };
  for (std::size_t i = 0; i < mods.size() && walking(); ++i) {
    const auto& mod = mods[i];
    const std::string prefix = root_prefix(mod.dir);
    for (const auto& entry : folders) {
      if (!walking()) break;
      const fs::path target = entry == "." ? mod.dir : mod.dir / entry;
      std::error_code ec;
      const auto status = fs::status(target, ec);
      if (ec) {
        if (!is_absent_error(ec)) push_issue(state.issues, target, FileScanError::io(ec).io_message);
        continue;
      }
      if (!fs::is_directory(status)) continue;
      walk_mod_dir(target, prefix, i + 1, state);
    }
  }
  // Replace paths, from the last mod to the first: a mod at position j hides what mods of rank
  // at most j put directly in the folder.
  struct Keyed {
    std::string lower;
    bool removed = false;
  };
  support::TextMap<Keyed> lowered;
  lowered.reserve(state.table.size());
  // The keys are copied so that entries can be erased from the table while lowered is iterated,
  // and file_key runs once per key instead of once per replace path.
  for (const auto& [key, value] : state.table) lowered.emplace(key, Keyed{file_key(key), false});
  for (std::size_t j = mods.size(); j-- > 0;) {
    for (const auto& raw : mods[j].descriptor.replace_paths) {
      const std::string dir = normalize_replace_path(raw);
      if (dir.empty()) continue;
      for (auto& [key, keyed] : lowered) {
        if (keyed.removed) continue;
        const std::string& k = keyed.lower;
        // The key must be the folder, a slash and at least one more character. For dir
        // "common/ideas" (12 characters), "common/ideas/a.txt" passes, while
        // "common/ideas_x/a.txt" fails because its character at index 12 is not a slash.
        if (k.size() <= dir.size() + 1 || std::string_view(k).substr(0, dir.size()) != dir || k[dir.size()] != '/') {
          continue;
        }
        // A further slash means a file in a subfolder, such as "common/ideas/sub/a.txt", which
        // stays.
        if (k.find('/', dir.size() + 1) != std::string::npos) continue;
        auto it = state.table.find(key);
        // Rank is position plus one, so rank <= j means a mod before position j: for j = 2 that is
        // ranks 1 and 2, positions 0 and 1. The mod's own files, rank 3, stay.
        if (it != state.table.end() && it->second.rank <= j) {
          state.table.erase(it);
          keyed.removed = true;
        }
      }
    }
  }
  ScriptScanResult result;
  result.files.reserve(state.table.size());
  for (auto& [key, value] : state.table) {
    if (value.oversized) {
      result.oversized.push_back(std::move(value.path));
    } else {
      result.files.push_back(ScriptFile{std::move(value.path), key});
    }
  }
  std::sort(result.files.begin(), result.files.end(),
            [](const ScriptFile& a, const ScriptFile& b) { return a.rel_path < b.rel_path; });
  std::sort(result.oversized.begin(), result.oversized.end());
  result.over_budget = std::move(state.over_budget);
  result.over_budget_more = state.over_budget_more;
  result.issues = std::move(state.issues);
  // Includes charged files that were later overridden or hidden: two mods with the same
  // common/a.txt give a count of 2 and one file.
  result.count = start - state.remaining;
  return result;
}

ScriptScanResult scan_mods_folder(const ScanSettings& settings) {
  auto [mods, issues] = discover_mods(settings.root, settings.stop);
  const LeftOutFiles left_out{
      [&settings](const fs::path& path, std::string_view rel) {
        return script_name_included(settings, path.filename().native(), rel);
      },
      settings.max_over_budget_paths};
  auto result = collect_mod_files(mods, settings.script_folders, settings.ignore_dir_patterns, settings.max_files,
                                  include_script_file_filter(settings), &left_out, settings.stop);
  issues.insert(issues.end(), std::make_move_iterator(result.issues.begin()),
                std::make_move_iterator(result.issues.end()));
  result.issues = std::move(issues);
  return result;
}

ScanResult scan_mods_folder_classified(const ScanSettings& settings, const std::vector<FileKind>& kinds) {
  auto [mods, issues] = discover_mods(settings.root, settings.stop);
  // The "." entry walks each mod from its root. Without a LeftOutFiles nothing is noted as
  // oversized or over budget, and a refused file drops an earlier mod's entry whatever the reason.
  auto collected = collect_mod_files(mods, {"."}, settings.ignore_dir_patterns, settings.max_files,
                                     classify_file_filter(settings, kinds), nullptr, settings.stop);
  ScanResult result;
  for (auto& file : collected.files) {
    // A file that gets no kind here is dropped from the list but stays in the count, which comes
    // from the walk.
    if (auto found = classify_file(settings, kinds, file.path, std::move(file.rel_path))) {
      result.files.push_back(std::move(*found));
    }
  }
  issues.insert(issues.end(), std::make_move_iterator(collected.issues.begin()),
                std::make_move_iterator(collected.issues.end()));
  result.issues = std::move(issues);
  result.count = collected.count;
  return result;
}

}  // namespace qelvok::file_manager
