/*
 * Deleted URIs are mapped to workspace-relative paths and checked against the known-file set;
 * those it lacks become folder prefixes. The URI keys of the per-file registries are then tested
 * against these prefixes, and the matches join the deletions. The registries are only read here,
 * so the expansion has to run before the batch removes entries from them, as the keys are the only
 * trace of what a folder held.
 */
#include "lsp/watch/deleted_folders.hpp"

#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <variant>

#include "index/known_files.hpp"
#include "lsp/access/access.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/loc/loc_locations.hpp"
#include "lsp/loc/loc_text.hpp"
#include "lsp/watch/watched_files_state.hpp"
#include "lsp/watch/watched_paths.hpp"
#include "lsp/core/state.hpp"

namespace qelvok::lsp::scan::watched {
namespace {

// Prefixes are cut just before a '/', so a folder kept as `a/b/` would never equal the prefix
// `a/b`.
std::string_view without_trailing_slashes(std::string_view uri) {
  while (!uri.empty() && uri.back() == '/') uri.remove_suffix(1);
  return uri;
}

// Adds `key` when a prefix of it ending before one of its '/' is a deleted folder; the innermost
// such folder decides, and a key that is among the changed URIs is not added.
void add_when_below(std::string_view key, const support::TextSet& folders, const support::TextSet& changes,
                    support::TextSet& out) {
  // Walks the slashes from right to left: `w/ab/c.txt` tests `w/ab`, then `w`, so a deleted `w/a`
  // does not match it. The whole key is never tested, only its parents.
  for (auto slash = key.rfind('/'); slash != std::string_view::npos; slash = key.rfind('/', slash - 1)) {
    if (folders.contains(key.substr(0, slash))) {
      if (!changes.contains(key)) out.insert(std::string(key));
      return;
    }
    // With a slash at 0, `slash - 1` would wrap to npos and rfind would start again from the end,
    // looping forever.
    if (slash == 0) return;
  }
}

// Whether the URI names a folder now (a link is not followed and is no folder).
bool is_directory_now(std::string_view uri) {
  const auto path = paths::file_uri_to_path(uri);
  if (!path) return false;
  std::error_code ec;
  // The error_code overload does not throw; a failed lookup gives a status that is no directory.
  return std::filesystem::is_directory(std::filesystem::symlink_status(*path, ec));
}

template <class Map>
void collect_keys(const Map& map, const support::TextSet& folders, const support::TextSet& changes,
                  support::TextSet& out) {
  for (const auto& entry : map) add_when_below(entry.first, folders, changes, out);
}

}  // namespace

std::optional<std::string> edit_relative_path(ServerState& state, std::string_view uri) {
  // The roots are copied out under the settings lock, so the check and the path mapping run
  // without holding it.
  access::SharedRoots roots;
  {
    std::shared_lock lock(state.settings_mutex);
    roots = state.settings.roots.edit_roots;
  }
  if (!roots) return std::nullopt;
  const auto checked = access::authorize_edit_uri(uri, *roots);
  const auto* path = std::get_if<std::filesystem::path>(&checked);
  if (path == nullptr) return std::nullopt;
  return paths::workspace_relative_path(state, *path);
}

std::vector<std::string> expand_deleted_folders(ServerState& state, const std::vector<std::string>& deletes,
                                                const support::TextSet& changes,
                                                const std::vector<std::string>& recreated) {
  // The pointers refer to elements of `deletes` and `recreated`, which must stay unmodified until
  // the folders are gathered.
  std::vector<std::pair<const std::string*, std::string>> pairs;
  support::TextSet folders;
  for (const auto& uri : deletes) {
    if (auto relative = edit_relative_path(state, uri)) pairs.emplace_back(&uri, std::move(*relative));
  }
  for (const auto& uri : recreated) {
    if (auto relative = edit_relative_path(state, uri)) {
      pairs.emplace_back(&uri, std::move(*relative));
    } else if (is_directory_now(uri)) {
      // The edit check refuses a folder that exists again; what it held before is looked up all
      // the same.
      folders.insert(std::string(without_trailing_slashes(uri)));
    }
  }
  {
    // The relative paths were computed beforehand, so the settings lock is never taken inside this
    // one.
    std::shared_lock lock(state.workspace_info_mutex);
    const auto& known = state.workspace_info.type_index.get().known_files;
    for (const auto& [uri, relative] : pairs) {
      if (!index::type_index::contains_path_ci(known, relative)) folders.insert(std::string(without_trailing_slashes(*uri)));
    }
  }
  if (folders.empty()) return deletes;

  // Seeded with the deletions alone: a URI without a relative path is kept, though it was never
  // tried as a folder.
  support::TextSet result(deletes.begin(), deletes.end());
  {
    // Every registry is scanned under its own lock, released before the next is taken. One
    // registry holding a file is enough, and the set merges repeats.
    std::shared_lock lock(state.workspace_info_mutex);
    collect_keys(state.workspace_info.files, folders, changes, result);
  }
  {
    std::shared_lock lock(state.usage_maps_mutex);
    collect_keys(state.usage_maps, folders, changes, result);
  }
  {
    std::shared_lock lock(state.loc_locations_mutex);
    collect_keys(state.loc_locations->by_path, folders, changes, result);
  }
  {
    std::shared_lock lock(state.loc_text_mutex);
    collect_keys(state.loc_text->by_path, folders, changes, result);
  }
  {
    std::shared_lock lock(state.editor_loc_keys_mutex);
    collect_keys(state.editor_loc_keys, folders, changes, result);
  }
  {
    std::shared_lock lock(state.localisation_entries_mutex);
    collect_keys(state.localisation_entries, folders, changes, result);
  }
  {
    auto& files = *state.watched_files;
    std::lock_guard lock(files.stats_mutex);
    collect_keys(files.watched_stats, folders, changes, result);
  }
  // The order is now the set's, not that of `deletes`.
  return std::vector<std::string>(result.begin(), result.end());
}

}  // namespace qelvok::lsp::scan::watched
