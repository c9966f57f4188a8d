/*
 * Publishes the base game's definitions, names and the known files into the workspace's type index
 * in one step. `index_workspace_files` copies its inputs under short locks, resolves files without
 * holding them, then locks again and commits only if the inputs are still those it read; otherwise
 * it returns an error that `is_publication_race` recognises. On the way, waiting instances lose
 * those hidden by replace paths, get URIs in place of file names, and are regrouped by file for
 * the merge.
 */
#include "lsp/scan/indexing_pass.hpp"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "file_manager/descriptor.hpp"
#include "file_manager/driver/known_files.hpp"
#include "index/variables.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/pipeline/index_update.hpp"
#include "lsp/vanilla/vanilla_state.hpp"
#include "lsp/core/state.hpp"
#include "support/parallel.hpp"

namespace qelvok::lsp::scan::workspace {

namespace {

namespace fs = std::filesystem;
namespace fm = file_manager;
using IndexText = index::SharedText;
using index::type_index::InstanceMap;

// Resolving a file asks the file system for its canonical path, so long lists are spread over
// threads: 511 files run on the calling thread, 512 in parallel.
constexpr std::size_t kParallelUriThreshold = 512;

// What a pass read under the indexing mutex. `attempt` and `generation` let the commit notice
// another pass or another commit; `distinct_files` is absent when no instances are waiting, which
// is not the same as an empty list.
struct Snapshot {
  std::uint64_t attempt = 0;
  std::uint64_t generation = 0;
  SharedNameList base_files;
  SharedNameList base_variables;
  SharedNameList scripted_loc_names;
  SharedNameList scripted_gui_names;
  std::optional<std::vector<std::string>> distinct_files;
};

// The settings a pass works from. They are compared with the live ones before the commit, except
// `shadow`, which is derived from the folders.
struct SettingsCopy {
  std::optional<fs::path> base_game_dir;
  std::vector<fs::path> workspace_roots;
  std::vector<fs::path> parent_roots;
  std::vector<std::string> ignore_files;
  std::vector<std::string> ignore_dirs;
  std::optional<fm::ShadowSet> shadow;
};

Snapshot take_snapshot(ServerState& state) {
  Snapshot snapshot;
  std::lock_guard lock(state.indexing_inputs_mutex);
  // Makes this the newest pass. If pass 5 is still resolving files when pass 6 gets here, pass 5
  // later finds 6 where it expects 5 and does not commit.
  snapshot.attempt = ++state.indexing_inputs.merge_attempts;
  snapshot.generation = state.indexing_inputs.index_generation;
  const BaseGameState& base = *state.base_game;
  snapshot.base_files = base.base_files;
  snapshot.base_variables = base.base_variables;
  snapshot.scripted_loc_names = base.scripted_loc_names;
  snapshot.scripted_gui_names = base.scripted_gui_names;
  if (base.base_instances) {
    index::SharedTextSet seen;
    std::vector<std::string> files;
    for (const auto& [type, list] : *base.base_instances) {
      for (const auto& instance : list) {
        // Instances can share a file, so each name is copied once, in order of first appearance.
        if (seen.insert(instance.file).second) files.emplace_back(instance.file.view());
      }
    }
    snapshot.distinct_files = std::move(files);
  }
  return snapshot;
}

SettingsCopy copy_settings(ServerState& state) {
  SettingsCopy copy;
  std::shared_lock lock(state.settings_mutex);
  const Settings& settings = state.settings;
  copy.base_game_dir = settings.roots.base_game_dir;
  copy.workspace_roots = settings.roots.workspace_folders;
  copy.parent_roots = settings.roots.parent_mods;
  copy.ignore_files = settings.ignore_file_patterns;
  copy.ignore_dirs = settings.ignore_directories;
  // Replace paths come from the first workspace folder and every parent mod. Without a workspace
  // folder `shadow` stays absent and no base-game file is filtered out.
  if (!copy.workspace_roots.empty()) {
    std::vector<std::string> replace;
    fm::collect_replace_paths(replace, copy.workspace_roots.front());
    for (const auto& parent : copy.parent_roots) fm::collect_replace_paths(replace, parent);
    fm::ShadowSet shadow;
    shadow.extend({}, replace);
    copy.shadow = std::move(shadow);
  }
  return copy;
}

// Component by component; empty components (a trailing separator) do not count.
bool same_path(const fs::path& a, const fs::path& b) {
  auto x = a.begin();
  auto y = b.begin();
  while (true) {
    while (x != a.end() && x->empty()) ++x;
    while (y != b.end() && y->empty()) ++y;
    // Both paths must end together: "/mods/a" and "/mods/a/b" agree on every shared component and
    // still differ.
    if (x == a.end() || y == b.end()) return x == a.end() && y == b.end();
    if (*x != *y) return false;
    ++x;
    ++y;
  }
}

// Order counts, since the first workspace folder has a role of its own in the pass.
bool same_paths(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_path(a[i], b[i])) return false;
  return true;
}

// Two absent paths are equal; one absent and one present are not.
bool same_optional_path(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same_path(*a, *b);
}

// Whether `path` lies under `root` (whole components).
bool lies_under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The overload with an error code turns a missing or unreadable path into no value instead of an
// exception.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

// The distinct base-game files that no replace path of the workspace or a parent mod hides.
std::vector<std::string> unshadowed_files(std::vector<std::string> files, const SettingsCopy& settings, bool& filtered) {
  // Handed back because `with_uris` treats a type left without files differently once files were
  // filtered.
  filtered = settings.base_game_dir && settings.shadow && !settings.shadow->replace_dirs.empty();
  if (!filtered) return files;
  const fs::path shadow_root = canonical_or_none(*settings.base_game_dir).value_or(*settings.base_game_dir);
  std::vector<std::string> kept;
  for (auto& file : files) {
    const fs::path path(file);
    // A file may be listed under the configured folder or under its resolved form, for instance
    // behind a symbolic link, so the check gets the root that matches the file's own spelling.
    const fs::path& root = lies_under(path, *settings.base_game_dir) ? *settings.base_game_dir : shadow_root;
    if (!fm::is_shadowed_file(*settings.shadow, root, path)) kept.push_back(std::move(file));
  }
  return kept;
}

using UriMap = index::SharedTextMap<std::optional<IndexText>>;

// A file without a URI still gets an entry, holding no value, so that `with_uris` can tell it from
// a file that was filtered out.
UriMap map_base_files_to_uris(const std::vector<std::string>& files, const std::optional<fs::path>& root) {
  std::vector<std::optional<IndexText>> uris(files.size());
  // Each call writes only its own slot of a vector sized beforehand, so the parallel run needs no
  // lock. The map is filled afterwards on one thread.
  const auto map_one = [&](std::size_t i) { uris[i] = base_file_uri(fs::path(files[i]), root); };
  if (files.size() < kParallelUriThreshold) {
    for (std::size_t i = 0; i < files.size(); ++i) map_one(i);
  } else {
    support::parallel_for(std::size_t{0}, files.size(), map_one);
  }
  UriMap map;
  map.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) map.emplace(IndexText(files[i]), std::move(uris[i]));
  return map;
}

