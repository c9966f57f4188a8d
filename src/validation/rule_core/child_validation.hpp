#pragma once
// One entry against its candidate rules: each candidate is tried in turn, the first that finds
// nothing ends the search silently, otherwise the candidate with the fewest findings is
// reported (or the error_if_only_match text of a rule that fitted on its own).
#include <string_view>

#include "game/scope_engine/engine.hpp"
#include "parser/tree.hpp"
#include "validation/entry.hpp"
#include "validation/rule_core/rule_matching.hpp"

namespace qelvok::validation::rule_core::children {

void validate_child(ValidationContext& context, const matching::RuleMatches& candidates, const parser::Entry& entry,
                    std::string_view key, game::ScopeStack* scope, Diagnostics& out);

}  // namespace qelvok::validation::rule_core::children
