#pragma once
// The statement of a parsed file at a position.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "parser/tree.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::info {

namespace position {

struct NodeAtPosition {
  std::optional<std::string> key;  // absent for a bare value
  std::string value;               // empty for a block
  friend bool operator==(const NodeAtPosition&, const NodeAtPosition&) = default;
};

// The entry or bare value among the children whose statement range holds the position: from its
// first character through the white space after its value, both ends included; where one ends right
// where the next begins, the later one. Null for none.
const parser::ChildRef* child_at(std::span<const parser::ChildRef> children, const parser::ParsedFile& file,
                                 parser::Position at);

// The innermost entry or bare value whose statement range holds (line, column): from its first
// character through the white space after its value, both ends included; where one statement's
// range ends right where the next begins, the later one holds the position, so a name's first
// letter is that name's. A block without a key is gone into as a keyed block is.
std::optional<NodeAtPosition> innermost_node_at(std::span<const parser::ChildRef> children,
                                                const parser::ParsedFile& file, std::uint32_t line,
                                                std::uint16_t column, const string_table::StringTable& table);

}  // namespace position

}  // namespace qelvok::info
