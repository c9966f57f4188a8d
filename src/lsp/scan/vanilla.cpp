/*
 * Works out where a base game's cache file lives: the configured cache directory, or else the
 * default one, joined with a name made from the game key and fingerprint.
 */
#include "lsp/scan/vanilla.hpp"

#include <mutex>
#include <shared_mutex>

#include "lsp/cache_dir.hpp"
#include "lsp/state.hpp"

namespace qelvok::lsp::scan::vanilla {

std::size_t install_base_game_index(ServerState&, index::vanilla_cache::BaseGamePayload, std::optional<std::string>) {
  return 0;
}

std::optional<std::filesystem::path> cache_file_path(const ServerHandle& handle, std::string_view game_key,
                                                     std::string_view fingerprint) {
  std::optional<std::filesystem::path> directory;
  {
    // Held only while the setting is copied; the path is built after release.
    std::shared_lock lock(handle.state->settings_mutex);
    directory = handle.state->settings.cache_dir;
  }
  if (!directory) directory = paths::default_cache_dir();
  // An empty directory, configured or default, means no cache path.
  if (directory->empty()) return std::nullopt;
  return *directory / index::vanilla_cache::cache_file_name(game_key, fingerprint);
}

}  // namespace qelvok::lsp::scan::vanilla
