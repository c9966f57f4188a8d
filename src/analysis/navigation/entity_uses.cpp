/*
 * Gathers the places of one entity in three passes that share a set of name starts: definitions,
 * then uses walked in the open trees, then recorded uses. The order matters because the first pass
 * to claim a start keeps it, so a use found at a definition's own name is dropped.
 */
#include "analysis/navigation/entity_uses.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "support/line_text.hpp"

namespace qelvok::analysis::navigation {

namespace {

// (file, name start): one place.
using PlaceKey = std::tuple<std::string_view, std::uint32_t, std::uint16_t>;

// The key views the string the site shares. It stays valid because a key is kept only when its
// site moves into the result, which holds that string.
PlaceKey key_of(const UseSite& site) {
  return {*site.file, site.name_range.start.line, site.name_range.start.column};
}

// The sum is capped before the cast, since a column is 16 bits wide and would wrap to a small
// number.
parser::Position widened(parser::Position at, std::uint32_t width) {
  at.column = static_cast<std::uint16_t>(std::min<std::uint32_t>(at.column + width, parser::kMaxColumn));
  return at;
}

}  // namespace

EntityPlaces collect_entity_places(const EntityUseSources& sources) {
  EntityPlaces out;
  const std::uint32_t width = support::paths::char_count(sources.instance_name);
  std::set<PlaceKey> seen;
  // Records of one file share its text: one shared copy per file.
  std::shared_ptr<const std::string> last_file;
  const auto shared_file = [&](std::string_view file) {
    // Only the last file is remembered, so records share a copy when those of one file come in a
    // row.
    if (!last_file || *last_file != file) last_file = std::make_shared<const std::string>(file);
    return last_file;
  };
  for (const auto& definition : sources.definitions) {
    const info::Range name{definition.range.start, widened(definition.range.start, width)};
    UseSite site{shared_file(definition.file), name, name};
    if (seen.insert(key_of(site)).second) out.definitions.push_back(std::move(site));
  }
  const auto add_use = [&](UseSite site) {
    if (seen.insert(key_of(site)).second) out.uses.push_back(std::move(site));
  };
  if (sources.rules && sources.derived && sources.open_trees && sources.strings) {
    // Every definition in the open trees keeps the walk from reading its key as a use.
    for (auto& site : collect_use_sites(sources.type_name, sources.instance_name, *sources.open_trees, *sources.rules,
                                        *sources.derived, sources.root, *sources.strings, sources.definitions,
                                        sources.other_definitions, sources.types)) {
      add_use(std::move(site));
    }
  }
  for (const auto& record : sources.recorded) {
    // Without a set of open documents every record is read.
    if (sources.open_uris && sources.open_uris->contains(record.file.view())) continue;
    const parser::Position at = record.name_range.start;
    add_use(UseSite{shared_file(record.file.view()), record.full_range, info::Range{at, widened(at, width)}});
  }
  return out;
}

}  // namespace qelvok::analysis::navigation
