#pragma once
// References between rules files: a type written as '<name>' and an enum, complex enum or single
// alias written as the keyword followed by '[name]'.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qelvok::analysis::navigation {

enum class RulesReferenceKind : std::uint8_t { Type = 0, Enum = 1, SingleAlias = 2 };

struct RulesReference {
  RulesReferenceKind kind = RulesReferenceKind::Type;
  std::string name;
  friend bool operator==(const RulesReference&, const RulesReference&) = default;
};

// The reference that holds `column` (characters) of a rules-file line. '<' ... '>' pairs decide
// first ('!' prefixes and a '.subtype' dropped; an empty name gives none and ends the search);
// then "complex_enum[", "enum[" and "single_alias_right[" not preceded by an identifier
// character, from the keyword's first character to its ']'.
std::optional<RulesReference> rules_reference_in_line(std::string_view line, std::uint32_t column);

}  // namespace qelvok::analysis::navigation
