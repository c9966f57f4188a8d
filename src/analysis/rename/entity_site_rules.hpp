#pragma once
// The rules check of an entity rename: a use site whose text still spells the entity's name is
// renamed only where the rules at that position read the token as a reference to an instance of
// the entity's type. A site whose rules name another type (or nothing) is left as it is.
#include <cstdint>
#include <string_view>

namespace qelvok::parser {
struct ParsedFile;
}
namespace qelvok::validation {
struct ValidationInputs;
}
namespace qelvok::validation::resolve {
struct ResolvedFile;
}

namespace qelvok::analysis::rename {

// Whether the rules at (1-based line, column in characters) of the resolved file read the value
// there (or, on a key, the key of a type or enum field) as a reference to an instance whose type,
// cut at its first '.', is `type_key`. False where the rules know nothing.
bool rules_name_entity_type(validation::resolve::ResolvedFile& resolved, const parser::ParsedFile& tree,
                            const validation::ValidationInputs& inputs, std::uint32_t line, std::uint32_t column,
                            std::string_view type_key);

}  // namespace qelvok::analysis::rename
