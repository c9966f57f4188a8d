#include "lsp/scan/vanilla.hpp"

namespace qelvok::lsp::scan::vanilla {

std::size_t install_base_game_index(ServerState&, index::vanilla_cache::BaseGameIndex, std::optional<std::string>) {
  return 0;
}

}  // namespace qelvok::lsp::scan::vanilla
