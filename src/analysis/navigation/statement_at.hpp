#pragma once
// The innermost statement at a position of a parsed script, as go to definition's fallback by name
// reads it: its key and value texts and where each stands, so that the fallback answers an entity
// only from a place of that entity.
//
// Positions are those of the tree: 1-based lines, columns in characters.
#include <optional>
#include <string>

#include "parser/tree.hpp"

namespace qelvok::string_table {
struct StringTable;
}

namespace qelvok::analysis::navigation {

// From `start` up to `end` (excluded).
struct TreeSpan {
  parser::Position start;
  parser::Position end;
  bool holds(parser::Position at) const noexcept { return start <= at && at < end; }
};

struct StatementAt {
  std::optional<std::string> key;  // absent for a bare value; a quoted key keeps its quotes
  std::string value;               // empty for a block; a quoted value keeps its quotes
  std::optional<TreeSpan> key_span;
  TreeSpan value_span;
};

// The innermost entry or bare value whose statement range holds `at`: from its first character
// through the white space after its value, both ends included; where one statement's range ends
// right where the next begins, the later one holds the position. A block without a key is gone
// into as a keyed block is.
std::optional<StatementAt> statement_at(const parser::ParsedFile& file, const string_table::StringTable& table,
                                        parser::Position at);

}  // namespace qelvok::analysis::navigation
