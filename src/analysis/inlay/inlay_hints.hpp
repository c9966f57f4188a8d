#pragma once
// Inlay hints of a game-script document: the localised title after a value that names an
// instance, and "→ scope" where a key moves the scope (at the start of its value). Both kinds are
// limited to the requested range (start included, end excluded), merged in position order (titles
// first at equal positions) and capped at 200.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/scope_registry.hpp"
#include "parser/tree.hpp"
#include "string_table/string_table.hpp"
#include "validation/scope_changes.hpp"

namespace qelvok::analysis::inlay {

inline constexpr std::size_t kMaxHints = 200;

// An LSP position: 0-based line, character in the negotiated position units.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  friend bool operator==(const Position&, const Position&) = default;
  friend auto operator<=>(const Position&, const Position&) = default;
};

struct Range {
  Position start;
  Position end;
};

struct Hint {
  Position position;
  std::string label;
  friend bool operator==(const Hint&, const Hint&) = default;
};

// The title hint of a leaf value: its exact text, its node's 0-based line and character column,
// and whether the node is a bare value (an entry's value otherwise).
using TitleFn = std::function<std::optional<Hint>(std::string_view text, std::uint32_t line, std::uint32_t column,
                                                  bool bare_value)>;

// Appends the title hints of the leaf values on the range's lines (descending only into blocks
// whose lines overlap it), keeping those placed inside the range; stops at 200 hints.
void collect_hints(std::span<const parser::ChildRef> children, const parser::ParsedFile& tree,
                   const string_table::StringTable& strings, const Range& range, const TitleFn& title,
                   std::vector<Hint>& out);

// The hint of one scope change, placed at the first character after the key's unquoted '='
// (white space skipped) or at the key when its line has none; none when the scope does not change
// to a scope the registry declares, or the place lies outside the range. `lines` are the
// document's lines without their line ends.
std::optional<Hint> scope_hint(const validation::ScopeChange& change, const game::ScopeRegistry& registry,
                               std::span<const std::string_view> lines, std::string_view encoding, const Range& range);
std::vector<Hint> scope_hints(std::span<const validation::ScopeChange> changes, const game::ScopeRegistry& registry,
                              std::span<const std::string_view> lines, std::string_view encoding, const Range& range);

// Title hints, then scope hints, stably ordered by position and cut to 200.
std::vector<Hint> merge_hints(std::vector<Hint> titles, std::vector<Hint> scopes);

}  // namespace qelvok::analysis::inlay
