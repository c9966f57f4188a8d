/*
 * Works from snapshots: `index_base_game` copies the settings and takes one rule set, then derives
 * from them the identity text that both names the cache file and is compared with the loaded
 * payload. A matching cache and a fresh build both end in `install_base_game_index`, the one place
 * here that puts a payload into the server state. Each earlier return leaves the installed index
 * as it was. No lock taken here is held across a `co_await`, and the index-publication lock comes
 * before the workspace-information lock.
 */
#include "lsp/vanilla/vanilla.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "file_manager/descriptor.hpp"
#include "file_manager/driver/base_game.hpp"
#include "lsp/access/authorised_roots.hpp"
#include "lsp/config/cache_dir.hpp"
#include "lsp/config/game_install.hpp"
#include "lsp/scan/loading_bar.hpp"
#include "lsp/scan/publication.hpp"
#include "lsp/scan/scan_run.hpp"
#include "lsp/vanilla/vanilla_state.hpp"
#include "lsp/core/state.hpp"
#include "profiling/log.hpp"

namespace qelvok::lsp::scan::vanilla {

namespace fs = std::filesystem;
namespace vc = index::vanilla_cache;
namespace fm = file_manager;

namespace {

// Message types of the language server protocol's window/logMessage: 2 is a warning, 3 is
// information.
constexpr int kWarning = 2;
constexpr int kInfo = 3;

// Taken in one go under the settings lock, so the directory, the game and the replace paths belong
// to the same settings even if these change while indexing is suspended. An absent `replace_paths`
// (no workspace folder) is not the same as an empty list: the two take different routes in
// `identity_text`.
struct SettingsCopy {
  std::optional<fs::path> configured_dir;
  std::string game;
  std::optional<std::vector<std::string>> replace_paths;
};

// The base-game directory setting, the game key and the replace paths.
SettingsCopy copy_settings(ServerState& state) {
  SettingsCopy copy;
  std::shared_lock lock(state.settings_mutex);
  const Settings& settings = state.settings;
  copy.configured_dir = settings.roots.base_game_dir;
  copy.game = settings.language;
  copy.replace_paths = replace_paths_of(settings);
  return copy;
}

// Sums the list lengths, not the types: two types with 3 and 4 instances give 7.
std::uint64_t instance_count(const index::type_index::InstanceMap& instances) {
  std::uint64_t count = 0;
  for (const auto& [type, list] : instances) count += list.size();
  return count;
}

// Appends to the entry of a kind instead of assigning it, so lists that share a kind would add up
// rather than the last one winning.
index::type_index::FileValues values_map(const vc::TextLists& lists) {
  index::type_index::FileValues values;
  for (const auto& [kind, list] : lists) {
    auto& out = values[kind];
    out.insert(out.end(), list.begin(), list.end());
  }
  return values;
}

// Each call makes a new pointer. The file-indexing pass compares these lists by identity, so a
// reinstall counts as a change even when the names are equal.
SharedNameList share(std::vector<std::string> list) {
  return std::make_shared<const std::vector<std::string>>(std::move(list));
}

struct LocatedGame {
  fs::path dir;
  bool detected = false;  // not configured: the install detected for the game
};

// The configured base-game directory, else the install detected for the game; none when neither
// names a directory.
std::optional<LocatedGame> locate_game(const SettingsCopy& settings) {
  LocatedGame located;
  // Detection runs only when nothing is configured. A configured path that is not a directory
  // gives no game at all, with no fallback to a detected install.
  if (settings.configured_dir) {
    located.dir = *settings.configured_dir;
  } else if (auto detected = paths::detect_game_dir(settings.game)) {
    located.dir = std::move(*detected);
    located.detected = true;
  } else {
    return std::nullopt;
  }
  std::error_code ec;
  // The error-code overload turns an unreadable path into "no game" instead of an exception.
  if (!fs::is_directory(located.dir, ec) || ec) return std::nullopt;
  return located;
}

}  // namespace

bool base_game_found(ServerState& state) { return locate_game(copy_settings(state)).has_value(); }

std::optional<std::vector<std::string>> replace_paths_of(const Settings& settings) {
  if (settings.roots.workspace_folders.empty()) return std::nullopt;
  std::vector<std::string> list;
  fm::collect_replace_paths(list, settings.roots.workspace_folders.front());
  for (const auto& parent : settings.roots.parent_mods) fm::collect_replace_paths(list, parent);
  // `unique` drops only adjacent duplicates, so the sort must come first: b, a, b becomes a, b, b
  // and then a, b. It also makes the list, and the identity built from it, independent of the
  // order of the parent mods.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

bool base_game_index_current(ServerState& state, const rules::RuleSet* rules) {
  std::optional<std::string> recorded;
  {
    std::lock_guard lock(state.indexing_inputs_mutex);
    // The pass that merges the instances takes them out of `base_instances`, so an empty member
    // alone does not mean that nothing is indexed; the merged flag covers that state.
    if (!state.base_game->base_instances && !state.base_game_merged.load(std::memory_order_acquire)) return false;
    recorded = state.base_game->rules_fingerprint;
  }
  // Without rules to compare, or without a recorded fingerprint, the index is kept. The
  // fingerprint is computed after the lock is released, from the copy in `recorded`.
  if (rules == nullptr || !recorded) return true;
  return vc::rules_fingerprint(*rules) == *recorded;
}

std::string identity_text(const fs::path& game_dir, const rules::RuleSet& rules,
                          const std::optional<std::vector<std::string>>& replace_paths) {
  if (!replace_paths) return vc::cache_fingerprint(game_dir, rules);
  return fm::driver::base_game_identity(game_dir, rules, *replace_paths);
}

std::optional<fs::path> cache_file_path(const ServerHandle& handle, std::string_view game_key,
                                        std::string_view identity) {
  std::optional<fs::path> directory;
  {
    std::shared_lock lock(handle.state->settings_mutex);
    directory = handle.state->settings.cache_dir;
  }
  if (!directory) directory = paths::default_cache_dir();
  if (directory->empty()) return std::nullopt;
  return *directory / vc::cache_file_name(game_key, identity);
}

std::uint64_t install_base_game_index(ServerState& state, vc::BaseGamePayload payload,
                                      std::optional<std::string> rules_fingerprint) {
  // Counted before the instances are moved into the state below.
  const std::uint64_t count = instance_count(payload.instances);
  vc::BaseGamePayloadLists& lists = payload.lists;
  {
    // Held to the end of the block, so the new generation, the payload and the dynamic values
    // become visible together to whoever takes this lock.
    std::lock_guard inputs(state.indexing_inputs_mutex);
    ++state.indexing_inputs.index_generation;
    state::clear_quiet_fingerprint(state);
    BaseGameState& base = *state.base_game;
    base.base_instances = std::move(payload.instances);
    // An empty result keeps the keys of the previous installation; the other lists are replaced
    // even when empty.
    if (!lists.loc_keys.empty()) base.loc_keys = std::move(lists.loc_keys);
    base.base_files = share(std::move(lists.files));
    base.base_variables = share(std::move(lists.variables));
    base.scripted_loc_names = share(std::move(lists.names_first));
    base.scripted_gui_names = share(std::move(lists.names_second));
    base.rules_fingerprint = std::move(rules_fingerprint);
    base.cache_unused = false;
    {
      std::unique_lock info(state.workspace_info_mutex);
      auto& types = state.workspace_info.type_index.make_mut();
      index::type_index::replace_file_values(types.dynamic_values, index::type_index::kVanillaDynamicPath,
                                             values_map(lists.dynamic_values_first));
      index::type_index::replace_file_values(types.value_set_values, index::type_index::kVanillaDynamicPath,
                                             values_map(lists.dynamic_values_second));
    }
    state.state_generation.fetch_add(1, std::memory_order_acq_rel);
  }
  return count;
}

// The rules fingerprint stays behind. `base_game_index_current` looks first for instances or the
// merged flag, so the fingerprint alone does not make the index count as current.
void forget_installed_payload(ServerState& state) {
  BaseGameState& base = *state.base_game;
  base.base_instances.reset();
  base.loc_keys.reset();
  base.base_files.reset();
  base.base_variables.reset();
  base.scripted_loc_names.reset();
  base.scripted_gui_names.reset();
}

rt::Task<std::optional<std::string>> index_base_game(std::shared_ptr<ServerHandle> handle,
                                                     const command_progress::CommandProgress* progress, bool force,
                                                     bool quiet, SharedSpan span) {
  ServerState& state = *handle->state;
  const std::shared_ptr<const rules::RuleSet> rules = state::rules_snapshot(state);
  if (!force && base_game_index_current(state, rules.get())) co_return std::nullopt;

  SettingsCopy settings = copy_settings(state);
  const std::optional<LocatedGame> located = locate_game(settings);
  if (!located) co_return std::nullopt;
  const std::optional<fs::path> game_dir = located->dir;
  // A detected install is written back to the settings and the authorised roots are refreshed from
  // it. This happens before the rules check, so the directory is kept even when indexing is then
  // skipped.
  if (located->detected) {
    std::unique_lock lock(state.settings_mutex);
    state.settings.roots.base_game_dir = *game_dir;
    config::refresh_authorized_roots(state.settings.roots);
  }
  if (!rules) {
    auto send = workspace::log_message(*handle, kWarning, "Base-game dir set but no rules loaded yet; skipping vanilla index.");
    co_await std::move(send);
    co_return std::nullopt;
  }

  const std::string rules_fingerprint = vc::rules_fingerprint(*rules);
  const std::string identity = identity_text(*game_dir, *rules, settings.replace_paths);
  const std::optional<fs::path> cache_path = cache_file_path(*handle, settings.game, identity);
  const std::string cache_text = cache_path ? fm::display_path(*cache_path) : std::string();

  // A load error or a mismatch is only logged and falls through to the build; a match returns from
  // inside this block.
  if (!force && cache_path) {
    std::error_code exists_error;
    if (!fs::exists(*cache_path, exists_error)) {
      auto send = workspace::log_message(*handle, kInfo, fmt::format("No base-game cache at {}; building one", cache_text));
      co_await std::move(send);
    } else {
      auto loaded = vc::load(*cache_path);
      if (auto* error = std::get_if<support::IoError>(&loaded)) {
        auto send = workspace::log_message(*handle, kWarning,
                                fmt::format("Could not load vanilla cache {}: {}", cache_text, error->message));
        co_await std::move(send);
      } else {
        auto& payload = std::get<vc::BaseGamePayload>(loaded);
        // The file name is not relied on: the game and the identity stored in the payload must
        // both match before it is installed.
        if (payload.game == settings.game && payload.fingerprint == identity) {
          const std::uint64_t count = install_base_game_index(state, std::move(payload), rules_fingerprint);
          auto send = workspace::log_message(
              *handle, kInfo,
              fmt::format("Loaded {} base-game instances from cache {} ({})", count, cache_text, identity));
          co_await std::move(send);
          co_return std::nullopt;
        }
        auto send = workspace::log_message(*handle, kInfo,
                                fmt::format("Vanilla cache stale (cached {}, install {}); rebuilding",
                                            payload.fingerprint, identity));
        co_await std::move(send);
      }
    }
  }

  // `quiet` holds back only the loading bar; the log lines are still sent.
  if (!quiet) {
    auto bar = set_loading_bar(*handle, true, "Indexing base game\u2026", std::nullopt, progress);
    co_await std::move(bar);
  }
  {
    auto send = workspace::log_message(*handle, kInfo,
                            fmt::format("Indexing base game at {} ({}) \u2026", fm::display_path(*game_dir), identity));
    co_await std::move(send);
  }

  BuildInputs inputs;
  inputs.game_dir = *game_dir;
  inputs.rules = rules;
  inputs.strings = state.strings;
  inputs.game = settings.game;
  // A forced run passes no parse cache either, so the script files are parsed anew.
  if (!force && cache_path) inputs.parse_cache_dir = cache_path->parent_path();
  if (settings.replace_paths && !settings.replace_paths->empty()) inputs.replace_paths = settings.replace_paths;
  std::optional<fm::Result<vc::BaseGamePayload>> built;
  std::optional<std::string> task_error;
  try {
    // The task owns its inputs by move and shares the rule set, so it does not depend on this
    // coroutine's locals.
    auto building = rt::spawn_blocking(
        entered_in(std::move(span), [inputs = std::move(inputs)] { return build_base_game_payload(inputs); }));
    built.emplace(co_await std::move(building));
  } catch (const std::exception& error) {
    // Failures of the task itself are kept as text and reported below, apart from an error that
    // the build returns as its result.
    task_error = error.what();
  } catch (...) {
    task_error = "unknown panic";
  }
  if (task_error) {
    QELVOK_ERROR(kTarget, fmt::format("spawn_blocking vanilla index failed: {}", *task_error));
    co_return fmt::format("base-game indexing task failed: {}", *task_error);
  }
  if (!*built) co_return built->error().fmt();
  vc::BaseGamePayload payload = std::move(built->value());
  // The build fills only the instances and the lists; the game and the identity are set here.
  payload.game = settings.game;
  payload.fingerprint = identity;

  if (cache_path) {
    // Written before the installation, which moves the payload away. A failed write costs only a
    // warning, and the index is still installed.
    auto written = vc::write(payload.instances, settings.game, identity, payload.lists, *cache_path);
    if (const auto* count = std::get_if<std::uint64_t>(&written)) {
      auto send = workspace::log_message(*handle, kInfo,
                              fmt::format("Cached {} base-game instances to {} ({})", *count, cache_text, identity));
      co_await std::move(send);
    } else {
      auto send = workspace::log_message(*handle, kWarning,
                              fmt::format("Could not write vanilla cache {}: {}", cache_text,
                                          std::get<support::IoError>(written).message));
      co_await std::move(send);
    }
  }
  const std::uint64_t count = install_base_game_index(state, std::move(payload), rules_fingerprint);
  auto send = workspace::log_message(*handle, kInfo, fmt::format("Indexed {} base-game instances.", count));
  co_await std::move(send);
  co_return std::nullopt;
}

}  // namespace qelvok::lsp::scan::vanilla
