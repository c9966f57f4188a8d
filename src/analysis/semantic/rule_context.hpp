#pragma once
// The rule context of rules-guided document walks: the rules of the clause that holds a list of
// children, the child rules of matched node rules, and the rules inside value clauses.
//
// Only these helpers of the semantic-token walk are here so far; the token walk itself is not
// built in this folder yet.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "parser/tree.hpp"
#include "rules/model.hpp"
#include "validation/entry.hpp"
#include "validation/file_type.hpp"

namespace qelvok::analysis::semantic {

// The rule lists of every NodeRule among the references, in order; a SubtypeRule among them is
// replaced by all the rules it holds (one level deep, without testing whether it applies).
std::vector<const rules::RuleEntry*> child_rules(std::span<const rules::RuleEntry* const> references);

// Copies of the rules inside every ValueClauseRule of the list, in order.
std::vector<rules::RuleEntry> value_clause_rules(std::span<const rules::RuleEntry> rules);

// The rules of the clause that holds the children, asked at the start of their first entry (else
// their first bare value); none without such a child or when no rules apply there.
std::optional<rules::RuleList> rules_at_first_child(const parser::ParsedFile& file,
                                                    const validation::ValidationInputs& inputs,
                                                    validation::resolve::ResolvedFile& resolved,
                                                    std::span<const parser::ChildRef> children);

// The same after resolving the path.
std::optional<rules::RuleList> resolve_rules_at_first_child(const parser::ParsedFile& file,
                                                            const validation::ValidationInputs& inputs,
                                                            std::string_view path,
                                                            std::span<const parser::ChildRef> children);

}  // namespace qelvok::analysis::semantic
