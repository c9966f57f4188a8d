#pragma once
// The names a recorded script file defines for other files, the names two versions of a file
// define differently, and the files the records list as using an instance name. Pure queries on
// the workspace info's records, made under the caller's lock.
//
// Names are compared as the index compares instance names: ASCII case ignored (the index keys
// its names, the reference maps, the template candidates and the key guards by the ASCII
// lower-cased name, and a use spelt `My_Effect` names the instance `my_effect`).
#include <string>
#include <string_view>
#include <vector>

#include "support/text_map.hpp"

namespace qelvok::info {

struct WorkspaceInfo;
struct DerivedIndex;

// What a script file defines that other files may use, ASCII-lower-cased: its type instances'
// names and its variables. Empty for a file the workspace info does not hold.
struct DefinedNames {
  support::TextSet instances;
  support::TextSet variables;
  friend bool operator==(const DefinedNames&, const DefinedNames&) = default;
};
DefinedNames file_defined_names(const WorkspaceInfo& info, std::string_view uri);

// The names that one of `before` and `after` defines and the other does not, of each kind.
DefinedNames changed_definitions(const DefinedNames& before, const DefinedNames& after);

// The files the workspace info records as using one of the instance `names` (ASCII-lower-cased):
// their rule-walk and name-template reference sites, the keys a name template of `derived` may
// make of a name, and the key guards testing one; sorted, each once. The cost is in proportion to
// the names' records, never to the workspace.
std::vector<std::string> recorded_name_users(const WorkspaceInfo& info, const DerivedIndex* derived,
                                             const support::TextSet& names);

}  // namespace qelvok::info
