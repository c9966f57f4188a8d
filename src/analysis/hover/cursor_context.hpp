#pragma once
// What hover reads at a position, taken from navigation's queries: in a script file the rules'
// view of the cursor (symbol, node, alias category, description, required scopes, the scopes in
// effect), in a rules file the type, enum or single alias referenced there.
#include <cstdint>
#include <optional>
#include <string_view>

#include "analysis/hover/hover_context.hpp"
#include "parser/tree.hpp"
#include "validation/entry.hpp"

namespace qelvok::analysis::hover {

// The context at (line 1-based, column in characters) of a parsed script; none when no rules
// apply there. `resolved_scope` also computes the scope the key at the cursor leads to.
std::optional<HoverContext> cursor_context(const parser::ParsedFile& tree, std::string_view path,
                                           const validation::ValidationInputs& inputs, std::uint32_t line,
                                           std::uint32_t column, bool resolved_scope = false);

// The rules-file reference holding `column` (characters of `line`).
std::optional<RulesFileSymbol> rules_file_symbol(std::string_view line, std::uint32_t column);

}  // namespace qelvok::analysis::hover
