#pragma once
// Variable names of the workspace (counted per add) and of the base game (replaced whole). Every
// written form of a variable is reduced to one key by `normalize_variable_name`.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "index/cow_table.hpp"
#include "index/shared_text.hpp"

namespace qelvok::index::type_index {

// A text hasher keyed randomly per instance (each new variable map gets fresh keys).
struct RandomTextHash {
  using is_transparent = void;
  RandomTextHash();
  std::size_t operator()(std::string_view text) const noexcept;
  std::uint64_t seed;
};

struct VariableSet {
  // Normalised name → number of adds not yet matched by a remove; never 0.
  ShardedTable<boost::unordered_flat_map<std::string, std::uint64_t, RandomTextHash, TextEqual>> workspace_variables;
  // Normalised names of the base game.
  ShardedTable<TextSet> base_variables;
};

// Trims white space and quotes, cuts at '@', keeps the part after the last '.', cuts at '^' or
// '?', trims again and lower-cases ASCII letters. The result replaces the buffer's content.
void normalize_variable_name(std::string_view name, std::string& out);
void add_variable(VariableSet& set, std::string_view name);
void remove_variable(VariableSet& set, std::string_view name);
void replace_base_variables(VariableSet& set, const std::vector<std::string>& names);
// Allocates nothing in steady state (a per-thread scratch buffer holds the key).
bool has_variable(const VariableSet& set, std::string_view name);
// Distinct known names.
std::size_t variable_count(const VariableSet& set);

}  // namespace qelvok::index::type_index
