#pragma once
// Installing a base-game index into the server state.
//
// Stand-in: the base-game payload carries nothing yet, so nothing is installed and no instance
// is counted; the index generation and the shared type index are left as they are.
#include <cstddef>
#include <optional>
#include <string>

#include "index/vanilla_cache.hpp"

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::scan::vanilla {

// Installs `index` as the base game's index, with `note` recorded beside it; the number of
// base-game instances installed.
std::size_t install_base_game_index(ServerState& state, index::vanilla_cache::BaseGameIndex index,
                                    std::optional<std::string> note);

}  // namespace qelvok::lsp::scan::vanilla