// The installed instances with their file names replaced by URIs; instances of files without one
// are dropped, and with filtering a type none of whose files was kept is dropped too.
InstanceMap with_uris(InstanceMap instances, const UriMap& uris, bool filtered) {
  InstanceMap out;
  for (auto& [type, list] : instances) {
    std::vector<index::type_index::TypeInstance> kept;
    kept.reserve(list.size());
    // Set by any file that survived the filter, even one without a URI. With filtering, a type
    // whose files are all hidden disappears, while a type whose only kept file has no URI stays
    // with an empty list.
    bool any_known = false;
    for (auto& instance : list) {
      const auto found = uris.find(instance.file.view());
      if (found == uris.end()) continue;
      any_known = true;
      if (!found->second) continue;
      instance.file = *found->second;
      kept.push_back(std::move(instance));
    }
    if (!filtered || any_known) out.emplace(type, std::move(kept));
  }
  return out;
}

}  // namespace

// `root` must be canonical already, because the file is resolved before the two are compared. A
// link that leads out of the root therefore gives no URI.
std::optional<IndexText> base_file_uri(const fs::path& file, const std::optional<fs::path>& root) {
  if (!root) return std::nullopt;
  const auto canonical = canonical_or_none(file);
  if (!canonical || !lies_under(*canonical, *root)) return std::nullopt;
  return IndexText(paths::path_to_uri_string(*canonical));
}

