#pragma once
// What a token written in a script refers to, according to the rules field it matched. Semantic
// tokens, rename and navigation turn these kinds into their own token types, edits and lookups.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qelvok::rules {
struct Field;
struct Rule;
struct RuleSet;
}  // namespace qelvok::rules

namespace qelvok::analysis::navigation {

struct ReferenceTarget {
  enum class Kind : std::uint8_t {
    TypeReference = 0,    // first: type name, second: instance name
    LocalisationKey = 1,  // first: the key
    EnumValue = 2,        // first: enum name, second: the value
    FilePath = 3,         // first: the path as written
    Scope = 4,            // first: the token
    Variable = 5,         // first: the token, second: the variable field's name
    Nothing = 6,
  };
  Kind kind = Kind::Nothing;
  std::optional<std::string> first;
  std::optional<std::string> second;

  friend bool operator==(const ReferenceTarget&, const ReferenceTarget&) = default;
};

// The target of `token`, which matched `rule` (the value field of a leaf or leaf-value rule;
// any other rule refers to nothing). A scope token that starts with a link prefix whose link
// reads its data from a type ("<type>") refers to that type's instance after the prefix.
ReferenceTarget reference_target(const rules::Rule& rule, std::string_view token, const rules::RuleSet& rules);

// The target of `token` for a type field (with its prefix and suffix taken off) or an enum field.
ReferenceTarget field_reference_target(const rules::Field& field, std::string_view token);

// The kind `reference_target` gives, without copying the texts: for walks that only classify.
ReferenceTarget::Kind reference_kind(const rules::Rule& rule, std::string_view token, const rules::RuleSet& rules);

}  // namespace qelvok::analysis::navigation
