#pragma once
// Enums, complex enums and value sets of a rules file's "enums" and "values" sections.
#include <string>
#include <string_view>
#include <vector>

#include "rules/convert.hpp"
#include "rules/model.hpp"

namespace qelvok::rules {

// enum[NAME] = { ... }: entries give their key text, bare values their value text.
EnumDef read_enum(std::string_view name, const parser::Entry& entry, const CommentLines& group,
                  const parser::ParsedFile& file, const string_table::StringTable& table);

// complex_enum[NAME] = { ... } (called only when the value is a block).
ComplexEnumDef read_complex_enum(std::string_view name, const parser::Entry& entry,
                                 const CommentLines& group, const parser::ParsedFile& file,
                                 const string_table::StringTable& table);

// Where in a covered file the value names stand.
std::vector<NameTreeEntry> read_name_tree(Children children, const parser::ParsedFile& file,
                                          const string_table::StringTable& table);

}  // namespace qelvok::rules
