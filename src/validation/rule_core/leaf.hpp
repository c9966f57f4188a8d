#pragma once
// Validation of an entry against a leaf rule: whether its value fits the rule's right field,
// the dedicated checks of reference-like fields, and the "wrong value" finding with its enum
// suggestion.
#include <vector>

#include "game/scope_engine/engine.hpp"
#include "parser/tree.hpp"
#include "rules/model.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"
#include "validation/diagnostic.hpp"
#include "validation/entry.hpp"

namespace qelvok::validation::rule_core {

void validate_leaf(ValidationContext& context, const parser::Entry& entry, const rules::RuleEntry& rule,
                   game::ScopeStack* scope, Diagnostics& out);

namespace leaf {
// Whether the value fits the field; judges the shape only, reports nothing.
bool value_matches_field(const rules::Field& field, const parser::Value& value,
                         const string_table::StringTable& table, const rules::RuleSet& rules);

// Appends one QZ240 finding for a value that does not fit the field.
void check_field_value(ValidationContext& context, const parser::Entry& entry, const rules::Field& field,
                       Diagnostics& out);
}  // namespace leaf

}  // namespace qelvok::validation::rule_core
