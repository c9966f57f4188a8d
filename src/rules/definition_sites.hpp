#pragma once
// Where rules files define the names other rules refer to: types ("type[name]"), enums and
// complex enums ("enum[name]", "complex_enum[name]") and single aliases ("single_alias[name]").
//
// Stand-in: rules loading does not record these sites yet, so they are found by scanning a rules
// file's text line by line for the definition keys (outside comments); nothing else of the
// rule model is consulted.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelvok::rules {

struct NamedDefinition {
  std::string name;
  std::string file;         // the rules file's path
  std::uint32_t line = 0;   // 1-based
  std::uint16_t column = 0; // characters, where the name starts
  std::uint8_t kind = 0;    // 0 type, 1 enum or complex enum, 2 single alias
  friend bool operator==(const NamedDefinition&, const NamedDefinition&) = default;
};

// The definition sites of one rules file's text, in text order.
std::vector<NamedDefinition> scan_definition_sites(std::string_view text, std::string_view file);

}  // namespace qelvok::rules
