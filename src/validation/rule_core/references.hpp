#pragma once
// The checks of values that name something that must exist elsewhere: type instances, scope
// targets, files and variables, plus the report of a boolean value that only repeats its rule's
// default. Leaf validation hands each value here by the kind of its rule's right field.
//
// Every check ends silently when what it needs is missing (no type index, an index not ready,
// an empty variable set, no scope registry, a dynamic or parameterised value); none fails or
// stops the run. Findings are appended to the caller's list.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "game/scope_engine/engine.hpp"
#include "parser/tree.hpp"
#include "rules/model.hpp"
#include "rules/rule_set.hpp"
#include "validation/diagnostic.hpp"
#include "validation/entry.hpp"

namespace qelvok::validation::rule_core {

namespace leaf {

// A value naming an instance of a type: QZ500, or QZ222 for an unknown event id. Records the
// usage of the name for the unused-definition report.
void check_reference(ValidationContext& context, const rules::TypeRef& reference, const parser::Entry& entry,
                     std::string_view text, Diagnostics& out);

// A value naming a scope target under a field that accepts the listed scopes: QZ243 (the
// target leads to another scope), QZ244 (no target), QZ245 (a link used from a scope it does
// not accept). The stack is restored before returning.
void check_scope_target(ValidationContext& context, const parser::Entry& entry, game::ScopeStack& stack,
                        std::span<const std::string> names, std::string_view text, Diagnostics& out);

// A value naming a file of the workspace or the base game: QZ113, with a related note naming
// the stored spelling when the file is known only in another letter case. The caller runs it
// only when the index knows some files.
void check_filepath(ValidationContext& context, const index::type_index::TypeIndex& index,
                    const rules::SharedOptional<std::string>& prefix, const rules::SharedOptional<std::string>& extension,
                    const parser::Entry& entry, std::string_view text, Diagnostics& out);

// A value that is a number or a variable: QZ271 (a fraction where an integer is expected),
// QZ270 (more than 3 decimal places in a 32-bit field), QZ246 (a variable never set).
void check_variable_value(ValidationContext& context, const parser::Entry& entry, bool is_int, bool is_32bit,
                          const game::ScopeStack* stack, std::string_view text, Diagnostics& out);

// A read of a variable under a `value[variable]` field (or a bare value of one): QZ246 at the
// given range.
void check_variable_set(ValidationContext& context, std::string_view field_name, std::string_view text,
                        Position start, Position end, Diagnostics& out);

// Whether the rules know the variable: its name before the first "@".
bool is_known_variable_base(const rules::RuleSet& rules, std::string_view name);

}  // namespace leaf

namespace children {

// QZ282 for a boolean value equal to its rule's default, with a fix that deletes the entry.
void report_default_value(ValidationContext& context, bool default_value, const parser::Entry& entry,
                          std::string_view value_text, Diagnostics& out);

}  // namespace children

}  // namespace qelvok::validation::rule_core
