#pragma once
// Validation of an open rules file (".qzt"): its parse errors as "QZ604" findings, then, with a
// loaded rule set, its references to types, enums and single aliases the rule set does not
// define ("QZ601").
#include <filesystem>
#include <vector>

#include "parser/tree.hpp"
#include "rules/findings.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::analysis {

std::vector<rules::RulesDiagnostic> validate_rules_document(const parser::ParsedFile& tree,
                                                            const std::filesystem::path& path,
                                                            const rules::RuleSet* rules,
                                                            const string_table::StringTable& strings);

}  // namespace qelvok::analysis
