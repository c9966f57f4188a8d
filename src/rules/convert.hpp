#pragma once
// Rule conversion: the entries of a parsed rules file become rule entries with their options.
// Also the two readers every rules-file reader shares: the text of a scalar value and the
// comment lines standing before each child of a child list.
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "parser/tree.hpp"
#include "rules/directives.hpp"
#include "rules/model.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::rules {

// Whether a value is a clause.
inline bool is_block(const parser::Value& value) { return std::holds_alternative<parser::Block>(value); }

using Children = std::span<const parser::ChildRef>;

// The text of an interned id (exact form); the empty text when it cannot be resolved.
std::string id_text(const string_table::StringTable& table, string_table::StringId id);
// The key text of an entry, exactly as written (quotes kept).
std::string key_text(const parser::Entry& entry, const string_table::StringTable& table);

// The text of a scalar value: a word or quoted string without one pair of surrounding double
// quotes; a float as its shortest decimal without exponent or trailing ".0"; an integer in
// decimal; "yes" / "no"; the empty text for a block.
std::string value_text(const parser::Value& value, const string_table::StringTable& table);

// One group per child position: the comments since the previous non-comment child belong to
// the next one; comment positions (and children without comments) get an empty group.
std::vector<CommentLines> comment_groups(Children children, const parser::ParsedFile& file);

// The rule of a top-level entry: a block is a NodeRule keyed literally by its key text; any
// other value a LeafRule with both sides read by the field type parser. Options are the
// caller's.
Rule convert_entry(const parser::Entry& entry, const parser::ParsedFile& file,
                   const string_table::StringTable& table);

// The rules of a block's children, with options read from their comment groups.
std::vector<RuleEntry> convert_children(Children children, const parser::ParsedFile& file,
                                        const string_table::StringTable& table);

// A float as value_text prints it ("1", "0.25", "100000000000000000000").
std::string float_value_text(double number);

}  // namespace qelvok::rules
