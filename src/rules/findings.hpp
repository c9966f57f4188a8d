#pragma once
// Findings about the rules files themselves (codes QZ600 to QZ605).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "rules/model.hpp"

namespace qelvok::rules {

// The codes of rules findings.
inline constexpr std::string_view kCodeReadError = "QZ600";        // listing, read, byte budget
inline constexpr std::string_view kCodeUndefinedRef = "QZ601";     // undefined type/enum/single alias
inline constexpr std::string_view kCodeUnexpanded = "QZ602";       // single alias left unexpanded
inline constexpr std::string_view kCodeDirective = "QZ603";        // malformed severity/cardinality
inline constexpr std::string_view kCodeParseError = "QZ604";       // parser error in a rules file
inline constexpr std::string_view kCodeMalformedAlias = "QZ605";   // malformed alias key

// One finding about the rules files.
struct RulesDiagnostic {
  std::filesystem::path path;  // the file (the directory for listing errors)
  std::string message;
  std::string_view code;       // always one of the static codes above
  std::uint32_t line = 1;      // 1-based; 1 for a finding about a whole file
  std::uint16_t column = 0;    // 0 for a finding about a whole file
  RuleSeverity severity = RuleSeverity::Error;

  bool operator==(const RulesDiagnostic&) const = default;
};

// A finding with the severity its code carries: Warning for QZ603, Error for every other code.
RulesDiagnostic make_rules_diagnostic(std::filesystem::path path, std::string message,
                                      std::string_view code, std::uint32_t line = 1,
                                      std::uint16_t column = 0);

// The one-line text of a finding: "{path}:{line}:{column}: {code}: {message}".
std::string finding_line(const RulesDiagnostic& finding);

}  // namespace qelvok::rules
