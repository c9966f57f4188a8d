#pragma once
// The outline of a parsed script: every statement whose value is a block, named by its first
// "id", "name" or "tag" child (ASCII case ignored on the key), with the blocks inside it as
// children. Positions are 0-based lines and columns in characters.
//
// The outline is flat, in source order with every symbol followed by the symbols inside it, so
// that a document of tens of thousands of blocks costs one list and a few texts, not a node per
// block; names and details are views of the texts the outline keeps.
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/navigation/structure.hpp"

namespace qelvok::parser {
struct ChildRef;
struct ParsedFile;
}  // namespace qelvok::parser
namespace qelvok::string_table {
struct StringTable;
}

namespace qelvok::analysis::navigation {

struct OutlineSymbol {
  std::string_view name;
  std::string_view detail;          // the key, when the name differs from it; empty otherwise
  CharRange range;                  // the statement, from its key to after its closing brace
  CharRange selection;              // the key
  std::uint32_t descendants = 0;    // the symbols after this one that lie inside it
  bool has_detail() const noexcept { return !detail.empty(); }
};

struct Outline {
  std::vector<OutlineSymbol> symbols;  // pre-order: a symbol, then its children and theirs
  std::deque<std::string> texts;       // what the symbols' names and details view

  Outline() = default;
  Outline(Outline&&) noexcept = default;
  Outline& operator=(Outline&&) noexcept = default;
  Outline(const Outline&) = delete;  // the views would point into the original
  Outline& operator=(const Outline&) = delete;
};

// The symbols of the block statements among `children` and inside them. A key that does not
// resolve or is empty drops the statement with everything inside it. A sibling's range ends
// where the next sibling starts when the two would overlap.
Outline block_outline(std::span<const parser::ChildRef> children, const parser::ParsedFile& file,
                      const string_table::StringTable& table);

// Calls `visit(index)` for each child of the symbol at `parent` (the top-level symbols when
// `parent` is the list's size), in order.
template <class Visit>
void for_each_child(std::span<const OutlineSymbol> symbols, std::size_t parent, Visit&& visit) {
  std::size_t i = parent == symbols.size() ? 0 : parent + 1;
  const std::size_t end = parent == symbols.size() ? symbols.size() : parent + 1 + symbols[parent].descendants;
  while (i < end) {
    visit(i);
    i += 1 + symbols[i].descendants;
  }
}

}  // namespace qelvok::analysis::navigation
