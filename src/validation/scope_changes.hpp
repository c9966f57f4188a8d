#pragma once
// Where the scope moves in a range of lines: every type instance and block entry whose rules
// move the current scope, with the scope before and inside it. Inlay hints show these. The walk
// follows validation's road (file type, merged subtype rules, candidate rules of each key,
// aliases, value clauses, math-expression blocks) and reports nothing.
#include <cstdint>
#include <string_view>
#include <vector>

#include "game/scope_registry.hpp"
#include "parser/tree.hpp"
#include "validation/entry.hpp"

namespace qelvok::validation {

// One transition: the range of the entry or entity (its end is the closing brace of its block)
// and the current scope before it and inside it.
struct ScopeChange {
  std::uint32_t start_line = 0;
  std::uint16_t start_column = 0;
  std::uint32_t end_line = 0;
  std::uint16_t end_column = 0;
  game::ScopeId scope_before = 0;
  game::ScopeId scope_after = 0;
  friend bool operator==(const ScopeChange&, const ScopeChange&) = default;
};

// The largest number of changes one inlay-hint request asks for.
inline constexpr std::size_t kMaxScopeChanges = 200;

namespace position {

// The scope changes of the entries and entities that start within [first_line, last_line]
// (1-based, both included), in document order (an entity's own change before those inside it),
// at most `max_count`. Empty when the rules declare no scopes or no scope registry is given.
std::vector<ScopeChange> scope_changes_in_range(const parser::ParsedFile& file, std::string_view path,
                                                const ValidationInputs& inputs, std::uint32_t first_line,
                                                std::uint32_t last_line, std::size_t max_count);

}  // namespace position
}  // namespace qelvok::validation
