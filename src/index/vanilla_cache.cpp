#include "index/vanilla_cache.hpp"

namespace qelvok::index::vanilla_cache {

std::variant<LoadedCache, LoadError> load(const std::filesystem::path&) {
  return LoadError{"not a vanilla cache file (old JSON format or wrong file); rebuild with cache-vanilla"};
}

}  // namespace qelvok::index::vanilla_cache
