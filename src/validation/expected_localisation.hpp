#pragma once
// The localisation keys the rules expect to exist: the key patterns of the rules and the
// templated localisation entries of the types, expanded over the instances the type index knows.
#include <span>
#include <string>

#include "index/type_index.hpp"
#include "rules/rule_set.hpp"
#include "validation/entry.hpp"

namespace qelvok::validation::loc_field {

// Every expected key, lower-cased with full Unicode lower-casing. The rule set does not carry
// its localisation key patterns yet, so the caller passes them (a pattern may name a type
// between '<' and '>').
NameSet expected_loc_keys(const rules::RuleSet& rules, const index::type_index::TypeIndex& index,
                          std::span<const std::string> key_patterns = {});

}  // namespace qelvok::validation::loc_field
