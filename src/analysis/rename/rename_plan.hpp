#pragma once
// The symbols one rename changes together: localisation keys (old key, lower-cased by the
// caller, to new key) and entities ((type or kind, old name) to new name). Entries are only
// added through the conflict-checked inserts: the same new name again is a no-op, a different
// one refuses the rename.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <variant>

#include "analysis/rename/rename_edits.hpp"

namespace qelvok::analysis::rename {

struct RenamePlan {
  using KeyMap = std::map<std::string, std::string, std::less<>>;
  using EntityMap = std::map<std::pair<std::string, std::string>, std::string>;
  KeyMap keys;
  EntityMap entities;

  // True when inserted, false when already planned with the same new name; a different new name
  // is the error "coupled symbols require conflicting replacement names".
  static std::variant<bool, RenameError> insert_key_rename(KeyMap& keys, std::string old_key, std::string new_key);
  static std::variant<bool, RenameError> insert_entity_rename(EntityMap& entities,
                                                              std::pair<std::string, std::string> entity,
                                                              std::string new_name);
};

}  // namespace qelvok::analysis::rename
