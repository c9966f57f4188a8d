/*
 * Builds protocol diagnostics from parse errors, script findings and rules findings, and trims the
 * resulting lists. The converters except the one for script findings go through one builder, which
 * works out range, link and tag from the document's line table. The filters work in place on a
 * finished list and keep the order of what remains; a cut list ends with a summary of how many
 * entries were dropped.
 */
#include "lsp/pipeline/diagnostic_conversion.hpp"

#include <algorithm>

#include <boost/url/parse.hpp>

#include "lsp/code_action/payload.hpp"
#include "lsp/loc/doc_links.hpp"

namespace qelvok::lsp::validate {

namespace {

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The tag a code carries: exactly five characters, "QZ" in either case, then the digits.
std::optional<protocol::DiagnosticTag> tag_of(std::string_view code) {
  // The length test comes first and makes the indexing and the `substr` valid. "qz236" gives
  // Deprecated, while "QZ2360" has six characters and gives no tag.
  if (code.size() != 5 || ascii_lower(code[0]) != 'q' || ascii_lower(code[1]) != 'z') return std::nullopt;
  const auto digits = code.substr(2);
  if (digits == "121" || digits == "231" || digits == "239") return protocol::DiagnosticTag::Unnecessary;
  if (digits == "236") return protocol::DiagnosticTag::Deprecated;
  return std::nullopt;
}

protocol::Diagnostic summary_diagnostic(std::size_t dropped, const lines::DocumentLines& lines) {
  return make_diagnostic(0, 0, lines, 3, kSource, std::nullopt, truncation_message(dropped));
}

}  // namespace

protocol::Diagnostic make_diagnostic(std::uint32_t line, std::uint32_t column, const lines::DocumentLines& lines,
                                     std::uint32_t severity, std::string_view source,
                                     std::optional<std::string_view> code, std::string message) {
  protocol::Diagnostic d;
  // The end is derived from the converted start, so this order matters.
  const auto start = lines.to_position_units(line, column);
  d.range.start = protocol::Position{line, start};
  d.range.end = lines::line_end_position(lines, line, start);
  d.severity = severity;
  if (code) {
    d.code = std::string(*code);
    auto href = error_codes::documentation_url(*code);
    // A link that does not parse as a URI is left out; the code itself is still sent.
    if (boost::urls::parse_uri(href)) d.code_description_href = std::move(href);
    if (auto tag = tag_of(*code)) d.tags.push_back(*tag);
  }
  d.source = std::string(source);
  d.message = std::move(message);
  return d;
}

DiagnosticList parse_error_diagnostics(const std::vector<parser::ParseError>& errors,
                                       const lines::DocumentLines& lines) {
  DiagnosticList out;
  // With 130 errors, 100 are converted and the summary reports 30; the extra reserved place is for
  // that summary.
  const auto listed = std::min(errors.size(), MAX_LISTED_DIAGNOSTICS);
  out.reserve(listed + 1);
  for (std::size_t i = 0; i < listed; ++i) {
    const auto& error = errors[i];
    // Parser lines count from 1. A line of 0 stays 0, because subtracting from it would wrap
    // around.
    out.push_back(make_diagnostic(error.line == 0 ? 0 : error.line - 1, error.column, lines, 1, kSource,
                                  std::nullopt, error.message));
  }
  if (errors.size() > MAX_LISTED_DIAGNOSTICS) {
    out.push_back(summary_diagnostic(errors.size() - MAX_LISTED_DIAGNOSTICS, lines));
  }
  return out;
}

void append_findings(DiagnosticList& out, const validation::Diagnostics& findings, const lines::DocumentLines& lines) {
  out.reserve(out.size() + findings.size());
  for (const auto& finding : findings) out.push_back(code_action::payload::to_lsp_diagnostic(finding, lines));
}

protocol::Diagnostic rules_file_diagnostic(const rules::RulesDiagnostic& finding, const lines::DocumentLines& lines) {
  auto d = make_diagnostic(finding.line == 0 ? 0 : finding.line - 1, finding.column, lines,
                           static_cast<std::uint32_t>(finding.severity) + 1, kRulesSource, finding.code,
                           finding.message);
  if (finding.line == 0) d.data = boost::json::value(boost::json::object{{"baselineLine", 0}});
  return d;
}

void cap_diagnostics(DiagnosticList& diagnostics, const lines::DocumentLines& lines) {
  if (diagnostics.size() <= MAX_LISTED_DIAGNOSTICS) return;
  // Taken before the resize, which would otherwise lose the count.
  const auto dropped = diagnostics.size() - MAX_LISTED_DIAGNOSTICS;
  diagnostics.resize(MAX_LISTED_DIAGNOSTICS);
  diagnostics.push_back(summary_diagnostic(dropped, lines));
}

void apply_inline_ignores(DiagnosticList& diagnostics, const validation::inline_ignore::InlineIgnores& ignores) {
  if (ignores.empty()) return;
  std::erase_if(diagnostics, [&](const protocol::Diagnostic& d) {
    if (!d.code) return false;
    // The largest line number is kept as it is, since adding 1 would wrap it to 0.
    const auto line = d.range.start.line == UINT32_MAX ? UINT32_MAX : d.range.start.line + 1;
    return validation::inline_ignore::is_ignored(ignores, line, *d.code);
  });
}

bool is_code_ignored(const std::optional<std::string>& code, const std::vector<std::string>& ignored) {
  if (!code || ignored.empty()) return false;
  // Only the code is lower-cased here; an entry of `ignored` containing capitals would not match.
  std::string lowered(*code);
  for (auto& c : lowered) c = ascii_lower(c);
  return std::find(ignored.begin(), ignored.end(), lowered) != ignored.end();
}

}  // namespace qelvok::lsp::validate
