/*
 * Copies each key and its set's texts into owned strings and drops the counts, so a value added
 * several times appears once and the result no longer depends on the index.
 */
#include "index/type_index_pairs.hpp"

namespace qelvok::index::type_index {

std::vector<std::pair<std::string, std::vector<std::string>>> text_set_pairs(const ShardedTable<SharedTextMap<CountedSet>>& map) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  out.reserve(map.size());
  for (const auto& [key, set] : map) {
    std::vector<std::string> elements;
    elements.reserve(set.size());
    for (const auto& [element, count] : set.counts) elements.emplace_back(element.view());
    out.emplace_back(std::string(key.view()), std::move(elements));
  }
  return out;
}

}  // namespace qelvok::index::type_index