// If type A has instances in f1 and f2 and type B has one in f1, f1 is merged once with both types
// and f2 once with A.
void merge_base_instances(index::type_index::TypeIndex& types, InstanceMap instances) {
  // The type index merges per file; regroup the instances by file, keeping their order per type.
  index::SharedTextMap<index::type_index::TypeCollection> by_file;
  // Remembers the files in order of first appearance, so the merge does not follow the map's own
  // order. Each file is listed once, which lets its collection be moved out below.
  std::vector<IndexText> order;
  for (auto& [type, list] : instances) {
    for (auto& instance : list) {
      auto [slot, inserted] = by_file.try_emplace(instance.file);
      if (inserted) order.push_back(instance.file);
      slot->second[type].push_back(index::type_index::FoundInstance{
          std::move(instance.name), std::move(instance.required_loc_keys), std::move(instance.primary_loc_key),
          instance.end_line, instance.end_column, instance.line, instance.column});
    }
  }
  for (const auto& file : order) {
    types.merge_file(file.view(), std::move(by_file.find(file.view())->second), false);
  }
}

// Returns the new index generation. A publication race leaves the index and the waiting instances
// as they were, so the pass can be run again; a failed build of the known files can mark the index
// as not ready.
file_manager::Result<std::uint64_t> index_workspace_files(ServerState& state) {
  // Read before the inputs, so that a configuration change during the copying below also shows as
  // a difference at the commit.
  const std::uint64_t revision = state.configuration_change_counter.load(std::memory_order_acquire);
  Snapshot snapshot = take_snapshot(state);
  SettingsCopy settings = copy_settings(state);

  // Known files.
  std::optional<index::type_index::KnownFiles> known;
  // Needs both the base game's file list and a workspace folder; otherwise the index keeps the
  // known files it has.
  if (snapshot.base_files && !settings.workspace_roots.empty()) {
    fm::driver::KnownFilesInputs inputs;
    inputs.workspace_root = settings.workspace_roots.front();
    inputs.parent_roots = settings.parent_roots;
    inputs.extra_skip_files = settings.ignore_files;
    inputs.extra_ignore_dirs = settings.ignore_dirs;
    inputs.base_game = fm::driver::BaseGameListed{*snapshot.base_files};
    inputs.replace_shadow = settings.shadow;
    auto built = fm::driver::build_known_files(inputs);
    if (!built) {
      {
        std::lock_guard lock(state.indexing_inputs_mutex);
        const bool unchanged = state.base_game->base_files == snapshot.base_files &&
                               state.configuration_change_counter.load(std::memory_order_acquire) == revision &&
                               state.indexing_inputs.index_generation == snapshot.generation;
        // Only when nothing has moved on since the snapshot: otherwise this failure would withdraw
        // the readiness that a later commit had published.
        if (unchanged) {
          ++state.indexing_inputs.index_generation;
          std::unique_lock info(state.workspace_info_mutex);
          state.workspace_info.type_index.make_mut().ready = false;
          state.base_game_merged.store(false, std::memory_order_release);
        }
      }
      return std::move(built.error());
    }
    known = std::move(built.value());
  }

  // The base-game files and their URIs.
  bool filtered = false;
  UriMap uris;
  if (snapshot.distinct_files) {
    auto kept = unshadowed_files(std::move(*snapshot.distinct_files), settings, filtered);
    // Resolved once for all files. If the folder cannot be resolved, no file gets a URI and all
    // the instances taken are dropped.
    const std::optional<fs::path> uri_root =
        settings.base_game_dir ? canonical_or_none(*settings.base_game_dir) : std::nullopt;
    uris = map_base_files_to_uris(kept, uri_root);
  }

  std::uint64_t committed = 0;
  bool merged_instances = false;
  {
    // All three stay locked from the comparison to the last write, so nothing they guard can
    // change in between. The failure branch above takes the first two in the same order, which
    // must stay so to avoid a deadlock.
    std::lock_guard inputs(state.indexing_inputs_mutex);
    std::unique_lock info(state.workspace_info_mutex);
    std::shared_lock settings_lock(state.settings_mutex);
    const Settings& now = state.settings;
    BaseGameState& base = *state.base_game;
    const bool unchanged = state.configuration_change_counter.load(std::memory_order_acquire) == revision &&
                           same_optional_path(now.roots.base_game_dir, settings.base_game_dir) &&
                           same_paths(now.roots.workspace_folders, settings.workspace_roots) &&
                           same_paths(now.roots.parent_mods, settings.parent_roots) &&
                           now.ignore_file_patterns == settings.ignore_files &&
                           now.ignore_directories == settings.ignore_dirs && base.base_files == snapshot.base_files &&
                           state.indexing_inputs.merge_attempts == snapshot.attempt &&
                           state.indexing_inputs.index_generation == snapshot.generation;
    if (!unchanged) return file_manager::FileScanError::io(std::string(kPublicationRace));

    std::optional<InstanceMap> taken;
    // The list of files was moved from, but the optional still holds a value, so this still tells
    // whether instances were waiting at the snapshot. Instances that arrived later have no URIs
    // here and are left for another pass.
    if (snapshot.distinct_files && base.base_instances) {
      taken = std::move(base.base_instances);
      // Moving from an optional does not empty it; without the reset, the next pass would find
      // instances waiting that are already merged.
      base.base_instances.reset();
    }
    // With no instances taken, the known files alone can make the index ready, but only while the
    // base game does not count as merged.
    const bool known_make_ready = !taken && known && !state.base_game_merged.load(std::memory_order_acquire);
    auto& types = state.workspace_info.type_index.make_mut();
    if (taken) {
      InstanceMap merged = with_uris(std::move(*taken), uris, filtered);
      index::SharedTextSet merged_files;
      for (const auto& [file, uri] : uris)
        if (uri) merged_files.insert(*uri);
      // The file set of the previous merge goes to the index before the new instances do, and the
      // new set is kept for the next merge.
      const index::SharedTextSet previous = std::exchange(base.merged_base_files, std::move(merged_files));
      types.apply_name_set(previous);
      merge_base_instances(types, std::move(merged));
      types.ready = true;
      state.base_game_merged.store(true, std::memory_order_release);
      merged_instances = true;
    }
    // A list that was absent at the snapshot leaves the names already in the index alone.
    if (snapshot.base_variables) index::type_index::replace_base_variables(types.variables, *snapshot.base_variables);
    if (snapshot.scripted_loc_names) index::type_index::set_extra_names(types.scripted_loc_names, *snapshot.scripted_loc_names);
    if (snapshot.scripted_gui_names) index::type_index::set_extra_names(types.scripted_gui_names, *snapshot.scripted_gui_names);
    if (known) {
      types.known_files = std::move(*known);
      if (known_make_ready) {
        types.ready = true;
        state.base_game_merged.store(true, std::memory_order_release);
      }
    }
    // Without a base-game folder there is nothing to merge: the base game counts as merged.
    if (!now.roots.base_game_dir) state.base_game_merged.store(true, std::memory_order_release);
    // A pass that took its snapshot before this point now finds another generation and does not
    // commit.
    committed = ++state.indexing_inputs.index_generation;
  }
  // Raised after the locks are released, and only for a pass that committed.
  state.state_generation.fetch_add(1, std::memory_order_acq_rel);
  // Name templates may now name base-game definitions that were not there when the files were
  // filed. A scan recomputes them itself once its pass is done; any other caller gets it here.
  if (merged_instances && !state.scan_running.load(std::memory_order_acquire)) {
    validate::rebuild_template_references(state);
  }
  return committed;
}

// The kind alone would also match ordinary I/O failures, so the message must be the very text the
// commit uses.
bool is_publication_race(const file_manager::FileScanError& error) {
  return error.kind == file_manager::FileScanError::Kind::Io && error.io_message == kPublicationRace;
}

}  // namespace qelvok::lsp::scan::workspace
