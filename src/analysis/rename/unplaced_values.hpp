#pragma once
// Values a rename cannot place: a value that spells an entity's name (ASCII case ignored) where
// the rules cannot tell whether it names the entity. Such a value stands in a block the rules do
// not describe (or one they read as ignored), and either its key is one the rules type to the
// entity's type somewhere (`name` in `add_country_modifier = { name = <event_modifier> }`) or it
// stands bare in a block, as in a list of names. Renaming it or leaving it could both break the
// mod, so a rename that meets one is refused. A key the rules never type so (`title = X`) holds
// no such value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "info/references.hpp"
#include "parser/tree.hpp"
#include "support/text_map.hpp"
#include "validation/rules_at_pos.hpp"

namespace qelvok::analysis::rename {

// A value of a file that spells the name.
struct UnplacedValue {
  parser::Position name;  // the name's first character (inside the quotes of a quoted value)
  parser::Position ask;   // where the rules are asked about it: the value's first character
  std::string key;        // its statement's key, one pair of quotes removed; empty for a bare value
  friend bool operator==(const UnplacedValue&, const UnplacedValue&) = default;
};

// The keys (ASCII-lower-cased) whose values the rules type to `type` (its name before any '.')
// in some place: a field `key = <type>`, under a type's rules, an alias or anywhere else the key
// type index files it. List keys (`events = { <event> }`) are left out: their values stand bare.
support::TextSet keys_typed_to(const info::KeyTypeIndex& index, std::string_view type);

// The values of `file` (parsed from `text`) inside some block that spell `name` (ASCII case
// ignored, one pair of quotes removed): those of statements keyed by one of `typed_keys`
// (ASCII-lower-cased) and the bare ones, in document order.
std::vector<UnplacedValue> name_values(const parser::ParsedFile& file, std::string_view text, std::string_view name,
                                       const support::TextSet& typed_keys);

// Whether the rules at a value (`at`, asked at `UnplacedValue::ask`) leave its place undescribed:
// nothing is known there, the rules could not follow the blocks down to it, its block holds no
// rule, or every rule of its key reads it as ignored.
bool undescribed_place(const std::optional<validation::RulesAtPos>& at);

}  // namespace qelvok::analysis::rename
