#pragma once
// The places the index holds for the entities of one name: the definitions and uses of every type's
// instance so named. A fallback that reads a name from the text alone (references of a localisation
// key known only by its spelling, the names recorded per file, go to definition by name) lists or
// jumps to none of them, unless the text it reads is itself one of that entity's places: each is
// another entity's.
//
// Positions are those of the trees and records: 1-based lines, columns in characters.
#include <span>
#include <string_view>
#include <vector>

#include "analysis/navigation/entity_uses.hpp"
#include "analysis/navigation/statement_at.hpp"
#include "analysis/navigation/text_scan.hpp"
#include "analysis/navigation/use_sites.hpp"
#include "parser/tree.hpp"
#include "support/text_map.hpp"

namespace qelvok::analysis::navigation {

// The starts of the places' names, file by file.
class HeldPlaces {
 public:
  // Adds the definitions and uses of one entity.
  void add(const EntityPlaces& places);
  bool empty() const noexcept { return by_file_.empty(); }
  // The name starts held in the file, ascending; empty when it holds none.
  std::span<const parser::Position> in_file(std::string_view file) const;
  // Whether a held name starts at `at` in the file.
  bool starts_at(std::string_view file, parser::Position at) const;

 private:
  support::TextMap<std::vector<parser::Position>> by_file_;
};

// Whether the name of one of the places starts within `span` of the file (a statement's key or
// value, as `statement_at` gives them).
bool has_place_in(const EntityPlaces& places, std::string_view file, const TreeSpan& span);

// The matches of a scan of `text` (0-based lines, position units, as `scan_text_for_names` gives
// them) but those that start where a name of `held` (the held starts of that text's file) starts.
std::vector<TextMatch> without_held(std::vector<TextMatch> matches, std::string_view text,
                                    std::span<const parser::Position> held, std::string_view encoding);

// The records but those that start at a held place.
std::vector<SiteRecord> without_held(std::vector<SiteRecord> records, const HeldPlaces& held);

}  // namespace qelvok::analysis::navigation
