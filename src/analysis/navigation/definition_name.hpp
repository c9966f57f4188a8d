#pragma once
// The definition whose own name is written at a position of a script file: the key of an
// instance's defining block, or, for a type that takes its names from a field, the value of that
// field inside the block. The cursor there names the instance as much as a use of it does.
#include <cstdint>
#include <optional>
#include <string_view>

#include "analysis/navigation/reference_target.hpp"

namespace qelvok::parser {
struct ParsedFile;
}
namespace qelvok::rules {
struct RuleSet;
}
namespace qelvok::string_table {
struct StringTable;
}

namespace qelvok::analysis::navigation {

// A type reference to the instance defined by name at (line 1-based, column in characters) of
// the file at workspace-relative `path`; none elsewhere. Both ends of the name count.
std::optional<ReferenceTarget> definition_name_at(const parser::ParsedFile& tree, std::string_view path,
                                                  const rules::RuleSet& rules,
                                                  const string_table::StringTable& strings, std::uint32_t line,
                                                  std::uint32_t column);

}  // namespace qelvok::analysis::navigation
