#pragma once
// Stand-in for the navigation query that describes a script-file position for hover. It answers
// from the rules at the position alone: the symbol by the first rule whose value field resolves
// the token (for a key, its value's field too), the node under the cursor, the key's alias
// category, the first description and required-scope list among the position's rules, and the
// scope stack's names. It does not yet compute the scope the key resolves to (the resolved line
// never shows) and does not strip rules-link prefixes beyond what the value field does.
#include <cstdint>
#include <optional>
#include <string_view>

#include "analysis/hover/hover_context.hpp"
#include "parser/tree.hpp"
#include "validation/entry.hpp"

namespace qelvok::analysis::hover {

// The context at (line 1-based, column in characters) of a parsed script; none when no rules
// apply there.
std::optional<HoverContext> scope_context_standin(const parser::ParsedFile& tree, std::string_view path,
                                                  const validation::ValidationInputs& inputs, std::uint32_t line,
                                                  std::uint32_t column);

// Stand-in for the navigation query that finds the rules-file reference around a position: a
// name between '<' and '>' holding the column (a leading '!' skipped, cut at its first '.'), else
// a name in square brackets after "complex_enum", "enum" or "single_alias_right" holding the column.
// `column` counts characters of `line`. It does not yet read documents that are not open.
std::optional<RulesFileSymbol> rules_file_symbol_standin(std::string_view line, std::uint32_t column);

}  // namespace qelvok::analysis::hover
