#include "lsp/watch/watched_paths.hpp"

#include <unistd.h>

#include <limits>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "file_manager/extensions.hpp"
#include "file_manager/glob.hpp"
#include "file_manager/scan_settings.hpp"
#include "file_manager/walk.hpp"
#include "lsp/access/access.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/pipeline/validate.hpp"
#include "support/line_text.hpp"
#include "support/text_decode.hpp"

namespace qelvok::lsp {

namespace fs = std::filesystem;

namespace {

// The first edit root (the first canonical workspace folder), copied under the settings lock.
std::optional<fs::path> first_edit_root(ServerState& state) {
  std::shared_lock lock(state.settings_mutex);
  const auto& roots = state.settings.roots.edit_roots;
  if (!roots || roots->empty()) return std::nullopt;
  return roots->front();
}

struct Segment {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The named segments of a path text: empty and "." segments left out.
std::vector<Segment> named_segments(std::string_view text) {
  std::vector<Segment> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == '/') ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != '/') ++j;
    if (j > i && text.substr(i, j - i) != ".") out.push_back({i, j});
    i = j;
  }
  return out;
}

std::optional<fs::file_status> own_status(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  return status;
}

std::optional<fs::path> canonical_of(const fs::path& path) {
  std::error_code ec;
  auto canon = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canon;
}

// Whether a folder is reached without passing through a symbolic link on the way down from the
// workspace root: the folder and each ancestor up to the root is not a link.
bool reached_without_links(const fs::path& folder, const fs::path& root_canon) {
  fs::path current = folder;
  for (;;) {
    if (auto status = own_status(current); status && fs::is_symlink(*status)) return false;
    if (auto canon = canonical_of(current); canon && *canon == root_canon) return true;
    if (!current.has_relative_path()) return false;
    fs::path parent = current.parent_path();
    if (parent == current) return false;
    current = std::move(parent);
  }
}

// Whether the folder lies in a location the walk never enters: a default skip folder anywhere
// below the root, or "resources" directly under it.
bool in_skipped_location(const fs::path& canon, const fs::path& root_canon) {
  const auto relative = paths::relative_to_root(root_canon, canon);
  if (!relative) return false;
  std::string_view rest = *relative;
  bool first = true;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (file_manager::is_default_skip_dir(part)) return true;
    if (first && file_manager::is_resources_dir(part)) return true;
    first = false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

enum class WalkEnd { Done, Overflow };

// What the checks of a file met by the walk read from the state, taken once per expansion.
struct FileChecks {
  fs::path edit_root;  // the first edit root: workspace-relative paths
  access::SharedRoots read_roots;
  SharedText root_key;
  std::vector<std::string> ignore_file_patterns;
  std::vector<std::string> ignore_directories;
  std::vector<std::string> baseline_names;  // final components of the server-owned baseline files
};

FileChecks file_checks(ServerState& state, fs::path edit_root) {
  FileChecks checks;
  checks.edit_root = std::move(edit_root);
  {
    std::shared_lock lock(state.settings_mutex);
    checks.read_roots = state.settings.roots.read_roots;
    checks.root_key = state.settings.roots.root_key;
    checks.ignore_file_patterns = state.settings.ignore_file_patterns;
    checks.ignore_directories = state.settings.ignore_directories;
  }
  std::lock_guard lock(state.publication_mutex);
  for (const auto& path : state.publication.baseline_paths) {
    if (path) checks.baseline_names.push_back(path->filename().native());
  }
  return checks;
}

// A folder to walk and its canonical path (the folder's own path when nothing on the way is a link).
struct PendingDir {
  fs::path path;
  fs::path canon;
};

// Whether the files of a folder can be decided from their paths: the folder's path text is what
// its URIs convert back to (valid UTF-8, no '\', already in the form a URI gives), it can be
// searched (its files' metadata can be read), and its canonical path is inside a read root and strictly below the workspace root. Files of other
// folders go through the URI checks one by one.
bool decided_by_path(const PendingDir& dir, const FileChecks& checks) {
  const std::string& text = dir.path.native();
  if (!support::is_valid_utf8(text) || text.find('\\') != std::string::npos) return false;
  if (paths::uri_to_path_string(paths::path_to_uri_string(dir.path)) != text) return false;
  if (::access(text.c_str(), X_OK) != 0) return false;
  return checks.read_roots && access::lies_under_any(dir.canon, *checks.read_roots) &&
         paths::relative_to_root(checks.edit_root, dir.canon).has_value();
}

std::string path_text_as_is(std::string_view text) { return std::string(text); }

// The checks of `walk_created_folder` for a regular file of a folder decided by path, whose name
// is valid UTF-8 without '\' and names no baseline file. The path text is then what the file's
// URI converts back to; the file is reached without links, so its canonical path is the folder's
// plus its name, inside a read root and below the workspace root: readable. What remains is the
// localisation-folder rule and the ignore patterns, on the path.
bool keeps_by_path(const FileChecks& checks, const std::string& text) {
  if (scan::watched::is_stray_localisation_file(text)) return false;
  std::optional<std::string_view> key;
  if (checks.root_key) key = *checks.root_key;
  const std::string relative = support::paths::root_relative_text(text, key, &path_text_as_is);
  return !file_manager::is_ignored_path(relative, checks.ignore_file_patterns, checks.ignore_directories);
}

bool plain_name(const FileChecks& checks, const std::string& name) {
  if (!support::is_valid_utf8(name) || name.find('\\') != std::string::npos) return false;
  for (const auto& baseline : checks.baseline_names) {
    if (baseline == name) return false;
  }
  return true;
}

// Walks one created folder, adding the files it keeps to `out`; the budget is shared by the
// whole expansion. A file's URI is built only when the file is kept, or when its checks need it.
WalkEnd walk_created_folder(ServerState& state, const FileChecks& checks, PendingDir folder, std::uint64_t& walked,
                            support::TextSet& out) {
  std::vector<PendingDir> stack;
  stack.push_back(std::move(folder));
  std::vector<file_manager::DirEntryInfo> entries;
  while (!stack.empty()) {
    const PendingDir dir = std::move(stack.back());
    stack.pop_back();
    std::error_code entry_error;
    if (file_manager::list_directory(dir.path, entries, entry_error)) continue;
    const bool by_path = decided_by_path(dir, checks);
    for (const auto& entry : entries) {
      if (walked != std::numeric_limits<std::uint64_t>::max()) ++walked;
      if (walked > scan::watched::kCreatedFolderWalkBudget) return WalkEnd::Overflow;
      if (entry.is_symlink) continue;
      if (entry.is_dir) {
        if (support::is_valid_utf8(entry.name) && file_manager::is_default_skip_dir(entry.name)) continue;
        if (server::is_document_excluded(state, paths::path_to_uri_string(entry.path) + "/")) continue;
        stack.push_back(PendingDir{entry.path, dir.canon / entry.name});
        continue;
      }
      if (by_path && entry.is_regular && plain_name(checks, entry.name)) {
        if (keeps_by_path(checks, entry.path.native())) out.insert(paths::path_to_uri_string(entry.path));
        continue;
      }
      std::string uri = paths::path_to_uri_string(entry.path);
      if (scan::watched::is_stray_localisation_file(uri)) continue;
      if (server::is_document_excluded(state, uri)) continue;
      if (scan::watched::readable_relative_path(state, uri)) out.insert(std::move(uri));
    }
  }
  return WalkEnd::Done;
}

}  // namespace

