#pragma once
// The resolve key an item keeps in its data ("type:{}", "enum:{}", "alias:{}:{}") and what an
// item resolves to: a detail naming its type or enum, or its alias's description.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "index/type_index.hpp"
#include "rules/rule_set.hpp"

namespace qelvok::analysis::completion::resolve {

namespace key {
struct Type {
  std::string name;
  friend bool operator==(const Type&, const Type&) = default;
};
struct Enum {
  std::string name;
  friend bool operator==(const Enum&, const Enum&) = default;
};
struct Alias {
  std::string category;
  std::string key;
  friend bool operator==(const Alias&, const Alias&) = default;
};
}  // namespace key

using CompletionResolveKey = std::variant<key::Type, key::Enum, key::Alias>;

// The text form of a key.
std::string encode_resolve_key(const CompletionResolveKey& key);

// Strict and case-sensitive: the text before the first ':' names the kind.
std::optional<CompletionResolveKey> parse_resolve_key(std::string_view text);

// What resolving adds to an item: a new detail or a new documentation (plain text).
struct Resolved {
  std::optional<std::string> detail;
  std::optional<std::string> documentation;
  bool hit() const { return detail.has_value() || documentation.has_value(); }
};

// Resolves the item `label` by its key, against the rules (absent when none are loaded) and the
// type index. Nothing when the rules or the index no longer know it.
Resolved resolve_key(const CompletionResolveKey& key, std::string_view label, const rules::RuleSet* rules,
                     const index::type_index::TypeIndex& index);

}  // namespace qelvok::analysis::completion::resolve
