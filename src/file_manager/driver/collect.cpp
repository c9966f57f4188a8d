/*
 * Chooses which folders of a root count as script folders and runs the scans that list its files.
 * The settings functions start from the defaults, switch to "." when the root itself is to be
 * walked whole, and may then replace that with the rules' folders. All collection goes through one
 * function that shares a single file budget among its roots and kinds and reports problems as
 * issues in its result. The wrappers after it decide how strict to be: some turn issues into
 * errors, others pass them on or drop them. Budget stops are told from other issues by their
 * message text, so that text must stay the same on both sides.
 */
#include "file_manager/driver/collect.hpp"

#include <algorithm>
#include <limits>

#include "file_manager/mods.hpp"
#include "rules/rule_set.hpp"
#include "support/text_map.hpp"

namespace qelvok::file_manager::driver {
namespace {

namespace fs = std::filesystem;


// A dot at the start does not begin an extension, so ".txt" has none, while "a.b.txt" has "txt".
// The name ".." needs its own test because its last dot is at position 1. The comparison is
// case-sensitive.
bool is_direct_script_extension(std::string_view name) {
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return false;
  return std::find(SCRIPT_EXTENSIONS.begin(), SCRIPT_EXTENSIONS.end(), ext) != SCRIPT_EXTENSIONS.end();
}

// Tests names only and does not look below the root or at what kind of entry it is. A root that
// cannot be read counts as holding no script file.
bool holds_direct_script_file(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (is_direct_script_extension(it->path().filename().native())) return true;
  }
  return false;
}

// Compares before adding, so the sum stops at kUnlimitedFiles instead of wrapping around to a
// small count that would pass a limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kUnlimitedFiles - b ? kUnlimitedFiles : a + b; }

bool has_budget_issue(const std::vector<ScanIssue>& issues) {
  return std::any_of(issues.begin(), issues.end(), [](const ScanIssue& i) { return i.message == kBudgetExhausted; });
}

}  // namespace

const std::vector<std::string_view> kRootFolderNames = {
    "common", "events", "history", "interface", "decisions", "missions", "gfx", "sound", "music",
    "static_modifiers", "buildings", "technologies", "ethics", "policies", "ship_sizes", "pop_faction",
    "starbases_consolidated", "traits", "edicts", "traditions", "ascension_perks", "governments",
    "country_types", "bypass", "dlc_list", "subject_types", "casus_belli", "war_goals", "bombardment_stances",
    "armies", "deposits", "planet_classes", "tile_blockers", "species_rights", "observation_station_missions",
    "star_classes", "ambient_objects", "name_lists", "notification_modifier", "component_tags", "event_chains",
    "personalities", "global_ship_designs", "graphical_cultures", "species_archetypes", "resources",
    "species_classes", "buildable_pops", "opinion_modifiers", "leader_class_enum", "asteroid_belt",
    "solar_system_initializers", "fallen_empires"};

namespace {

// Whether the root's own name makes it a script folder: one of the root folder names, or a name
// ending in ".txt".
bool named_script_root(const fs::path& root) {
  const std::string name = file_name_text(root);
  const bool named = std::find(kRootFolderNames.begin(), kRootFolderNames.end(), name) != kRootFolderNames.end();
  return named || (name.size() >= 4 && name.substr(name.size() - 4) == ".txt");
}

// Asks for the status of the entry itself, so a symbolic link to a directory does not count as
// one.
bool is_real_directory(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec && fs::is_directory(status);
}

}  // namespace

ScanSettings root_scan_settings(const fs::path& root) {
  ScanSettings settings = default_scan_settings();
  settings.root = root;
  // "." stands for the root itself, walked whole. The name test comes first and spares the
  // directory listing when it already holds.
  if (named_script_root(root) || holds_direct_script_file(root)) settings.script_folders = {"."};
  return settings;
}

// One existing folder is enough to take the whole list, including entries that are not there. If
// none exists, the settings stay as they were, so a "." set earlier survives only in that case.
void apply_rule_folders(ScanSettings& settings, const std::vector<std::string>& folders) {
  for (const auto& entry : folders) {
    if (is_real_directory(settings.root / entry)) {
      settings.script_folders = folders;
      return;
    }
  }
}

ScanSettings scan_settings_for_root(const fs::path& root, const std::vector<std::string>* rule_folders) {
  ScanSettings settings = root_scan_settings(root);
  if (rule_folders) {
    apply_rule_folders(settings, *rule_folders);
    // For a mods folder the rules' folders are taken even if none lies directly in the root. An
    // empty list is left out, since it would replace the existing folders with nothing.
    if (!rule_folders->empty() && classify_root_kind(root) == RootKind::ModsFolder) {
      settings.script_folders = *rule_folders;
    }
  }
  return settings;
}

ScanSettings scan_settings_for_root(const fs::path& root, const rules::RuleSet* rules) {
  return scan_settings_for_root(root, rules ? &rules->folders : nullptr);
}

