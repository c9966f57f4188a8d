#pragma once
// The places where the walk hands an entry to a deeper check that is not built yet. Each hook
// does nothing for now and reports nothing; when its check lands, the hook forwards to it (or
// the walk calls the check directly and the hook goes away).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/scope_engine/engine.hpp"
#include "parser/tree.hpp"
#include "rules/model.hpp"
#include "validation/diagnostic.hpp"

namespace qelvok::validation {
struct ValidationContext;
}

namespace qelvok::validation::hooks {

using Diagnostics = std::vector<ValidationDiagnostic>;

// An entry whose rule key is an alias of a category (triggers, effects, modifiers, ...): the
// alias rule lookup and the alias usage check. Not yet: the entry is accepted as it is.
void validate_alias_usage(ValidationContext& context, std::string_view category, std::string_view key,
                          const parser::Entry& entry, game::ScopeStack* scope, Diagnostics& out);

// A value naming an instance of a type. Not yet: references are not checked.
void check_reference(ValidationContext& context, const rules::TypeRef& type, const parser::Entry& entry,
                     Diagnostics& out);

// A value naming a scope target. Not yet: targets are not followed.
void check_scope_target(ValidationContext& context, std::span<const std::string> scopes, std::string_view value,
                        const parser::Entry& entry, game::ScopeStack& scope, Diagnostics& out);

// A scalar naming a localisation key. Not yet: keys and their texts are not checked.
void check_localisation(ValidationContext& context, std::string_view value, bool quoted, bool synced,
                        bool is_inline, game::ScopeStack* scope, const parser::Entry& entry, Diagnostics& out);

// A value naming a file. Not yet: files are not looked up.
void check_filepath(ValidationContext& context, const std::optional<std::string>& prefix,
                    const std::optional<std::string>& extension, std::string_view value, const parser::Entry& entry,
                    Diagnostics& out);

// A read of a variable that must have been set. Not yet: reads are not checked.
void check_variable_set(ValidationContext& context, std::string_view field_name, std::string_view value,
                        Position start, Position end, Diagnostics& out);

// A value that may be a number or a variable. Not yet: variable names are not checked.
void check_variable_value(ValidationContext& context, std::string_view value, const parser::Entry& entry,
                          Diagnostics& out);

// A value equal to its rule's default boolean. Not yet: redundant defaults are not reported.
void report_default_value(ValidationContext& context, bool default_value, const parser::Entry& entry,
                          std::string_view value, Diagnostics& out);

// A reference to a type instance, for the unused-definition report. Not yet: nothing is
// recorded (runs collect no usages so far).
void record_usage(ValidationContext& context, const rules::TypeRef& type, std::string_view name);

// An inline_script call in a block. Not yet: the call is skipped (it counts for no rule and is
// not expanded).
void expand_inline_script(ValidationContext& context, const parser::Entry& entry, Diagnostics& out);

// The game-specific checks that run after the walk of a file of a known game. Not yet:
// nothing is checked.
void run_game_checks(ValidationContext& context, Diagnostics& out);

}  // namespace qelvok::validation::hooks
