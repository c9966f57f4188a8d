/*
 * Expands key templates into concrete localisation keys, first from the caller's patterns, then
 * from the localisation entries of the types. Both sources go through one helper that joins
 * prefix, instance name and suffix, and the set merges keys that several templates produce.
 */
#include "validation/expected_localisation.hpp"

#include "support/unicode.hpp"

namespace qelvok::validation::loc_field {
namespace {

// A type without instances in the index adds nothing. Lower-casing comes after joining: "Tech_",
// "Laser" and "_desc" give "tech_laser_desc".
void add_for_instances(NameSet& out, const index::type_index::TypeIndex& index, std::string_view type_name,
                       std::string_view prefix, std::string_view suffix) {
  const auto found = index.instances.find(type_name);
  if (found == index.instances.end()) return;
  for (const index::type_index::TypeInstance& instance : found->second) {
    std::string key;
    key.reserve(prefix.size() + instance.name.size() + suffix.size());
    key.append(prefix).append(instance.name).append(suffix);
    out.insert(support::unicode::to_lower(key));
  }
}

}  // namespace

NameSet expected_loc_keys(const rules::RuleSet& rules, const index::type_index::TypeIndex& index,
                          std::span<const std::string> key_patterns) {
  NameSet out;
  for (const std::string& pattern : key_patterns) {
    const std::size_t open = pattern.find('<');
    const std::size_t close = pattern.find('>');
    // "<tech>_desc" splits into type "tech", an empty prefix and suffix "_desc". A pattern lacking
    // either bracket, or whose first '>' precedes its first '<', is a fixed key.
    if (open != std::string::npos && close != std::string::npos && open < close) {
      const std::string_view text = pattern;
      add_for_instances(out, index, text.substr(open + 1, close - open - 1), text.substr(0, open),
                        text.substr(close + 1));
    } else {
      out.insert(support::unicode::to_lower(pattern));
    }
  }
  for (const rules::TypeDefinition& type : rules.types) {
    for (const rules::TypeLocalisation& entry : type.localisation) {
      // An entry written without '$' is a fixed key and expects nothing per instance.
      if (entry.explicit_key) continue;
      add_for_instances(out, index, type.name, entry.prefix, entry.suffix);
    }
  }
  return out;
}

}  // namespace qelvok::validation::loc_field
