#pragma once
// Small operations shared by the collectors of the index: the text of a script value, the rule
// set's value-set writer lookups, and the case-insensitive test of an interned text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/tree.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::index {

namespace type_index {
// Token or quoted string: the exact interned text (quotes of a quoted string included; empty
// when the id does not resolve). Float: shortest round-trip decimal without exponent or
// trailing ".0". Integer: decimal. Yes/no: "yes"/"no". Block: empty.
std::string value_to_string(const parser::Value& value, const string_table::StringTable& table);
}  // namespace type_index

// The stored text of an id without a copy where that is safe: a text of the shared shards is
// never moved or freed while the table lives, so its view stays valid while `table` is held; an
// overlay's text is copied into `spare` (an overlay may die) and the view refers to `spare`.
// None when the id does not resolve.
std::optional<std::string_view> text_view(const string_table::StringTable& table, string_table::StringId id,
                                          std::string& spare);

namespace dynamic_values {
// The value set that the effect or trigger `key` writes with a plain value (key compared
// ignoring ASCII case), held by the rule set; null when it writes none.
const std::string* leaf_writer_value_set(const rules::RuleSet& rules, std::string_view key);
// The (child key, value set) pairs that a block written after `key` writes, held by the rule
// set; null when there are none.
const std::vector<rules::ValueSetWrite>* block_writer_fields(const rules::RuleSet& rules, std::string_view key);
// 1 when the id's text equals `text` ignoring ASCII case, 0 when not, 2 when the id does not
// resolve.
int interned_eq_ignore_case(const string_table::StringTable& table, string_table::StringId id,
                            std::string_view text);
}  // namespace dynamic_values

}  // namespace qelvok::index
