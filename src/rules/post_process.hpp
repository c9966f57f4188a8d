#pragma once
// Post-processing of the merged rules, before the indexes are built. Four passes, in order:
// value-scope markers become value-scope fields; single aliases are copied into every place
// that refers to them (cycle detection, a chain limit of 10 levels, a budget of 1,000,000 rule
// nodes); colour and country-tag markers become the rules they stand for; ignore markers become
// blocks keyed by an ignore field.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rules/aliases.hpp"
#include "rules/rule_set.hpp"

namespace qelvok::rules {

// At most this many rule nodes are copied in by single-alias expansion in one call.
inline constexpr std::uint64_t kSingleAliasNodeBudget = 1000000;

// Rewrites the rule set in place; returns the (single-alias name, message) pairs of the
// references left unexpanded, sorted by name, then message.
std::vector<std::pair<std::string, std::string>> post_process(RuleSet& rules);

// Node count of an entry: 1 plus the node counts of the entries of its child list (a shared
// list counts at every place). Saturates at the largest 64-bit value.
std::uint64_t node_count(const RuleEntry& entry);

// The names of the single aliases an entry refers to, itself first, then depth first below it,
// once per occurrence.
std::vector<std::string> referenced_single_aliases(const RuleEntry& entry);

}  // namespace qelvok::rules
