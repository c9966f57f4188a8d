// What the editor is told at the end of a scan that got past validation: the "updateFileList"
// notification with the workspace's script files and the parent-mod and base-game roots, and,
// with profiling on, two report lines with the sizes of the indexes.
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include <boost/json/array.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "lsp/core/log_targets.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/scan/scan_run.hpp"
#include "lsp/core/state.hpp"
#include "lsp/vanilla/vanilla_state.hpp"
#include "localization/index.hpp"
#include "profiling/log.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::lsp::scan::workspace {

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;


void append_unique(json::array& out, std::string uri) {
  for (const auto& existing : out) {
    if (existing.as_string() == uri) return;
  }
  out.emplace_back(std::move(uri));
}

// Each root as given (made absolute without touching the file system) and as the file system
// resolves it; one or two URIs per root, no text twice.
json::array root_uris(const std::vector<fs::path>& roots) {
  json::array out;
  for (const auto& root : roots) {
    if (root.empty()) continue;
    std::error_code ec;
    const fs::path absolute = fs::absolute(root, ec);
    if (!ec) append_unique(out, paths::path_to_uri_string(absolute));
    const fs::path canonical = fs::canonical(root, ec);
    if (!ec) append_unique(out, paths::path_to_uri_string(canonical));
  }
  return out;
}

}  // namespace

rt::Task<void> send_file_list(const ScanRun& run) {
  ServerState& state = *run.handle->state;
  std::shared_ptr<const std::string> root_key;
  std::vector<fs::path> parents;
  std::vector<fs::path> vanilla;
  {
    std::shared_lock lock(state.settings_mutex);
    root_key = state.settings.roots.root_key;
    parents = state.settings.roots.parent_mods;
    if (state.settings.roots.base_game_dir) vanilla.push_back(*state.settings.roots.base_game_dir);
  }
  // The relative paths the scan worked with are the logical paths while the root is the same.
  const bool same_root =
      root_key == run.root_key || (root_key && run.root_key && *root_key == *run.root_key);
  // The whole notification is built in one arena.
  const json::storage_ptr storage = json::make_shared_resource<json::monotonic_resource>();
  const std::size_t count = std::min(run.workspace_count, run.entries.size());
  json::array files(storage);
  files.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& uri = run.entries[i].uri;
    const bool reuse = same_root && i < run.relatives.size();
    const std::string computed = reuse ? std::string() : paths::root_relative_text(uri, root_key);
    const std::string_view logical = reuse ? std::string_view(run.relatives[i]) : std::string_view(computed);
    json::object item(3, storage);
    item.emplace("logicalpath", logical);
    item.emplace("scope", logical.substr(0, logical.find('/')));
    item.emplace("uri", uri);
    files.emplace_back(std::move(item));
  }
  json::object params(storage);
  params["fileList"] = std::move(files);
  params["parentRoots"] = root_uris(parents);
  params["vanillaRoots"] = root_uris(vanilla);
  auto send = run.handle->client.send_notification("updateFileList", json::value(std::move(params)));
  co_await std::move(send);
}

void log_profile_report(ServerHandle& handle) {
  ServerState& state = *handle.state;
  std::string info_line;
  {
    std::shared_lock lock(state.workspace_info_mutex);
    info_line = info::summary_line(state.workspace_info);
  }
  QELVOK_INFO(kProfileTarget, info_line);
  const auto stats = string_table::stats(state.strings);
  // The base game's instances still waiting for the file-indexing pass to merge them.
  std::uint64_t vanilla_instances = 0;
  {
    std::lock_guard lock(state.indexing_inputs_mutex);
    if (const auto& waiting = state.base_game->base_instances) {
      for (const auto& [type, list] : *waiting) vanilla_instances += list.size();
    }
  }
  std::uint64_t loc_keys = 0;
  {
    std::shared_lock lock(state.localisation_index_mutex);
    if (state.localisation_index) loc_keys = state.localisation_index->all_keys.size();
  }
  QELVOK_INFO(kProfileTarget,
              fmt::format("string_table {} MiB ({} entries, {} overlay entries in {} regions) | vanilla_index {} "
                          "instances | loc union {} keys",
                          (stats.text_bytes + stats.map_bytes) / 1048576, stats.entries, stats.overlay_entries,
                          stats.overlays, vanilla_instances, loc_keys));
}

}  // namespace qelvok::lsp::scan::workspace
