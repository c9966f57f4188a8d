#pragma once
// The rules file converter: one parsed `.qzt` file becomes the definitions it makes, as a
// per-file `RuleSet` with only the definition members filled (types, aliases, single_aliases,
// enums, complex_enums, root_rules, modifiers, scopes, links, value_sets, modifier_categories,
// link_names, localisation_commands). Reports nothing; thread-safe (reads only the tree and
// the string table).
#include "parser/tree.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::rules {

struct RuleSet;

RuleSet convert_file(const parser::ParsedFile& file, const string_table::StringTable& table);

}  // namespace qelvok::rules
