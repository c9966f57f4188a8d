/*
 * Keeps the set of known files in step in two phases: the paths are worked out first, then the set
 * is edited under the exclusive workspace-info lock. Additions do their access checks and disk
 * reads before taking that lock. Removals sort files from folders under a shared lock, since a
 * deleted path can no longer be examined on disk. The mutable type index is requested only once
 * there are paths to apply.
 */
#include "lsp/watch/watched_known_files.hpp"

#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "file_manager/scan_settings.hpp"
#include "index/known_files.hpp"
#include "info/workspace_info.hpp"
#include "lsp/watch/watched_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/pipeline/validate.hpp"

namespace qelvok::lsp::scan::watched {

namespace fs = std::filesystem;
namespace ti = index::type_index;

namespace {

// Without a slash the whole text is returned: "gfx/a.dds" gives "gfx", "a.dds" gives itself.
std::string_view first_component(std::string_view relative) {
  return relative.substr(0, relative.find('/'));
}

// Adds the paths to a known-file set that a scan has filled; whether the set changed.
bool add_known_paths(ServerState& state, std::vector<std::string>& paths, bool skip_known) {
  if (paths.empty()) return false;
  std::unique_lock lock(state.workspace_info_mutex);
  const ti::KnownFiles& current = state.workspace_info.type_index.get().known_files;
  // An empty set means no scan has filled it; adding a few paths now would make it look filled.
  if (current.known_paths.empty()) return false;
  if (skip_known) {
    // Dropping known paths here avoids asking for a mutable index when nothing is new. `current`
    // is not used after that request, which may replace the copy it refers to.
    std::erase_if(paths, [&](const std::string& path) { return ti::contains_path(current, path); });
    if (paths.empty()) return false;
  }
  auto& files = info::type_index_mut(state.workspace_info).known_files;
  bool changed = false;
  // The call stands left of the `||` so that it runs for every path; the other way round, the
  // first success would skip the rest.
  for (const auto& path : paths) changed = ti::add_path(files, path) || changed;
  return changed;
}

}  // namespace

bool remove_deleted_known_files(ServerState& state, const std::vector<std::string>& relative_paths) {
  if (relative_paths.empty()) return false;
  std::vector<std::string> files;
  {
    std::shared_lock lock(state.workspace_info_mutex);
    const ti::KnownFiles& known = state.workspace_info.type_index.get().known_files;
    std::vector<std::string> folders;
    for (const auto& path : relative_paths) {
      if (ti::contains_path_ci(known, path)) {
        files.push_back(path);
      } else {
        folders.push_back(path);
      }
    }
    if (!folders.empty()) {
      // With "gfx/a.dds" and "gfx/b.dds" known, a deleted "gfx" is no known file itself, so it
      // ends up here and yields both.
      auto below = ti::paths_under(known, folders);
      files.insert(files.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
    }
  }
  if (files.empty()) return false;
  bool changed = false;
  {
    // The shared lock has been released, so the set may have moved on in between; the result
    // counts only what `remove_path` reports as changed.
    std::unique_lock lock(state.workspace_info_mutex);
    auto& known = info::type_index_mut(state.workspace_info).known_files;
    for (const auto& path : files) changed = ti::remove_path(known, path) || changed;
  }
  if (changed) state.state_generation.fetch_add(1, std::memory_order_acq_rel);
  return changed;
}

std::vector<std::string> addable_relative_paths(ServerState& state, const support::TextSet& uris) {
  std::vector<std::string> out;
  for (const auto& uri : uris) {
    if (server::is_document_excluded(state, uri)) continue;
    // The access check comes before anything about the path is read from disk.
    const auto authorised = access::authorize_with_state_roots(state, uri);
    if (!authorised) continue;
    std::error_code ec;
    // The error-code overload does not throw, so a file that vanishes after the access check is
    // just skipped.
    const auto status = fs::status(*authorised, ec);
    if (ec || !fs::is_regular_file(status)) continue;
    auto relative = paths::workspace_relative_path(state, *authorised);
    // Only the first component counts: "resources/a.dds" is left out, "gfx/resources/a.dds" is
    // not.
    if (!relative || file_manager::is_resources_dir(first_component(*relative))) continue;
    out.push_back(std::move(*relative));
  }
  return out;
}

std::vector<std::string> readable_relative_paths(ServerState& state, const support::TextSet& uris) {
  std::vector<std::string> out;
  for (const auto& uri : uris) {
    if (server::is_document_excluded(state, uri)) continue;
    if (auto relative = readable_relative_path(state, uri)) out.push_back(std::move(*relative));
  }
  return out;
}

bool add_created_known_files(ServerState& state, const support::TextSet& uris) {
  auto paths = addable_relative_paths(state, uris);
  const bool changed = add_known_paths(state, paths, true);
  if (changed) state.state_generation.fetch_add(1, std::memory_order_acq_rel);
  return changed;
}

bool register_changed_known_files(ServerState& state, const support::TextSet& relevant_changes) {
  // Unlike the addable paths, these may lie under a top-level "resources" folder, and known ones
  // are passed to `add_path` again.
  auto paths = readable_relative_paths(state, relevant_changes);
  return add_known_paths(state, paths, false);
}

}  // namespace qelvok::lsp::scan::watched