namespace access {

std::optional<fs::path> authorize_with_state_roots(ServerState& state, std::string_view uri) {
  SharedRoots roots;
  {
    std::shared_lock lock(state.settings_mutex);
    roots = state.settings.roots.read_roots;
  }
  if (!roots) return std::nullopt;
  auto canon = authorize_read(uri, *roots);
  if (!canon) return std::nullopt;
  // The read check admits a file still to be created; a watched file must exist now.
  const auto status = own_status(*canon);
  if (!status || !fs::is_regular_file(*status)) return std::nullopt;
  return canon;
}

}  // namespace access

namespace paths {

std::optional<std::string> relative_to_root(const fs::path& root, const fs::path& path) {
  const std::string_view root_text = root.native();
  const std::string_view path_text = path.native();
  if (root_text.starts_with('/') != path_text.starts_with('/')) return std::nullopt;
  const auto root_parts = named_segments(root_text);
  const auto path_parts = named_segments(path_text);
  if (path_parts.size() <= root_parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    const auto& r = root_parts[i];
    const auto& p = path_parts[i];
    if (root_text.substr(r.begin, r.end - r.begin) != path_text.substr(p.begin, p.end - p.begin)) return std::nullopt;
  }
  const std::size_t begin = path_parts[root_parts.size()].begin;
  std::string rest(path_text.substr(begin, path_parts.back().end - begin));
  if (!support::is_valid_utf8(rest)) return std::nullopt;
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  return rest;
}

std::optional<std::string> workspace_relative_path(ServerState& state, const fs::path& path) {
  const auto root = first_edit_root(state);
  if (!root) return std::nullopt;
  return relative_to_root(*root, path);
}

}  // namespace paths

namespace scan::watched {

bool has_localisation_extension(std::string_view uri) {
  const auto slash = uri.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? uri : uri.substr(slash + 1);
  const auto extension = paths::extension_of(name);
  return extension && support::is_valid_utf8(*extension) && file_manager::is_localisation_extension(*extension);
}

bool is_stray_localisation_file(std::string_view uri) {
  return has_localisation_extension(uri) && !paths::is_localisation_file(uri);
}

std::optional<std::string> readable_relative_path(ServerState& state, std::string_view uri) {
  const auto canon = access::authorize_with_state_roots(state, uri);
  if (!canon) return std::nullopt;
  return paths::workspace_relative_path(state, *canon);
}

ExpandedChanges expand_created_folders(ServerState& state, support::TextSet changes,
                                       const support::TextSet& claimed_created) {
  const auto root = first_edit_root(state);
  if (!root) return {std::move(changes), false};
  const fs::path root_canon = canonical_of(*root).value_or(*root);

  const FileChecks checks = file_checks(state, *root);
  support::TextSet result;
  std::uint64_t walked = 0;
  for (const auto& uri : changes) {
    if (!claimed_created.contains(uri)) {
      result.insert(uri);
      continue;
    }
    const auto path = paths::file_uri_to_path(uri);
    const auto status = path ? own_status(*path) : std::nullopt;
    // A symbolic link is not a folder here, whatever it points to.
    if (!status || !fs::is_directory(*status)) {
      result.insert(uri);
      continue;
    }
    const auto canon = canonical_of(*path);
    if (!canon || !access::lies_under(*canon, root_canon) || *canon == root_canon ||
        !reached_without_links(*path, root_canon)) {
      result.insert(uri);
      continue;
    }
    if (in_skipped_location(*canon, root_canon)) continue;
    if (server::is_document_excluded(state, paths::path_to_uri_string(*path) + "/")) continue;
    if (walk_created_folder(state, checks, PendingDir{*path, *canon}, walked, result) == WalkEnd::Overflow) {
      return {std::move(changes), true};
    }
  }
  return {std::move(result), false};
}

}  // namespace scan::watched

}  // namespace qelvok::lsp
