#pragma once
// Findings of validation and the two switches that silence classes of checks.
//
// Every check appends finished `ValidationDiagnostic`s to the output list of its run, in the
// order in which it finds them; nothing is sorted, merged or removed at this level. Lines are
// 1-based, columns count characters of the line from 0 (saturating at 65535).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "parser/tree.hpp"
#include "rules/model.hpp"
#include "support/message_catalogue.hpp"
#include "support/ui_texts.hpp"

namespace qelvok::validation {

// Messages and quick-fix titles come from the shared catalogues, in the process-wide UI locale.
namespace i18n = support::i18n;
namespace error_codes = support::error_codes;
using support::error_codes::CodeRecord;

using Position = parser::Position;

enum class Severity : std::uint8_t { Error = 0, Warning = 1, Information = 2, Hint = 3 };

// A rule's severity option as one byte: 0..3 as `Severity`, 255 when the rule sets none.
inline constexpr std::uint8_t kSeverityUnset = 255;
constexpr std::uint8_t severity_byte(const std::optional<rules::RuleSeverity>& severity) noexcept {
  return severity ? static_cast<std::uint8_t>(*severity) : kSeverityUnset;
}
// The rule's severity when it sets one, else the check's default.
constexpr Severity severity_or(const std::optional<rules::RuleSeverity>& severity, Severity fallback) noexcept {
  return severity ? static_cast<Severity>(*severity) : fallback;
}

// A further location in the same file.
struct RelatedNote {
  std::string message;
  Position start;
  Position end;
  friend bool operator==(const RelatedNote&, const RelatedNote&) = default;
};

struct QuickFixEdit {
  std::string replacement;
  std::uint32_t start_line = 0;
  std::uint16_t start_col = 0;
  std::uint32_t end_line = 0;
  std::uint16_t end_col = 0;
  friend bool operator==(const QuickFixEdit&, const QuickFixEdit&) = default;
};

struct QuickFix {
  std::string title;
  std::optional<std::string> create_key;  // a localisation key the fix asks to create
  boost::container::small_vector<QuickFixEdit, 1> edits;  // applied together
  // A guess ("Did you mean"): offered as a quick fix of its own finding, never applied by a
  // fix-all, which applies only fixes whose outcome is certain.
  bool suggestion = false;
  // Offered only as the quick fix of its own finding, where the modder sees what it removes:
  // its edits would take the text of other findings with them (see analysis/code_action/unattended).
  bool cursor_only = false;
  friend bool operator==(const QuickFix&, const QuickFix&) = default;
};

struct ValidationDiagnostic {
  std::string message;  // already in the UI locale
  std::vector<RelatedNote> related;
  std::optional<QuickFix> fix;
  std::shared_ptr<const std::string> file;  // one text shared by every diagnostic of a run
  std::optional<std::string_view> code;     // a static "QZ" code
  std::optional<Position> end;              // absent: to the end of the start line
  Position start;
  Severity severity = Severity::Error;
  friend bool operator==(const ValidationDiagnostic& a, const ValidationDiagnostic& b) {
    const bool same_file = a.file == b.file || (a.file && b.file && *a.file == *b.file);
    return a.message == b.message && a.related == b.related && a.fix == b.fix && same_file &&
           a.code == b.code && a.end == b.end && a.start == b.start && a.severity == b.severity;
  }
};

// The diagnostic with one more related note at its end.
ValidationDiagnostic with_related(ValidationDiagnostic diagnostic, std::string message, Position start,
                                  Position end);

// A fix that replaces one range by `replacement`, without localisation key.
QuickFix replace_fix(std::string title, std::string replacement, Position start, Position end);

// Scope checks on, variable checks on.
struct CheckSwitches {
  bool scope_checks_on = true;
  bool variable_checks_on = true;
  friend bool operator==(const CheckSwitches&, const CheckSwitches&) = default;
};

inline constexpr const char* kNoScopeChecksVariable = "QELVOK_NO_SCOPE_CHECKS";
inline constexpr const char* kNoVarChecksVariable = "QELVOK_NO_VAR_CHECKS";

// The switches from the two variables' values (none: unset). Any value that is valid UTF-8,
// the empty one and "0" included, switches its checks off; an unset variable or one whose
// value is not valid UTF-8 leaves them on.
CheckSwitches check_switches_from_values(std::optional<std::string_view> no_scope_checks,
                                         std::optional<std::string_view> no_var_checks);

// The same, read from the environment; called once when the server state is built.
CheckSwitches check_switches_from_env();

}  // namespace qelvok::validation
