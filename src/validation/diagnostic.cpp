/*
 * Puts together parts of findings and turns the two switch variables into check settings. Reading
 * the environment is kept apart from judging the values, so the rule itself works on plain texts.
 */
#include "validation/diagnostic.hpp"

#include <cstdlib>

#include "support/text_decode.hpp"
#include "support/environment.hpp"

namespace qelvok::validation {

namespace {

// Switched off by a present value that is valid UTF-8.
bool stays_on(std::optional<std::string_view> value) { return !value || !support::is_valid_utf8(*value); }


}  // namespace

ValidationDiagnostic with_related(ValidationDiagnostic diagnostic, std::string message, Position start,
                                  Position end) {
  // The diagnostic is this function's own copy, so the caller's object changes only if it was
  // moved in.
  diagnostic.related.push_back(RelatedNote{std::move(message), start, end});
  return diagnostic;
}

QuickFix replace_fix(std::string title, std::string replacement, Position start, Position end) {
  // The suggestion and cursor_only flags keep their false defaults, so a fix built here counts as
  // certain and a fix-all may apply it.
  QuickFix fix;
  fix.title = std::move(title);
  fix.edits.push_back(QuickFixEdit{std::move(replacement), start.line, start.column, end.line, end.column});
  return fix;
}

CheckSwitches check_switches_from_values(std::optional<std::string_view> no_scope_checks,
                                         std::optional<std::string_view> no_var_checks) {
  return CheckSwitches{stays_on(no_scope_checks), stays_on(no_var_checks)};
}

CheckSwitches check_switches_from_env() {
  return check_switches_from_values(support::env_text(kNoScopeChecksVariable), support::env_text(kNoVarChecksVariable));
}

}  // namespace qelvok::validation
