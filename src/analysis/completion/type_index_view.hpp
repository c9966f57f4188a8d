#pragma once
// The few type-index reads completion makes: the instances of a type, the complex-enum values
// collected under an enum's name and the dynamic values of a value set.
#include <string_view>

#include "index/type_index.hpp"

namespace qelvok::analysis::completion {

// The instances of a type key in index order; null when the type has none.
inline const index::type_index::InstanceList* instances_of(const index::type_index::TypeIndex& index,
                                                           std::string_view type_key) {
  auto it = index.instances.find(type_key);
  return it == index.instances.end() ? nullptr : &it->second;
}

// The values collected under a name in a dynamic-value map (complex enums, value sets); null
// when there are none.
inline const index::type_index::CountedSet* dynamic_values_of(const index::type_index::DynamicValueMap& map,
                                                              std::string_view name) {
  auto it = map.values.find(name);
  return it == map.values.end() ? nullptr : &it->second;
}

inline bool complex_enum_has(const index::type_index::TypeIndex& index, std::string_view name,
                             std::string_view value) {
  const auto* set = dynamic_values_of(index.dynamic_values, name);
  return set != nullptr && set->contains(value);
}

}  // namespace qelvok::analysis::completion
