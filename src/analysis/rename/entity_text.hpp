#pragma once
// Where an entity's name is spelled: the token that defines an instance (its key, or the value
// of its name field; none for a type whose instances are named by their files), and the name
// token under a cursor.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "info/name_template.hpp"
#include "parser/tree.hpp"
#include "rules/model.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::analysis::rename {

struct TokenSpan {
  parser::Position start;
  parser::Position end;
  friend bool operator==(const TokenSpan&, const TokenSpan&) = default;
};

// The token spelling `name` in the first entry that starts at `at` (1-based line, character
// column); names compare ignoring ASCII case. Without a name field it is the entry's key; with
// one, the value of the first child entry keyed by the name field whose value is the name.
std::optional<TokenSpan> find_definition_token(const parser::ParsedFile& file, const string_table::StringTable& table,
                                               const rules::TypeDefinition& type, parser::Position at,
                                               std::string_view name);

// Where the cursor's symbol is spelled on its line: an occurrence of `name` (ASCII case ignored)
// whose token, the occurrence widened over identifier characters (letters, digits, '.', '_') on
// both sides, the character column touches (its ends included), as [start, end) character columns
// of the name itself; none when the cursor is off every such token. Inside a token that a name
// template of `type_name` makes from the name (`add_<building>_level`), the occurrence after the
// template's prefix, where the rename edits; elsewhere the first occurrence.
std::optional<std::pair<std::uint32_t, std::uint32_t>> symbol_token_at(std::span<const char32_t> line,
                                                                       std::uint32_t column, std::string_view name,
                                                                       std::span<const info::NameTemplate> templates = {},
                                                                       std::string_view type_name = {});

}  // namespace qelvok::analysis::rename
