#pragma once
// How findings become LSP diagnostics, and the filters applied while a document's list is built.
//
// Every diagnostic gets its range from `DocumentLines` (start converted to position units when
// the line exists; end at the trimmed end of the start line, at least one unit after the start),
// a string code with its documentation link, and tags by code (QZ121, QZ231, QZ239 unnecessary;
// QZ236 deprecated; compared on exactly five characters, "QZ" in either case). Lists are cut at
// 100 entries and followed by one information diagnostic "... {n} additional errors truncated".
//
// Order of filters while a list is assembled: script documents (open ones, open dependents
// validated again and the closed files of a workspace scan alike) get their parse errors cut at
// 100, findings (reference findings among them) cut once by `cap_findings`, conversion on the
// text's own lines, then `apply_inline_ignores` on the whole list; rules files and localisation
// documents go through `apply_inline_ignores`, then `cap_diagnostics`. Publishing applies ignored
// codes and the baseline (publish_diagnostics.hpp).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/script_validation.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/protocol/diagnostics.hpp"
#include "parser/tree.hpp"
#include "rules/findings.hpp"
#include "validation/diagnostic.hpp"
#include "validation/inline_ignore.hpp"

namespace qelvok::lsp::validate {

using DiagnosticList = std::vector<protocol::Diagnostic>;

inline constexpr std::size_t MAX_LISTED_DIAGNOSTICS = analysis::kMaxListedDiagnostics;
inline constexpr std::string_view kSource = "qelvok";
inline constexpr std::string_view kRulesSource = "qelvok-rules";

// "... {dropped} additional errors truncated".
using analysis::truncation_message;

// One diagnostic at (line 0-based, column in characters) with the LSP severity given (1..4),
// its source, optional code and message; no related information and no data.
protocol::Diagnostic make_diagnostic(std::uint32_t line, std::uint32_t column, const lines::DocumentLines& lines,
                                     std::uint32_t severity, std::string_view source,
                                     std::optional<std::string_view> code, std::string message);

// The parse errors as error diagnostics (source "qelvok", no code) at (line - 1, column): the
// first 100, then the truncation summary (information, at 0:0) when there were more.
DiagnosticList parse_error_diagnostics(const std::vector<parser::ParseError>& errors,
                                       const lines::DocumentLines& lines);

// Converts script findings on the lines of the text they were found in and appends them, in
// order: the one conversion of every script finding, whether its document is open or closed.
void append_findings(DiagnosticList& out, const validation::Diagnostics& findings, const lines::DocumentLines& lines);

// One rules-file finding: source "qelvok-rules", severity + 1, at (line - 1, column); a finding
// without a line (line 0) carries the data {"baselineLine": 0}. The rules reload passes lines
// without texts (an empty `DocumentLines`, "utf-16").
protocol::Diagnostic rules_file_diagnostic(const rules::RulesDiagnostic& finding, const lines::DocumentLines& lines);

// Leaves at most 100 diagnostics; a longer list keeps its first 100 and gets the truncation
// summary (information, source "qelvok", no code, at 0:0).
void cap_diagnostics(DiagnosticList& diagnostics, const lines::DocumentLines& lines);

// Cuts findings before conversion (the analysis layer's rule: over 100, the first "QZ277" is
// kept aside, the rest cut to 100 plus a summary finding, the "QZ277" finding last).
using analysis::cap_findings;

// Removes the diagnostics with a code that an inline ignore comment silences at their 1-based
// start line (start line + 1); diagnostics without a code stay. Keeps the order of the rest.
void apply_inline_ignores(DiagnosticList& diagnostics, const validation::inline_ignore::InlineIgnores& ignores);

// Whether a diagnostic's code is among the ignored codes (stored ASCII lower-cased): the code is
// lower-cased and compared byte for byte. No code gives false.
bool is_code_ignored(const std::optional<std::string>& code, const std::vector<std::string>& ignored);

}  // namespace qelvok::lsp::validate
