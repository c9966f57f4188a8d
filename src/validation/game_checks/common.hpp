#pragma once
// What the game-specific checks share: key and value lookups among a block's children, the
// folder tests of a file path, the ranges their findings cover, and the unique-key check that
// every known game gets.
//
// Ranges of the game-specific checks:
// - key range: from the key start along the same line for as many characters as the key's
//   folded text has (saturating at column 65535);
// - statement range: from the key start to the statement end (for a block, after the closing
//   brace and the white space that follows it);
// - line start: the key start's line at column 0 with no end, so the finding covers the line.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/type_index.hpp"
#include "validation/entry.hpp"
#include "parser/tree.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"
#include "validation/diagnostic.hpp"
#include "support/text.hpp"

namespace qelvok::validation::per_game {

using Diagnostics = std::vector<ValidationDiagnostic>;
// The path of the validated file, shared by every finding of the run.
using SharedPath = std::shared_ptr<const std::string>;

namespace common {

// The child is an entry whose key, as written, equals `word` ignoring ASCII case.
bool entry_key_is(parser::ChildRef child, const parser::ParsedFile& file, const string_table::StringTable& strings,
                  std::string_view word);

// The value of the first child entry keyed `word` (as written, ASCII case ignored): numbers and
// booleans in their display text, tokens and quoted strings without leading and trailing double
// quotes. None when there is no such entry or its value is a block.
std::optional<std::string> child_value_text(std::span<const parser::ChildRef> children,
                                            const parser::ParsedFile& file,
                                            const string_table::StringTable& strings, std::string_view word);

// The number of characters (code points) of the id's text; 0 when it does not resolve.
std::uint32_t key_char_count(const string_table::StringTable& strings, string_table::StringId id);

// Some folder of the path (not the file name) is "events", ASCII case ignored.
bool in_events_folder(std::string_view path);

// The file lies directly in `folder` (given in lower case, e.g. "common/technology"): its folder
// equals it or ends with "/" and it, ASCII case ignored, backslashes read as slashes.
bool in_folder(std::string_view path, std::string_view folder);

// The text of an id (empty when it does not resolve).
std::string text_of(const string_table::StringTable& strings, string_table::StringId id);

using support::ascii_iequals;

// Range ends of an entry.
Position key_end(const string_table::StringTable& strings, const parser::Entry& entry);
// `position` moved `n` columns right on its line, saturating at 65535.
Position columns_after(Position position, std::uint32_t n) noexcept;

// Duplicate definitions of types whose rules ask their keys to be unique: every instance the
// file contributes whose name (ASCII case ignored) is defined twice or more across the index
// gets QZ261 on its definition.
void check_unique_keys(const rules::RuleSet& rules, const index::type_index::TypeIndex& index,
                       const SharedPath& path, Diagnostics& out);

}  // namespace common
}  // namespace qelvok::validation::per_game
