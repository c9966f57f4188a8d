#pragma once
// The base-game index in the server: where its cache file lies, and installing a loaded index.
//
// Stand-in for the installation: the server state has no place for the base game's instances and
// lists yet, so nothing is installed and no instance is counted; the index generation and the
// shared type index are left as they are.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "index/vanilla_cache.hpp"

namespace qelvok::lsp {
struct ServerState;
struct ServerHandle;
}  // namespace qelvok::lsp

namespace qelvok::lsp::scan::vanilla {

// Installs `payload` as the base game's index, with `note` recorded beside it; the number of
// base-game instances installed.
std::size_t install_base_game_index(ServerState& state, index::vanilla_cache::BaseGamePayload payload,
                                    std::optional<std::string> note);

// The cache file of the game and fingerprint (`index::vanilla_cache::cache_file_name`) in the
// "cacheDir" setting, else in the default cache directory; none when neither is known.
std::optional<std::filesystem::path> cache_file_path(const ServerHandle& handle, std::string_view game_key,
                                                     std::string_view fingerprint);

}  // namespace qelvok::lsp::scan::vanilla
