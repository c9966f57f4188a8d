/*
 * Two independent helpers over the server state: one reads the first edit root under the shared
 * settings lock, the other edits the known-file set under the exclusive workspace-info lock.
 */
#include "lsp/scan/watched_known_standin.hpp"

#include <mutex>
#include <shared_mutex>

#include "index/known_files.hpp"
#include "lsp/access.hpp"
#include "lsp/state.hpp"

namespace qelvok::lsp::scan::watched::standin {

std::optional<std::string> workspace_relative_path(ServerState& state, const std::filesystem::path& path) {
  std::filesystem::path root;
  {
    std::shared_lock lock(state.settings_mutex);
    const auto& roots = state.settings.roots.edit_roots;
    if (!roots || roots->empty()) return std::nullopt;
    // Copied so that the path work below runs without the settings lock.
    root = roots->front();
  }
  if (!access::lies_under(path, root)) return std::nullopt;
  // With root /ws, /ws/common/a.txt gives common/a.txt; the root itself gives "." and so no path.
  auto relative = path.lexically_relative(root).generic_string();
  if (relative.empty() || relative == ".") return std::nullopt;
  return relative;
}

bool remove_deleted_known_files(ServerState& state, const std::vector<std::string>& relative_paths) {
  if (relative_paths.empty()) return false;
  bool changed = false;
  {
    std::unique_lock lock(state.workspace_info_mutex);
    auto& index = state.workspace_info.type_index.make_mut();
    // The |= still calls the removal after an earlier hit, so each path is tried.
    for (const auto& path : relative_paths) changed |= index::type_index::remove_path(index.known_files, path);
  }
  // One step for the whole batch, and none when no path was held.
  if (changed) state.state_generation.fetch_add(1, std::memory_order_acq_rel);
  return changed;
}

}  // namespace qelvok::lsp::scan::watched::standin
