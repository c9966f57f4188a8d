/*
 * Gives every hook an empty body, so a call returns at once, appends nothing to the diagnostics
 * and leaves the context and scope stack as they were. The parameters are unnamed because no body
 * reads them. No state is kept between calls, so their order has no effect.
 */
#include "validation/hooks.hpp"

namespace qelvok::validation::hooks {

void validate_alias_usage(ValidationContext&, std::string_view, std::string_view, const parser::Entry&,
                          game::ScopeStack*, Diagnostics&) {}

void check_reference(ValidationContext&, const rules::TypeRef&, const parser::Entry&, Diagnostics&) {}

// The scope stack is a reference here, so a caller must have one, while the hooks that take it as
// a pointer also accept null.
void check_scope_target(ValidationContext&, std::span<const std::string>, std::string_view, const parser::Entry&,
                        game::ScopeStack&, Diagnostics&) {}

void check_localisation(ValidationContext&, std::string_view, bool, bool, bool, game::ScopeStack*,
                        const parser::Entry&, Diagnostics&) {}

void check_filepath(ValidationContext&, const std::optional<std::string>&, const std::optional<std::string>&,
                    std::string_view, const parser::Entry&, Diagnostics&) {}

void check_variable_set(ValidationContext&, std::string_view, std::string_view, Position, Position, Diagnostics&) {}

void check_variable_value(ValidationContext&, std::string_view, const parser::Entry&, Diagnostics&) {}

void report_default_value(ValidationContext&, bool, const parser::Entry&, std::string_view, Diagnostics&) {}

void record_usage(ValidationContext&, const rules::TypeRef&, std::string_view) {}

void expand_inline_script(ValidationContext&, const parser::Entry&, Diagnostics&) {}

void run_game_checks(ValidationContext&, Diagnostics&) {}

}  // namespace qelvok::validation::hooks
