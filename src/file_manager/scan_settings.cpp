/*
 * Supplies the default scan settings and decides, file by file, what a walk may take. Files are
 * judged by the bytes of their final component and by their '/'-separated relative path; a
 * script's size is read last, once its name has passed. `classify_file` joins the kind, skip and
 * folder rules and hands scripts on to `include_script_file`, and the two filter objects wrap
 * these decisions as callables for a walk.
 */
#include "file_manager/scan_settings.hpp"

#include <system_error>

#include "file_manager/decode.hpp"
#include "file_manager/extensions.hpp"
#include "file_manager/glob.hpp"
#include "support/text_map.hpp"

namespace qelvok::file_manager {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 11> kDefaultSkipDirs = {
    ".git", ".claude", "target", ".vs", "node_modules", "out", "dist", "bin", "obj", ".idea", ".vscode"};
constexpr std::array<std::string_view, 9> kDefaultScriptFolders = {
    "common", "events", "history", "gfx", "interface", "decisions", "missions", "sound", "music"};

bool is_localisation_folder_name(std::string_view component) {
  return support::equals_ascii_folded(component, "localisation") ||
         support::equals_ascii_folded(component, "localization") ||
         support::equals_ascii_folded(component, "localisation_synced");
}

// The final component of a path's bytes (everything after the last '/').
std::string_view final_component(const fs::path& path) {
  const std::string& native = path.native();
  const auto slash = native.rfind('/');
  return slash == std::string::npos ? std::string_view(native) : std::string_view(native).substr(slash + 1);
}

// The extension of a final component: none for an empty name, "..", a name without '.', or one
// whose only '.' leads it.
std::optional<std::string_view> name_extension(std::string_view name) {
  // A name of "." needs no test here, because its dot is at position 0 and the check below turns
  // it away.
  if (name.empty() || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool any_skip_file(const ScanSettings& settings, std::string_view name, std::string_view rel_path) {
  for (const auto& pattern : settings.skip_files) {
    if (glob_match(pattern, name, rel_path)) return true;
  }
  return false;
}

}  // namespace

// `max_file_size` is not part of a budget and keeps its value, so the listing cap stays separate
// from the read cap.
void apply_budget(ScanSettings& settings, const ScanBudget& budget) {
  settings.max_files = budget.max_files;
  settings.max_total_bytes = budget.max_total_bytes;
  settings.max_read_bytes = budget.max_read_bytes;
}

ScanSettings default_scan_settings() {
  ScanSettings s;
  s.root = ".";
  s.script_folders.assign(kDefaultScriptFolders.begin(), kDefaultScriptFolders.end());
  for (auto ext : SCRIPT_EXTENSIONS) s.include_globs.push_back("*." + std::string(ext));
  s.skip_files.assign(DEFAULT_SKIP_FILES.begin(), DEFAULT_SKIP_FILES.end());
  s.skip_dirs.assign(kDefaultSkipDirs.begin(), kDefaultSkipDirs.end());
  s.extra_skip_dirs = {"resources"};
  return s;
}

std::optional<std::string> path_extension(const fs::path& path) {
  const auto ext = name_extension(final_component(path));
  if (!ext) return std::nullopt;
  // Copies the text, since the view points into `path` and would dangle once a temporary path is
  // gone.
  return std::string(*ext);
}

FileKind file_kind(const fs::path& path) { return file_kind_of_name(final_component(path)); }

FileKind file_kind_of_name(std::string_view name) {
  const auto ext = name_extension(name);
  // Only the extension has to be valid UTF-8 here; a name with bad bytes before its last dot still
  // gets a kind.
  if (!ext || !is_valid_utf8(*ext)) return FileKind::Other;
  for (auto known : SCRIPT_EXTENSIONS) {
    if (support::equals_ascii_folded(*ext, known)) return FileKind::Script;
  }
  return is_localisation_extension(*ext) ? FileKind::Localisation : FileKind::Other;
}

// Tests the built-in list, not `ScanSettings::skip_dirs`, so a scan's own changes to that field
// have no effect here.
bool is_default_skip_dir(std::string_view name) noexcept {
  for (auto known : kDefaultSkipDirs) {
    if (support::equals_ascii_folded(name, known)) return true;
  }
  return false;
}

bool is_resources_dir(std::string_view name) noexcept { return support::equals_ascii_folded(name, "resources"); }

std::string file_name_text(const fs::path& path) { return std::string(name_text(final_component(path))); }

std::string_view name_text(std::string_view name) {
  if (name == "." || name == ".." || !is_valid_utf8(name)) return {};
  return name;
}

// Two passes, because a hidden component rules the path out wherever it stands, before or after
// the localisation folder. The file's own name is a component too: "localisation/.a.yml" is turned
// down. Empty components, as in "localisation//a.yml", are passed over.
bool is_in_localisation_folder(std::string_view rel_path) {
  bool found = false;
  std::size_t start = 0;
  for (;;) {
    const auto at = rel_path.find('/', start);
    const auto component = rel_path.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (is_localisation_folder_name(component)) found = true;
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (!found) return false;
  start = 0;
  for (;;) {
    const auto at = rel_path.find('/', start);
    const auto component = rel_path.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (!component.empty() && component.front() == '.') return false;
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return true;
}

bool in_script_folder(const ScanSettings& settings, std::string_view rel_path) {
  for (const auto& entry : settings.script_folders) {
    // Compared before any trimming, so "." matches every path but "./" does not get this meaning.
    if (entry == ".") return true;
    std::string folder = normalize_separators(entry);
    const auto first = folder.find_first_not_of('/');
    // An entry made up of slashes becomes empty and then matches only a path that itself starts
    // with '/', not the whole root.
    if (first == std::string::npos) {
      folder.clear();
    } else {
      // Trims slashes at both ends: in "//common/" the name runs from index 2 to 7, which gives
      // length 6 and "common".
      folder = folder.substr(first, folder.find_last_not_of('/') - first + 1);
    }
    // The '/' required right after the prefix keeps matches to whole components: "common/a.txt"
    // has it at index 6, while "commonx/a.txt" has 'x' there. The length test comes first so that
    // this index is in range.
    if (rel_path.size() > folder.size() && rel_path.substr(0, folder.size()) == folder &&
        rel_path[folder.size()] == '/') {
      return true;
    }
  }
  return false;
}

std::optional<FoundFile> classify_file(const ScanSettings& settings, const std::vector<FileKind>& kinds,
                                       const fs::path& path, std::string rel_path) {
  const FileKind kind = file_kind(path);
  bool accepted = false;
  for (auto k : kinds) accepted = accepted || k == kind;
  if (!accepted) return std::nullopt;
  const std::string name = file_name_text(path);
  // Covers localisation files as well; scripts meet the same skip test again in
  // `include_script_file`, which can also be called on its own.
  if (any_skip_file(settings, name, rel_path)) return std::nullopt;
  if (kind == FileKind::Localisation && !is_in_localisation_folder(rel_path)) return std::nullopt;
  if (kind == FileKind::Script) {
    if (!in_script_folder(settings, rel_path)) return std::nullopt;
    if (!include_script_file(settings, path, rel_path)) return std::nullopt;
  }
  // `rel_path` is moved only here, after the last check that reads it.
  return FoundFile{path, std::move(rel_path), kind};
}

bool include_script_file(const ScanSettings& settings, const fs::path& path, std::string_view rel_path) {
  if (!script_name_included(settings, final_component(path), rel_path)) return false;
  if (settings.max_file_size == 0) return true;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // On failure `file_size` returns the largest possible value, so the error code must be tested
  // first or an unreadable size would count as over the cap.
  return within_max_file_size(settings, ec ? std::nullopt : std::optional<std::uint64_t>(size));
}

// The kind and a glob must both agree: a glob of "*" does not let "a.yml" in, and an empty glob
// list includes nothing. A name that is not valid UTF-8 is matched as empty text.
bool script_name_included(const ScanSettings& settings, std::string_view name, std::string_view rel_path) {
  if (file_kind_of_name(name) != FileKind::Script) return false;
  const std::string_view text = name_text(name);
  bool included = false;
  for (const auto& glob : settings.include_globs) {
    if (wildcard_match(glob, text)) {
      included = true;
      break;
    }
  }
  return included && !any_skip_file(settings, text, rel_path);
}

bool within_max_file_size(const ScanSettings& settings, std::optional<std::uint64_t> size) {
  // The limit is inclusive: with the default cap a file of exactly 2097152 bytes passes and one
  // byte more fails.
  return settings.max_file_size == 0 || !size || *size <= settings.max_file_size;
}

bool ClassifyFileFilter::operator()(const fs::path& path, std::string_view rel_path) const {
  return classify_file(*settings, kinds, path, std::string(rel_path)).has_value();
}

bool IncludeScriptFileFilter::operator()(const fs::path& path, std::string_view rel_path) const {
  return include_script_file(*settings, path, rel_path);
}

// The filter keeps the address of `settings`, so the settings must outlive it, and later changes
// to them show in its decisions.
ClassifyFileFilter classify_file_filter(const ScanSettings& settings, std::vector<FileKind> kinds) {
  return ClassifyFileFilter{&settings, std::move(kinds)};
}

IncludeScriptFileFilter include_script_file_filter(const ScanSettings& settings) {
  return IncludeScriptFileFilter{&settings};
}

}  // namespace qelvok::file_manager
