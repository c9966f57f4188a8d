/*
 * Works out which other mods a workspace builds on and lists the files they contribute.
 * resolve_parent_mods reads the dependency names from the workspace's descriptor, matches them
 * against the mods in the game's documents folder and passes the matches through
 * validate_parent_roots, which drops unusable roots with a warning. The two discovery functions
 * take a list of roots and differ in how they walk one. Their shared frame visits the roots from
 * last to first, carrying one budget and one ShadowSet, so that the workspace and later roots hide
 * files of earlier ones.
 */
#include "file_manager/parent_mods.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "file_manager/descriptor.hpp"
#include "file_manager/driver/collect.hpp"
#include "file_manager/mods.hpp"
#include "file_manager/roots.hpp"
#include "parser/parser.hpp"

namespace qelvok::file_manager::parent_mods {
namespace {

namespace fs = std::filesystem;


// Canonicalising needs the path to exist, so a missing path gives an empty result just as any
// other error does.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

// Whether every component of `prefix` leads `path`, compared component by component.
bool starts_with(const fs::path& path, const fs::path& prefix) {
  // Whole components are compared, so /a/bc does not start with /a/b, while equal paths do start
  // with each other.
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

bool same_components(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

// "parent mod {entry}: {reason}", as initialize has always reported it.
std::string rejection(std::string_view reason, std::string_view entry) {
  std::string text = "parent mod ";
  text += entry;
  text += ": ";
  text += reason;
  return text;
}

std::optional<fs::path> home_directory() {
  for (const char* name : {"USERPROFILE", "HOME"}) {
    if (const char* value = std::getenv(name)) return fs::path(value);
  }
  return std::nullopt;
}

std::vector<std::string> keys_of(const std::vector<FoundFile>& files) {
  std::vector<std::string> keys;
  keys.reserve(files.size());
  for (const auto& f : files) keys.push_back(f.rel_path);
  return keys;
}

// The budgeted frame both discoveries share; `walk` lists one root.
template <class Walk>
ParentFiles discover(const std::vector<fs::path>& parent_roots, const fs::path& workspace_root,
                     const std::vector<FoundFile>& workspace_files, const ScanBudget& budget,
                     std::uint64_t already_used, std::string_view failure_line, bool localisation_only,
                     Walk&& walk) {
  ParentFiles out;
  if (parent_roots.empty()) return out;
  const bool limited = budget.max_files != 0;
  // Files already used reduce what the parents may take: a limit of 100 with 90 used leaves 10,
  // and 100 or more used leaves 0 instead of wrapping around below zero.
  std::uint64_t remaining = !limited ? kUnlimitedFiles : (already_used >= budget.max_files ? 0 : budget.max_files - already_used);
  bool incomplete = false;
  ShadowSet shadow;
  std::vector<std::string> workspace_replace;
  if (auto descriptor = read_mod_descriptor(workspace_root)) workspace_replace = descriptor->replace_paths;
  // The workspace goes into the shadow before the first root is walked, so its files and replace
  // paths apply to all the roots.
  shadow.extend(keys_of(workspace_files), workspace_replace);
  std::vector<FoundFile> groups;
  std::vector<fs::path> oversized;
  // Last root first: what a later root holds must be in the shadow before earlier roots are
  // filtered.
  for (auto it = parent_roots.rbegin(); it != parent_roots.rend(); ++it) {
    const fs::path& root = *it;
    // A limit of 0 would ask the walk for everything, so a spent budget still asks for one file.
    // Its count then tells whether this root had something to leave out.
    const std::uint64_t per_root = !limited ? 0 : std::max<std::uint64_t>(remaining, 1);
    auto walked = walk(root, per_root);
    std::vector<FoundFile> files;
    if (walked) {
      for (auto& path : walked.value().oversized) {
        // Tested before this root extends the shadow, so its own files and replace paths do not
        // hide its oversized files.
        if (!is_shadowed_file(shadow, root, path)) oversized.push_back(std::move(path));
      }
    }
    if (!walked) {
      incomplete = true;
      write_stderr_line(std::string(failure_line) + display_path(root) + ": " + walked.error().fmt() + "\n");
    } else {
      auto& result = walked.value();
      if (!limited || remaining > 0) {
        if (!result.issues.empty()) incomplete = true;
        // With 10 remaining, a count of 4 leaves 6, and a count of 10 or more leaves 0. The
        // unlimited value is not reduced, so it stays recognisable for the next root.
        remaining = remaining == kUnlimitedFiles ? kUnlimitedFiles : (result.count >= remaining ? 0 : remaining - result.count);
        files = std::move(result.files);
      } else {
        // The budget was spent before this root. A root with nothing to take does no harm, but a
        // counted file means the listing would have a gap.
        if (!result.issues.empty() || result.count > 0) incomplete = true;
        if (result.count == 0) files = std::move(result.files);
      }
    }
    // Files dropped here have already been charged, since the walk's count was subtracted above.
    if (localisation_only) {
      std::erase_if(files, [](const FoundFile& f) { return f.kind != FileKind::Localisation; });
    }
    // Filter first, extend second: in the other order the files would be tested against their own
    // keys and their own root's replace paths.
    std::erase_if(files, [&](const FoundFile& f) { return shadow.contains(f.rel_path); });
    std::vector<std::string> replace;
    if (auto descriptor = read_mod_descriptor(root)) replace = descriptor->replace_paths;
    shadow.extend(keys_of(files), replace);
    for (auto& f : files) groups.push_back(std::move(f));
  }
  // All or nothing: one failed or cut-short root discards the files of the others too, so a
  // partial listing is not returned.
  if (incomplete) {
    out.error = std::string(kParentDiscoveryIncomplete);
    return out;
  }
  out.files = std::move(groups);
  out.oversized = std::move(oversized);
  return out;
}

}  // namespace

std::optional<std::string_view> game_documents_folder(std::string_view game) {
  static constexpr std::pair<std::string_view, std::string_view> kFolders[] = {
      {"eu4", "Europa Universalis IV"}, {"eu5", "Europa Universalis V"}, {"ck2", "Crusader Kings II"},
      {"ck3", "Crusader Kings III"},    {"stellaris", "Stellaris"},      {"hoi4", "Hearts of Iron IV"},
      {"vic3", "Victoria 3"}};
  // Keys must match exactly, case included. The returned view points at a string literal, so it
  // stays valid after the call.
  for (const auto& [key, folder] : kFolders) {
    if (key == game) return folder;
  }
  return std::nullopt;
}

// Keeps the order of the candidates and gives one warning per rejected candidate, for the first
// test it fails. Comparisons use canonical paths, while an accepted root is returned as it was
// given, joined onto the workspace when relative.
ParentModResolution validate_parent_roots(const std::optional<fs::path>& workspace_root,
                                          const std::optional<fs::path>& base_game_dir,
                                          const std::vector<fs::path>& candidates) {
  const auto canonical_root = workspace_root ? canonical_or_none(*workspace_root) : std::nullopt;
  const auto canonical_base = base_game_dir ? canonical_or_none(*base_game_dir) : std::nullopt;
  ParentModResolution result;
  std::vector<fs::path> accepted_canonical;
  for (const auto& candidate : candidates) {
    const std::string shown = display_path(candidate);
    fs::path resolved = candidate;
    if (!resolved.is_absolute() && workspace_root) resolved = *workspace_root / resolved;
    const auto canonical = canonical_or_none(resolved);
    std::error_code ec;
    if (!canonical || !fs::is_directory(*canonical, ec)) {
      result.warnings.push_back("parent mod is not a directory: " + shown);
      continue;
    }
    // Both directions count, because a parent inside the workspace and a workspace inside the
    // parent would each put the same files on both sides. The test is skipped when the workspace
    // has no canonical path.
    if (canonical_root &&
        (starts_with(*canonical, *canonical_root) || starts_with(*canonical_root, *canonical))) {
      result.warnings.push_back(rejection("overlaps the workspace root", shown));
      continue;
    }
    if (canonical_base && *canonical_base == *canonical) {
      result.warnings.push_back(rejection("is the base-game dir", shown));
      continue;
    }
    // Canonical paths are compared, so two spellings of one folder, such as one through a link,
    // count as the same; the first is kept.
    if (std::find(accepted_canonical.begin(), accepted_canonical.end(), *canonical) != accepted_canonical.end()) {
      result.warnings.push_back(rejection("is listed twice", shown));
      continue;
    }
    accepted_canonical.push_back(*canonical);
    result.roots.push_back(std::move(resolved));
  }
  return result;
}

// Reads the top-level dependencies blocks and returns their names in file order. Several blocks
// add up and repeated names are kept; a value that is not a block, or an element that is not a
// bare value, is passed over.
std::vector<std::string> descriptor_dependencies(const parser::ParsedFile& file,
                                                 const string_table::StringTable& table) {
  std::vector<std::string> names;
  for (const auto& ref : file.children) {
    if (ref.kind != parser::ChildKind::Entry) continue;
    const auto& entry = file.entry(ref);
    const auto key = string_table::resolve(table, entry.key.exact);
    if (!key || *key != "dependencies") continue;
    if (parser::value_tag(entry.value) != parser::ValueTag::Block) continue;
    for (const auto& child : file.block(entry.value)) {
      if (child.kind != parser::ChildKind::BareValue) continue;
      const auto& value = file.bare_value(child).value;
      std::optional<std::string> text;
      if (const auto* token = std::get_if<parser::Token>(&value)) {
        text = string_table::resolve(table, token->text.exact);
      } else if (const auto* quoted = std::get_if<parser::Quoted>(&value)) {
        text = string_table::resolve(table, quoted->text.exact);
      }
      if (!text) continue;
      // The size test keeps a lone quote from being taken as a pair. "Base Mod" with its quotes
      // has 10 characters, and substr(1, 8) leaves the 8 between them.
      if (text->size() >= 2 && text->front() == '"' && text->back() == '"') *text = text->substr(1, text->size() - 2);
      names.push_back(std::move(*text));
    }
  }
  return names;
}

// An unknown game, no home folder, an unreadable descriptor or an empty dependency list gives an
// empty result without a warning. The mods folder is searched only after these tests.
ParentModResolution resolve_parent_mods(const fs::path& workspace_root, std::string_view game,
                                        const std::optional<fs::path>& base_game_dir) {
  const auto folder = game_documents_folder(game);
  if (!folder) return {};
  const auto home = home_directory();
  if (!home) return {};
  const fs::path documents = *home / "Documents" / "Paradox Interactive" / std::string(*folder);
  auto file = read_text_file_capped(workspace_root / "descriptor.mod", kDescriptorReadCap);
  if (!file) return {};
  // The parsed texts are resolved through this table later, so parsing and lookup must share the
  // same one.
  const auto table = string_table::new_table();
  const auto parsed = parser::parse_string_without_comments(file.value().text, table);
  const auto dependencies = descriptor_dependencies(parsed, table);
  if (dependencies.empty()) return {};
  const auto listing = discover_mods_silently(documents);
  std::vector<std::string> warnings;
  std::vector<fs::path> candidates;
  for (const auto& name : dependencies) {
    std::vector<fs::path> canonical_matches;
    std::vector<fs::path> matches;
    for (const auto& entry : listing) {
      if (entry.descriptor.name != name) continue;
      const auto canonical = canonical_or_none(entry.dir);
      if (!canonical) continue;
      // Two descriptors may point at one folder, for instance one in "mod" and one in "mods"; that
      // is one match, not an ambiguity.
      if (std::any_of(canonical_matches.begin(), canonical_matches.end(),
                      [&](const fs::path& kept) { return same_components(kept, *canonical); })) {
        continue;
      }
      canonical_matches.push_back(*canonical);
      matches.push_back(entry.dir);
    }
    if (matches.size() == 1) {
      candidates.push_back(matches.front());
    } else if (matches.empty()) {
      warnings.push_back("parent mod dependency not found: " + name);
    } else {
      std::string joined;
      for (const auto& m : matches) {
        if (!joined.empty()) joined += ", ";
        joined += display_path(m);
      }
      warnings.push_back("parent mod dependency is ambiguous: " + name + " matches " + joined + "; skipping");
    }
  }
  auto result = validate_parent_roots(workspace_root, base_game_dir, candidates);
  warnings.insert(warnings.end(), std::make_move_iterator(result.warnings.begin()),
                  std::make_move_iterator(result.warnings.end()));
  result.warnings = std::move(warnings);
  return result;
}

ParentFiles discover_parent_mod_files(const std::vector<fs::path>& parent_roots, const fs::path& workspace_root,
                                      const std::vector<FoundFile>& workspace_files,
                                      const std::vector<std::string>* rule_folders,
                                      const std::vector<std::string>& ignore_files,
                                      const std::vector<std::string>& ignore_dirs, const ScanBudget& budget,
                                      std::uint64_t already_used, const std::atomic<bool>* stop) {
  auto walk = [&](const fs::path& root, std::uint64_t max_files) -> Result<ScanResult> {
    ScanSettings settings = driver::scan_settings_for_root(root, rule_folders);
    settings.stop = stop;
    settings.skip_files.insert(settings.skip_files.end(), ignore_files.begin(), ignore_files.end());
    settings.ignore_dir_patterns.insert(settings.ignore_dir_patterns.end(), ignore_dirs.begin(), ignore_dirs.end());
    settings.max_files = max_files;
    settings.max_total_bytes = budget.max_total_bytes;
    settings.max_read_bytes = budget.max_read_bytes;
    auto scanned = scan_root(std::move(settings));
    if (!scanned) return std::move(scanned).error();
    auto& r = scanned.value();
    ScanResult out;
    out.files.reserve(r.files.size());
    // Marks every file as a script, so that the shared frame receives the same ScanResult type as
    // from the localisation walk.
    for (auto& f : r.files) out.files.push_back(FoundFile{std::move(f.path), std::move(f.rel_path), FileKind::Script, f.stamp});
    out.issues = std::move(r.issues);
    out.count = r.count;
    out.oversized = std::move(r.oversized);
    return out;
  };
  return discover(parent_roots, workspace_root, workspace_files, budget, already_used,
                  "warn: parent mod discovery failed for ", false, walk);
}

ParentFiles discover_parent_mod_localisation(const std::vector<fs::path>& parent_roots,
                                             const fs::path& workspace_root,
                                             const std::vector<FoundFile>& workspace_files,
                                             const std::vector<std::string>& ignore_files,
                                             const std::vector<std::string>& ignore_dirs, const ScanBudget& budget) {
  auto walk = [&](const fs::path& root, std::uint64_t max_files) -> Result<ScanResult> {
    ScanSettings settings = default_scan_settings();
    settings.skip_files.insert(settings.skip_files.end(), ignore_files.begin(), ignore_files.end());
    settings.ignore_dir_patterns.insert(settings.ignore_dir_patterns.end(), ignore_dirs.begin(), ignore_dirs.end());
    settings.max_files = max_files;
    settings.max_total_bytes = budget.max_total_bytes;
    settings.max_read_bytes = budget.max_read_bytes;
    return driver::collect_root_files(driver::CollectRequest{{root}, {FileKind::Localisation}, std::move(settings), false});
  };
  // Passing 0 as already used opens the whole budget to the parents' localisation; the roots still
  // share that one limit between them.
  return discover(parent_roots, workspace_root, workspace_files, budget, 0,
                  "warn: parent mod localisation discovery failed for ", true, walk);
}

}  // namespace qelvok::file_manager::parent_mods
