#pragma once
// The old names a localisation-key rename may change whatever its new name, as the type index
// tells them without reading a file. prepareRename and the rename both check these names against
// the places a rename cannot edit (unread files, blocks read with uncertain uses), so that the
// two refuse alike before any edit is planned.
#include <string>
#include <vector>

#include "index/type_index.hpp"
#include "rules/rule_set.hpp"

namespace qelvok::analysis::rename {

// The names a rename that starts from `keys` may change: the keys, and every instance whose
// type's or matched subtypes' localisation bindings without an explicit key derive one of the
// keys (ASCII case ignored), joined with every key those bindings derive from its name, until
// nothing more joins. The keys come first, ASCII-lower-cased in byte order, then the instances'
// names as written, in the order they joined; each name once, ASCII case ignored.
std::vector<std::string> coupled_old_names(const rules::RuleSet& rules, const index::type_index::TypeIndex& index,
                                           const std::vector<std::string>& keys);

}  // namespace qelvok::analysis::rename
