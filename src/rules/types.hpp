#pragma once
// Type definitions: the entries type[NAME] = { ... } of a "types" section, with the "##"
// directives of their comment groups, their subtypes, localisation and modifiers.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/convert.hpp"
#include "rules/model.hpp"

namespace qelvok::rules {

TypeDefinition read_type_definition(std::string_view name, const parser::Entry& entry,
                                    const CommentLines& group, const parser::ParsedFile& file,
                                    const string_table::StringTable& table);

// The last type_key_filter directive written with '=' or "<>" ("<>" negates).
std::optional<TypeKeyFilter> read_type_key_filter(const CommentLines& lines);

// Every '{' and '}' removed from both ends, the rest split at white space.
std::vector<std::string> parse_brace_list(std::string_view text);

// The children of a subtype block without its type_key_field entries, and the value of the
// first of those.
std::pair<std::vector<parser::ChildRef>, std::optional<std::string>> subtype_children(
    Children children, const parser::ParsedFile& file, const string_table::StringTable& table);

std::vector<TypeLocalisation> read_type_localisation(Children children,
                                                     const parser::ParsedFile& file,
                                                     const string_table::StringTable& table);
std::vector<TypeModifier> read_type_modifiers(Children children, const parser::ParsedFile& file,
                                              const string_table::StringTable& table);

// '\' becomes '/', and one leading "game/" is removed.
std::string path_value(std::string_view text);

}  // namespace qelvok::rules
