/*
 * Guards the two maps of a rename plan with one shared insert, so that keys and entities follow
 * the same conflict rule. A refused insert leaves the map as it was.
 */
#include "analysis/rename/rename_plan.hpp"

namespace qelvok::analysis::rename {

namespace {

template <class Map, class Key>
std::variant<bool, RenameError> insert_checked(Map& map, Key key, std::string value) {
  const auto it = map.find(key);
  if (it == map.end()) {
    map.emplace(std::move(key), std::move(value));
    return true;
  }
  // With a planned as b, asking for b again returns false, while asking for c is an error; the
  // first name is never overwritten.
  if (it->second == value) return false;
  return cancelled_error("coupled symbols require conflicting replacement names");
}

}  // namespace

std::variant<bool, RenameError> RenamePlan::insert_key_rename(KeyMap& keys, std::string old_key, std::string new_key) {
  return insert_checked(keys, std::move(old_key), std::move(new_key));
}

std::variant<bool, RenameError> RenamePlan::insert_entity_rename(EntityMap& entities,
                                                                 std::pair<std::string, std::string> entity,
                                                                 std::string new_name) {
  return insert_checked(entities, std::move(entity), std::move(new_name));
}

}  // namespace qelvok::analysis::rename