ScanSettings script_folder_settings_for_root(const fs::path& root, const rules::RuleSet* rules) {
  ScanSettings settings = scan_settings_for_root(root, rules);
  const bool whole = settings.script_folders.size() == 1 && settings.script_folders.front() == ".";
  // A root walked whole because of its own name keeps that setting; only one walked whole for
  // another reason goes on to the search below.
  if (!whole || named_script_root(root)) return settings;
  // Walked whole only for a file with a script extension directly in the root: the script
  // folders the root would have otherwise, when one of them is there.
  ScanSettings folders = default_scan_settings();
  // The root must be set first, because apply_rule_folders looks for the folders below it.
  folders.root = root;
  if (rules) apply_rule_folders(folders, rules->folders);
  for (const auto& entry : folders.script_folders) {
    // One real directory is enough to switch to the full list. If none is found, the settings keep
    // ".".
    if (is_real_directory(root / entry)) {
      settings.script_folders = std::move(folders.script_folders);
      break;
    }
  }
  return settings;
}

// Tells whether "." is in force only because no better folders were found, as opposed to a root
// that is a script folder by its own name.
bool without_script_folders(const fs::path& root, const ScanSettings& settings) {
  const bool whole = settings.script_folders.size() == 1 && settings.script_folders.front() == ".";
  return whole && !named_script_root(root);
}

bool is_game_script_path(const fs::path& root, const ScanSettings& settings, std::string_view rel_path) {
  if (!in_script_folder(settings, rel_path)) return false;
  if (!without_script_folders(root, settings)) return true;
  const auto extension = path_extension(fs::path(std::string(rel_path)));
  // In a root without script folders a ".txt" file may be any text, so "readme.txt" and
  // "README.TXT" are refused, while other extensions and names without one are accepted.
  return !(extension && support::equals_ascii_folded(*extension, "txt"));
}

Result<ScanResult> collect_root_files(CollectRequest request) {
  auto& settings = request.settings;
  // Without explicit roots, the root in the settings is the only one scanned.
  if (request.roots.empty()) request.roots.push_back(settings.root);
  // The defaults replace the skip and ignore lists and do not add to them, so entries the caller
  // put there are lost when the flag is set.
  if (request.use_default_ignores) {
    const auto defaults = default_scan_settings();
    settings.skip_files = defaults.skip_files;
    settings.ignore_dir_patterns = defaults.ignore_dir_patterns;
  }
  ScanResult out;
  const bool limited = settings.max_files != 0;
  std::uint64_t remaining = limited ? settings.max_files : kUnlimitedFiles;
  auto per_root = [&](const fs::path& root) {
    ScanSettings copy = settings;
    copy.root = root;
    // A limit of 0 means no limit, so a used-up budget is passed on as 1. The scan can then still
    // show whether the next root holds anything, and `absorb` makes the decision.
    copy.max_files = limited ? std::max<std::uint64_t>(remaining, 1) : 0;
    return copy;
  };
  // Adds one root's result; false when the collection ends here.
  auto absorb = [&](const fs::path& root, std::vector<FoundFile> files, std::vector<ScanIssue> issues,
                    std::uint64_t count) {
    // With a limit of 10 and a first root of 10 files, `remaining` is 0. A second root with files
    // adds the budget issue and its files are left out; an empty one passes without an issue.
    if (limited && remaining == 0 && count > 0) {
      out.issues.push_back(ScanIssue{root, std::string(kBudgetExhausted)});
      return false;
    }
    // Tests before subtracting, because the unsigned value would wrap if a scan counted more than
    // was left.
    remaining = count >= remaining ? 0 : remaining - count;
    out.count = saturating_add(out.count, count);
    for (auto& issue : issues) out.issues.push_back(std::move(issue));
    for (auto& file : files) out.files.push_back(std::move(file));
    // When a scan itself ran out of budget, the files it found are kept, but no further root is
    // scanned.
    return !has_budget_issue(out.issues);
  };
  const bool scripts = std::find(request.kinds.begin(), request.kinds.end(), FileKind::Script) != request.kinds.end();
  if (scripts) {
    for (const auto& root : request.roots) {
      auto scanned = file_manager::scan_root(per_root(root));
      if (!scanned) return std::move(scanned).error();
      auto& r = scanned.value();
      std::vector<FoundFile> files;
      files.reserve(r.files.size());
      for (auto& f : r.files) files.push_back(FoundFile{std::move(f.path), std::move(f.rel_path), FileKind::Script, f.stamp});
      // These lists are filled before `absorb`, so they are kept even when it turns the root's
      // files away.
      for (auto& path : r.oversized) out.oversized.push_back(std::move(path));
      for (auto& path : r.over_budget) out.over_budget.push_back(std::move(path));
      out.over_budget_more = out.over_budget_more || r.over_budget_more;
      // Ends the whole collection, including the pass for other kinds. The caller gets a normal
      // result and has to look for the budget issue in it.
      if (!absorb(root, std::move(files), std::move(r.issues), r.count)) return out;
    }
  }
  // The other kinds are walked after the scripts and draw on what the scripts left of the same
  // budget.
  std::vector<FileKind> others;
  for (auto kind : request.kinds) {
    if (kind != FileKind::Script) others.push_back(kind);
  }
  if (!others.empty()) {
    for (const auto& root : request.roots) {
      const ScanSettings copy = per_root(root);
      ScanResult r;
      if (classify_root_kind(root) == RootKind::ModsFolder) {
        r = scan_mods_folder_classified(copy, others);
      } else {
        auto walked = walk_roots({root}, copy, others);
        if (!walked) return std::move(walked).error();
        r = std::move(walked).value();
      }
      if (!absorb(root, std::move(r.files), std::move(r.issues), r.count)) return out;
    }
  }
  return out;
}

