#pragma once
// A reference the rule walk finds in one file, and the statement ranges it is placed by.
#include <cstdint>
#include <string>

#include "index/shared_text.hpp"
#include "parser/tree.hpp"

namespace qelvok::info {

using index::SharedText;

// A statement range: start and end positions as the parser records them.
struct Range {
  parser::Position start;
  parser::Position end;
  friend bool operator==(const Range&, const Range&) = default;
};

// One reference found in one file.
struct FileReference {
  std::string name;  // the value with one pair of enclosing quotes removed
  SharedText type;
  Range full_range;  // the statement (a value without key: the value)
  Range name_range;  // the value's start on both ends (one column on when quotes were removed)
  // The condition of the file's key guards under which the reference holds (`KeyGuards`); 0:
  // always.
  std::uint32_t condition = 0;
};

}  // namespace qelvok::info
