/*
 * Moves one file's rule set into the growing joined set, member by member. The order of the calls
 * decides the order of the lists and which definition of a modifier category survives, so files
 * must be merged one after another in listing order.
 */
#include "rules/merge.hpp"

#include <iterator>

namespace qelvok::rules {

namespace {

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  // Takes over the whole buffer only when the target is empty and too small; a target with enough
  // reserved room keeps its buffer.
  if (to.empty() && to.capacity() < from.size()) {
    to = std::move(from);
    return;
  }
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

void merge_converted_file(RuleSet& joined, RuleSet&& file) {
  append(joined.types, std::move(file.types));
  append(joined.enums, std::move(file.enums));
  append(joined.aliases, std::move(file.aliases));
  append(joined.single_aliases, std::move(file.single_aliases));
  append(joined.complex_enums, std::move(file.complex_enums));
  append(joined.root_rules, std::move(file.root_rules));
  append(joined.modifiers, std::move(file.modifiers));
  append(joined.scopes, std::move(file.scopes));
  append(joined.links, std::move(file.links));
  append(joined.folders, std::move(file.folders));
  append(joined.definition_sites, std::move(file.definition_sites));
  for (auto& [name, values] : file.value_sets) {
    // Indexing creates an empty set the first time a name appears.
    append(joined.value_sets[name], std::move(values));
  }
  for (auto& [name, scopes] : file.modifier_categories) {
    joined.modifier_categories.insert_or_assign(name, std::move(scopes));
  }
  joined.link_names.insert(file.link_names.begin(), file.link_names.end());
  joined.localisation_commands.insert(file.localisation_commands.begin(),
                                      file.localisation_commands.end());
}

}  // namespace qelvok::rules
