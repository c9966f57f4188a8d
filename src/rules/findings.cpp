/*
 * Builds findings about rules files, deriving the severity from the code so that callers cannot
 * set the two at odds, and formats them as single lines.
 */
#include "rules/findings.hpp"

namespace qelvok::rules {

RulesDiagnostic make_rules_diagnostic(std::filesystem::path path, std::string message,
                                      std::string_view code, std::uint32_t line,
                                      std::uint16_t column) {
  RulesDiagnostic d;
  d.path = std::move(path);
  d.message = std::move(message);
  // Stores a view, so the code's characters must outlive the finding, as the static constants do.
  d.code = code;
  d.line = line;
  d.column = column;
  d.severity = code == kCodeDirective ? RuleSeverity::Warning : RuleSeverity::Error;
  return d;
}

std::string finding_line(const RulesDiagnostic& finding) {
  std::string out = finding.path.string();
  out += ':';
  out += std::to_string(finding.line);
  out += ':';
  out += std::to_string(finding.column);
  out += ": ";
  out += finding.code;
  out += ": ";
  out += finding.message;
  return out;
}

}  // namespace qelvok::rules
