#pragma once
// Every place that names one entity (a rules type and an instance name): its definitions and its
// uses, in open and closed documents, in every ASCII letter case, each located at the name's own
// characters. References, document highlight, the code lens, incoming calls and rename all take
// their places from here, so that they cannot disagree.
//
// Positions are those of the trees and records: 1-based lines, columns in characters.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/navigation/parameter_uses.hpp"
#include "analysis/navigation/use_sites.hpp"
#include "info/references.hpp"
#include "support/text_map.hpp"

namespace qelvok::analysis::navigation {

// What the places are gathered from, each taken by the caller under its own lock.
struct EntityUseSources {
  std::string_view type_name;  // the type key
  std::string_view instance_name;
  // The definitions, each at its name's first character (the key, or the name field's value).
  std::span<const SiteRecord> definitions;
  // The open trees' definitions of other instances (of any type), file by file: a key there is
  // no use.
  std::span<const FileDefinitionStarts> other_definitions;
  // The open documents with their current trees: their uses are read from the trees, walked with
  // the rules; the records of every open document (`open_uris`) are left aside.
  const UseSiteFiles* open_trees = nullptr;
  const support::TextSet* open_uris = nullptr;
  const rules::RuleSet* rules = nullptr;  // none: open trees give no uses
  const info::DerivedIndex* derived = nullptr;  // derived from `rules`; none: open trees give no uses
  std::optional<std::string_view> root;
  const string_table::StringTable* strings = nullptr;
  // The instances that decide which blocks are calls in the open trees (none: no key names one).
  const index::type_index::TypeIndex* types = nullptr;
  // The recorded uses (rule-walk references and name-template keys) whatever their letter case,
  // each with the name's own range.
  std::span<const info::ReferenceLocation> recorded;
};

struct EntityPlaces {
  std::vector<UseSite> definitions;  // range: the definition's name, as `name_range`
  std::vector<UseSite> uses;         // range: the statement; name_range: the name's characters
  // Values passed to parameters that may name the entity where the place cannot be told: no uses,
  // but a rename cannot go on past them.
  std::vector<UntoldValue> untold;
};

// The definitions once each, then the uses: those of the open trees, then the recorded ones of
// the files that are not open; each place (file, name start) once, a use at a definition's own
// name left out.
EntityPlaces collect_entity_places(const EntityUseSources& sources);

}  // namespace qelvok::analysis::navigation
