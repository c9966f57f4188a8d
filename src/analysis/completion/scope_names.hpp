#pragma once
// Scope names for completion, and the items and cursor context of localisation files.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/completion/items.hpp"
#include "game/scope_registry.hpp"
#include "support/text_map.hpp"

namespace qelvok::analysis::completion::scope_names {

// Where the cursor stands in a line of a localisation file.
enum class LocCursorContext : std::uint8_t {
  Plain = 0,
  Bracket = 1,  // inside an unclosed '['
  Dollar = 2,   // inside a '$' reference: an odd number of '$' before the cursor on its line
};

LocCursorContext loc_context_at(std::string_view text, std::uint32_t line, std::uint32_t character,
                                std::string_view encoding);

// The range of the word before the cursor: letters, digits, '_', and '.' outside brackets.
EditRange loc_word_range(std::string_view text, std::uint32_t line, std::uint32_t character,
                         LocCursorContext context, std::string_view encoding);

// The four scope keywords ("THIS", "ROOT", "PREV", "FROM" upper-case for hoi4 and eu4), then the
// registry's scope and link names sorted, consecutive duplicates removed.
std::vector<std::string> scope_names(std::string_view game, const game::ScopeRegistry* registry);

// Inside brackets the scope names; elsewhere the localisation keys.
Items localisation_items(const support::TextSet& loc_candidates, std::string_view game,
                         const game::ScopeRegistry* registry, LocCursorContext context);

}  // namespace qelvok::analysis::completion::scope_names
