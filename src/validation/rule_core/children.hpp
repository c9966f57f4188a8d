#pragma once
// The children of one block checked against one rule list: every child matched to its
// candidate rules and validated, unexpected keys and values reported, and every keyed rule's
// number of occurrences compared with its cardinality.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "game/scope_engine/engine.hpp"
#include "parser/tree.hpp"
#include "rules/key_index.hpp"
#include "rules/model.hpp"
#include "validation/entry.hpp"

namespace qelvok::validation::rule_core {

// The counting of one keyed name of a rule list.
struct FieldCount {
  std::string_view name;  // as the first rule naming it writes it
  std::int32_t min = 1;
  std::int32_t max = 1;
  std::uint32_t count = 0;
  std::uint8_t severity = 1;
  bool strict_min = true;
};

struct CardinalityTable {
  boost::container::small_vector<FieldCount, 8> slots;
  // Folded hash of a name → slot numbers; filled only for lists of more than 8 rules.
  boost::unordered_flat_map<std::uint64_t, boost::container::small_vector<std::uint32_t, 2>> name_index;
  std::shared_ptr<const rules::RuleKeyIndex> key_index;  // lists of 9 or more rules
  bool has_leaf_value_rules = false;
  bool has_value_clause_rules = false;
};

struct ChildCounts {
  std::vector<std::uint64_t> leaf_value_counts;    // one per rule; empty without leaf value rules
  std::vector<std::uint64_t> value_clause_counts;  // one per rule; empty without value clause rules
};

ChildCounts count_and_validate_children(ValidationContext& context, std::span<const parser::ChildRef> children,
                                        const rules::RuleList& rules, CardinalityTable& table,
                                        game::ScopeStack* scope, Diagnostics& out);

namespace children {

// Validates the children and reports cardinality violations. Silent once the run stops.
void check_cardinality(ValidationContext& context, std::span<const parser::ChildRef> children,
                       const rules::RuleList& rules, game::ScopeStack* scope, std::uint32_t block_line,
                       std::uint16_t block_column, Diagnostics& out);

// QZ235: a modifier with the value zero.
void report_zero_modifier(const ValidationContext& context, const parser::Entry& entry, std::string_view key,
                          Diagnostics& out);

}  // namespace children

}  // namespace qelvok::validation::rule_core
