/*
 * Builds the localisation bundles of the parent mods and the base game, and keeps each in a cache
 * slot owned by the caller. Both entry points compare the inputs with the slot and return the
 * stored bundle on a match. Otherwise they load the files, build the index and then the tables
 * that read it, and store the result. Callers share a bundle through a pointer to const, so a
 * replaced slot leaves earlier holders with their old bundle.
 */
#include "lsp/loc_state/loc_bundles.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "analysis/scan_files.hpp"
#include "file_manager/descriptor.hpp"
#include "localization/pipeline.hpp"
#include "lsp/loc/loc_collection.hpp"
#include "lsp/core/state.hpp"
#include "profiling/log.hpp"
#include "support/parallel.hpp"

namespace qelvok::lsp::scan::loc {

namespace fm = file_manager;

namespace {

constexpr localization::pipeline::ScanBudget kBundleBudget{100000, 2147483648ULL, 67108864ULL};

// Paths compared component by component.
bool same_paths(const std::vector<std::filesystem::path>& a, const std::vector<std::filesystem::path>& b) {
  // The size check keeps `b[i]` in range below. Order counts as well: the same roots listed in
  // another order do not match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].compare(b[i]) != 0) return false;
  return true;
}

// The parsed records of the files, in file order; failed files dropped.
std::vector<localization::LocalisationFile> load_records(std::span<const std::filesystem::path> paths,
                                                         const localization::LanguageFilter& filter) {
  // The count starts at zero on every call, so one load does not use up the budget of the next.
  std::atomic<std::uint64_t> bytes_used{0};
  auto outcomes = localization::pipeline::load_loc_files(paths, kBundleBudget, bytes_used, filter);
  std::vector<localization::LocalisationFile> records;
  for (auto& outcome : outcomes) {
    // One outcome can hold several parsed files; an outcome with any other alternative is passed
    // over.
    if (auto* files = std::get_if<std::vector<localization::LocalisationFile>>(&outcome.result)) {
      for (auto& file : *files) records.push_back(std::move(file));
    }
  }
  return records;
}

}  // namespace

LocBundle build_loc_indexes(std::span<localization::LocalisationFile> files,
                            localization::Language preferred_language, bool keep_all_languages,
                            const BundleIndexReady& on_index, BundleTableCopies* copies, bool with_corpus) {
  LocBundle bundle;
  // The index must be complete before any task starts, since the tables are filled from it and the
  // corpus from its keys.
  bundle.index = localization::service::build_index_taking_commands(files, std::nullopt);
  const auto fill_tables = [&] {
    // Copies are made only when both target tables are given; with just one of them the plain path
    // runs and `filled` stays as it was.
    if (copies != nullptr && copies->texts != nullptr && copies->locations != nullptr) {
      loc_locations::collect_base_game_tables_twice(files, &bundle.index, preferred_language, keep_all_languages,
                                                    bundle.texts, bundle.locations, *copies->texts,
                                                    *copies->locations);
      copies->filled = true;
      return;
    }
    loc_locations::collect_base_game_tables(files, &bundle.index, preferred_language, keep_all_languages,
                                            bundle.texts, bundle.locations);
  };
  // With nothing to run beside the tables, they are filled on the calling thread and no task is
  // started.
  if (!on_index && !with_corpus) {
    fill_tables();
    return bundle;
  }
  // The tables and the corpus only read the index, as `on_index` does.
  support::TaskGroup filling;
  filling.run(fill_tables);
  // This task writes only `corpus` while the other writes `texts` and `locations`, so the two
  // share the bundle without a lock.
  if (with_corpus) filling.run([&bundle] { bundle.corpus = build_loc_key_corpus(bundle.index.all_keys); });
  try {
    if (on_index) on_index(bundle.index);
  } catch (...) {
    // The tasks hold references to locals of this function, so they must finish before the
    // exception unwinds them.
    filling.wait();
    throw;
  }
  // The bundle may be returned, and `copies->filled` read by the caller, only once both tasks are
  // done.
  filling.wait();
  return bundle;
}

std::shared_ptr<const LocBundle> index_parent_mod_loc(const DiscoveredLoc& discovered, const LocLanguages& languages,
                                                      std::optional<ParentModLocCache>& cache) {
  if (discovered.parent_mod_files.empty()) {
    cache.reset();
    return nullptr;
  }
  // Computed on every call, even when the cached bundle is then returned, because it is what
  // reveals a change in the files.
  const std::uint64_t fingerprint = analysis::scan::file_list_fingerprint(discovered.parent_mod_files);
  if (cache && same_paths(cache->parent_mod_roots, discovered.parent_mod_roots) &&
      cache->language_filter == languages.language_filter &&
      cache->preferred_language == languages.preferred_language &&
      cache->keep_all_languages == languages.keep_all_languages && cache->files_fingerprint == fingerprint) {
    return cache->bundle;
  }
  auto records = load_records(discovered.parent_mod_files, languages.language_filter);
  auto bundle = std::make_shared<const LocBundle>(
      build_loc_indexes(records, languages.preferred_language, languages.keep_all_languages));
  // The file count is of parsed records, so files that failed to load are not in it.
  QELVOK_INFO(kLocTarget, fmt::format("[loc] indexed parent-mod loc: {} files, {} keys", records.size(),
                                      bundle->index.all_keys.size()));
  cache = ParentModLocCache{discovered.parent_mod_roots, languages.language_filter, languages.preferred_language,
                            languages.keep_all_languages, fingerprint, bundle};
  return bundle;
}

fm::Result<std::shared_ptr<const LocBundle>> index_base_game_loc(ServerState& state, const LocLanguages& languages,
                                                                 std::optional<BaseGameLocCache>& cache,
                                                                 const fm::ScanBudget& budget,
                                                                 const BundleIndexReady& on_index,
                                                                 BundleTableCopies* copies,
                                                                 std::vector<localization::LocalisationFile>* spent) {
  std::optional<std::filesystem::path> base_dir;
  std::optional<fm::ShadowSet> shadow;
  {
    // The lock covers only the copying of the directory and the gathering of the replace paths. It
    // is released before the slow discovery and loading, so `roots`, a reference into the
    // settings, must not be used past this block.
    std::shared_lock lock(state.settings_mutex);
    const WorkspaceRoots& roots = state.settings.roots;
    base_dir = roots.base_game_dir;
    // Without a workspace folder there is no shadow set at all, and the parent mods' replace paths
    // are not gathered either.
    if (!roots.workspace_folders.empty()) {
      shadow.emplace();
      fm::collect_replace_paths(shadow->replace_dirs, roots.workspace_folders.front());
      for (const auto& parent : roots.parent_mods) fm::collect_replace_paths(shadow->replace_dirs, parent);
    }
  }
  if (!base_dir) {
    cache.reset();
    return std::shared_ptr<const LocBundle>();
  }
  const std::string rp = shadow ? fm::replace_paths_fingerprint(shadow->replace_dirs) : std::string();
  // The base game's files themselves are not compared, so a change to them on disk does not lead
  // to a rebuild while these inputs stay equal.
  if (cache && cache->base_game_dir.compare(*base_dir) == 0 && cache->replace_paths_fingerprint == rp &&
      cache->language_filter == languages.language_filter &&
      cache->preferred_language == languages.preferred_language &&
      cache->keep_all_languages == languages.keep_all_languages) {
    return cache->bundle;
  }
  auto found = discover_loc_files(*base_dir, {}, {}, true, budget);
  if (!found) return std::move(found).error();
  std::vector<std::filesystem::path> files = std::move(found).value();
  if (shadow) {
    // Shadowed files are dropped before loading, so they are not parsed and take nothing from the
    // load budget.
    std::erase_if(files, [&](const std::filesystem::path& file) { return fm::is_shadowed_file(*shadow, *base_dir, file); });
  }
  auto records = load_records(files, languages.language_filter);
  // Also reached when files were found but all were shadowed, filtered out or failed to load. As
  // the slot is cleared, the next call runs discovery again.
  if (records.empty()) {
    QELVOK_WARN(kLocTarget, "base-game dir holds no localisation files", {"dir", fm::display_path(*base_dir)});
    cache.reset();
    return std::shared_ptr<const LocBundle>();
  }
  auto bundle = std::make_shared<const LocBundle>(
      build_loc_indexes(records, languages.preferred_language, languages.keep_all_languages, on_index, copies, true));
  QELVOK_INFO(kLocTarget,
              fmt::format("[loc] indexed base-game loc: {} files, {} keys, {} hover entries (kept for the session)",
                          records.size(), bundle->index.all_keys.size(),
                          bundle->texts.total_entries - bundle->texts.dead_entries));
  // Stored only after the build has succeeded: if `on_index` throws, the slot keeps what it held
  // before.
  cache = BaseGameLocCache{*base_dir, rp, languages.language_filter, languages.preferred_language,
                           languages.keep_all_languages, bundle};
  // The records can be given away only now, after the index and tables have been built from them;
  // existing elements of `spent` are kept.
  if (spent != nullptr) std::move(records.begin(), records.end(), std::back_inserter(*spent));
  return std::shared_ptr<const LocBundle>(bundle);
}

}  // namespace qelvok::lsp::scan::loc
