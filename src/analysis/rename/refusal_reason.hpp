#pragma once
// Why a rename asked on a word cannot go on, said in the answer: the word has the spelling of an
// entity or a localisation key, but what stands at the cursor is no place of them (what the rules
// read there says what it is), or the entity it names has no place to edit.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/navigation/reference_target.hpp"
#include "analysis/rename/rename_edits.hpp"

namespace qelvok::analysis::rename {

// What has the word's spelling: the types of the entities of that name (ASCII case ignored), and
// whether a localisation key of that name is known.
struct SameSpelling {
  std::vector<std::string> entity_types;
  bool localisation_key = false;
  bool empty() const noexcept { return entity_types.empty() && !localisation_key; }
};

// "Rename cancelled: ..." (code -32803) for `word`, at which no @constant, localisation key or
// entity a rename changes stands although `named` has its spelling; `target` is what the rules
// read at the word (none where they read nothing there). None when nothing has the spelling: the
// word names nothing, and the rename is no answer.
std::optional<RenameError> nothing_to_rename_error(std::string_view word, const navigation::ReferenceTarget* target,
                                                   const SameSpelling& named);

// "Rename cancelled: ..." (code -32803) for an entity (its type key and name) of which no definition
// or use was found.
RenameError no_places_error(std::string_view type_key, std::string_view name);

}  // namespace qelvok::analysis::rename
