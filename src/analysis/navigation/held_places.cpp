/*
 * Keeps the name starts of entities per file and filters text matches and records against them.
 * Each file's list is kept sorted and free of duplicates by add, and the lookups rely on that
 * because they search it by halves.
 */
#include "analysis/navigation/held_places.hpp"

#include <algorithm>

#include "support/line_text.hpp"
#include "support/position_units.hpp"

namespace qelvok::analysis::navigation {

void HeldPlaces::add(const EntityPlaces& places) {
  for (const auto* list : {&places.definitions, &places.uses}) {
    for (const auto& place : *list) {
      // The file's entry is made only when there is a place to put in it, so empty() means that no
      // start is held.
      auto& starts = by_file_[*place.file];
      const auto at = std::lower_bound(starts.begin(), starts.end(), place.name_range.start);
      if (at == starts.end() || *at != place.name_range.start) starts.insert(at, place.name_range.start);
    }
  }
}

std::span<const parser::Position> HeldPlaces::in_file(std::string_view file) const {
  const auto found = by_file_.find(file);
  // The span returned here views the stored list, so a later add may leave it dangling.
  if (found == by_file_.end()) return {};
  return found->second;
}

bool HeldPlaces::starts_at(std::string_view file, parser::Position at) const {
  const auto starts = in_file(file);
  return std::binary_search(starts.begin(), starts.end(), at);
}

bool has_place_in(const EntityPlaces& places, std::string_view file, const TreeSpan& span) {
  for (const auto* list : {&places.definitions, &places.uses}) {
    for (const auto& place : *list) {
      if (*place.file == file && span.holds(place.name_range.start)) return true;
    }
  }
  return false;
}

std::vector<TextMatch> without_held(std::vector<TextMatch> matches, std::string_view text,
                                    std::span<const parser::Position> held, std::string_view encoding) {
  if (held.empty() || matches.empty()) return matches;
  // Each held start in the scan's terms: its 0-based line and the position units before it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> starts;
  starts.reserve(held.size());
  for (const auto& at : held) {
    if (at.line == 0) continue;
    const std::string_view line = support::paths::line_at(text, at.line - 1);
    // Columns count characters while matches count units of the given encoding, so the two are
    // comparable only after this conversion.
    starts.emplace_back(at.line - 1, support::paths::columns_to_position_units(line, at.column, encoding));
  }
  // The binary search below needs the pairs ordered by line, then unit.
  std::sort(starts.begin(), starts.end());
  std::erase_if(matches, [&starts](const TextMatch& m) {
    return std::binary_search(starts.begin(), starts.end(), std::pair{m.line, m.start});
  });
  return matches;
}

std::vector<SiteRecord> without_held(std::vector<SiteRecord> records, const HeldPlaces& held) {
  if (held.empty()) return records;
  std::erase_if(records, [&held](const SiteRecord& r) { return held.starts_at(r.file, r.range.start); });
  return records;
}

}  // namespace qelvok::analysis::navigation
