#pragma once
// The outline of a parsed script: every statement whose value is a block, named by its first
// "id", "name" or "tag" child (ASCII case ignored on the key), with the blocks inside it as
// children. Positions are 0-based lines and columns in characters.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

struct BlockSymbol {
  std::string name;
  std::optional<std::string> detail;  // the key, when the name differs from it
  CharRange range;                    // the statement, from its key to after its closing brace
  CharRange selection;                // the key
  std::vector<BlockSymbol> children;
};

// The symbols of the block statements among `children`, in source order. A key that does not
// resolve or is empty drops the statement with everything inside it. A sibling's range ends
// where the next sibling starts when the two would overlap.
std::vector<BlockSymbol> block_symbols(std::span<const parser::ChildRef> children, const parser::ParsedFile& file,
                                       const string_table::StringTable& table);

}  // namespace qelvok::analysis::navigation
