#pragma once
// The dynamic-value maps of an index as plain lists, for the base-game payload.
#include <string>
#include <utility>
#include <vector>

#include "index/type_index.hpp"

namespace qelvok::index::type_index {

// Each key of the map with a copy of its set's elements, in the set's iteration order; an empty
// map gives an empty list.
std::vector<std::pair<std::string, std::vector<std::string>>> text_set_pairs(const ShardedTable<SharedTextMap<CountedSet>>& map);

}  // namespace qelvok::index::type_index
