/*
 * Turns the parse errors of one rules file into findings and, when a rule set is given, appends
 * what a reference check over that single file reports.
 */
#include "analysis/rules_document.hpp"

#include <span>

#include "rules/config_validation.hpp"
#include "rules/load.hpp"

namespace qelvok::analysis {

std::vector<rules::RulesDiagnostic> validate_rules_document(const parser::ParsedFile& tree,
                                                            const std::filesystem::path& path,
                                                            const rules::RuleSet* rules,
                                                            const string_table::StringTable& strings) {
  std::vector<rules::RulesDiagnostic> out;
  out.reserve(tree.errors.size());
  for (const parser::ParseError& error : tree.errors) out.push_back(rules::parse_error_diagnostic(path, error));
  if (rules != nullptr) {
    // The check takes a list of documents, so the one file goes in as a span of length one. The
    // document only points at `tree`, which must outlive the call.
    const rules::RulesDocument document{path, &tree};
    auto references = rules::validate_references(std::span(&document, 1), *rules, strings);
    out.insert(out.end(), std::make_move_iterator(references.begin()), std::make_move_iterator(references.end()));
  }
  return out;
}

}  // namespace qelvok::analysis