// Only a used-up budget becomes an error. Other issues are dropped, so a returned result can lack
// files that could not be read, without an issue to say so.
Result<ScriptScanResult> scan_root_strict(ScanSettings settings) {
  auto scanned = file_manager::scan_root(std::move(settings));
  if (!scanned) return std::move(scanned).error();
  for (const auto& issue : scanned.value().issues) {
    if (issue.message == kBudgetExhausted) return FileScanError::budget_exhausted(issue.path);
  }
  scanned.value().issues.clear();
  return std::move(scanned).value();
}

// Stricter than scan_root_strict: one issue of any kind fails the result. The first issue alone
// sets the error, so a budget issue behind another one is reported as an Io error.
Result<ScanResult> check_scan_issues(ScanResult result) {
  if (result.issues.empty()) return result;
  const auto& first = result.issues.front();
  if (first.message == kBudgetExhausted) return FileScanError::budget_exhausted(first.path);
  return FileScanError::io("discovery skipped " + display_path(first.path) + ": " + first.message);
}

Result<ScanResult> collect_all_root_files(const fs::path& root, const ScanSettings& settings,
                                          bool use_default_ignores) {
  auto first = collect_root_files(CollectRequest{{root}, {FileKind::Script}, settings, use_default_ignores});
  if (!first) return std::move(first).error();
  auto checked = check_scan_issues(std::move(first).value());
  if (!checked) return std::move(checked).error();
  ScanSettings unlimited = settings;
  // The second walk runs without a file limit because files of kind Other are not meant to use up
  // the budget. The limit is applied afterwards to scripts and localisation together.
  unlimited.max_files = 0;
  auto second = collect_root_files(
      CollectRequest{{root}, {FileKind::Localisation, FileKind::Other}, std::move(unlimited), use_default_ignores});
  if (!second) return std::move(second).error();
  auto checked_second = check_scan_issues(std::move(second).value());
  if (!checked_second) return std::move(checked_second).error();
  ScanResult a = std::move(checked).value();
  ScanResult b = std::move(checked_second).value();
  std::uint64_t localisation = 0;
  for (const auto& f : b.files) localisation += f.kind == FileKind::Localisation ? 1 : 0;
  // With a limit of 100, 60 scripts and 50 localisation files fail at 110, while 60 scripts, 40
  // localisation files and 1000 others pass. The count returned covers all of them.
  if (settings.max_files != 0 && saturating_add(a.count, localisation) > settings.max_files) {
    return FileScanError::budget_exhausted(root);
  }
  a.count = saturating_add(a.count, b.count);
  for (auto& f : b.files) a.files.push_back(std::move(f));
  a.issues.clear();
  return a;
}

Result<std::vector<std::string>> list_relative_paths(const fs::path& root,
                                                     const std::vector<std::string>& extra_skip_files,
                                                     const std::vector<std::string>& extra_ignore_dirs,
                                                     bool use_default_ignores) {
  ScanSettings settings = default_scan_settings();
  settings.script_folders = {"."};
  // The extra lists are added only when the defaults are not requested, since collect_root_files
  // would overwrite them with the defaults otherwise.
  if (!use_default_ignores) {
    settings.skip_files.insert(settings.skip_files.end(), extra_skip_files.begin(), extra_skip_files.end());
    settings.ignore_dir_patterns.insert(settings.ignore_dir_patterns.end(), extra_ignore_dirs.begin(),
                                        extra_ignore_dirs.end());
  }
  auto all = collect_all_root_files(root, settings, use_default_ignores);
  if (!all) return std::move(all).error();
  std::vector<std::string> out;
  out.reserve(all.value().files.size());
  for (auto& f : all.value().files) out.push_back(std::move(f.rel_path));
  return out;
}

Result<ScanResult> discover_files(const std::vector<fs::path>& roots, const std::vector<std::string>& extra_skip_files,
                                  const std::vector<std::string>& extra_ignore_dirs, bool use_default_ignores) {
  ScanSettings settings = default_scan_settings();
  if (!use_default_ignores) {
    settings.skip_files.insert(settings.skip_files.end(), extra_skip_files.begin(), extra_skip_files.end());
    settings.ignore_dir_patterns.insert(settings.ignore_dir_patterns.end(), extra_ignore_dirs.begin(),
                                        extra_ignore_dirs.end());
  }
  // Issues stay in the result for the caller to judge, unlike list_relative_paths, which fails on
  // them. An empty `roots` falls back to the root of the default settings.
  return collect_root_files(CollectRequest{roots, {FileKind::Localisation}, std::move(settings), use_default_ignores});
}

}  // namespace qelvok::file_manager::driver
