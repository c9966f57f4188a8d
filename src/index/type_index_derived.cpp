// Derived instances of a freshly built base-game index: what link and prefix records imply and
// the instance lists lack becomes real instances, so that listing queries see them too.
#include "index/type_index.hpp"

namespace qelvok::index::type_index {

namespace {
// Mixes the hash of the second text into that of the first, so the type key and the name both take
// part.
struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& key) const noexcept {
    std::size_t seed = TextHash()(key.first);
    boost::hash_combine(seed, TextHash()(key.second));
    return seed;
  }
};
using SeenSet = boost::unordered_flat_set<std::pair<std::string, std::string>, PairHash>;
using Derived = SharedTextMap<TypeCollection>;

// Queues a name for a type only when no list holds it directly yet the records lead to it. A
// record whose target does not exist therefore yields nothing.
void add_missing_instance(const TypeIndex& index, SeenSet& seen, Derived& derived,
                          const SharedText& file, std::string_view type_key, std::string_view name,
                          LinePos end, LinePos start) {
  std::string lower = ascii_lower(name);
  if (index.has_direct_instance(type_key, lower)) return;
  if (!index.has_instance_ci(type_key, lower)) return;
  // The index stays unchanged until the final merge, so a name queued earlier still looks missing
  // here. This set keeps one instance per type key and folded name, and the first record to reach
  // it supplies the file and position.
  if (!seen.emplace(std::string(type_key), std::move(lower)).second) return;
  auto f = derived.find(file.view());
  if (f == derived.end()) f = derived.emplace(file, TypeCollection{}).first;
  auto k = f->second.find(type_key);
  if (k == f->second.end()) k = f->second.emplace(std::string(type_key), std::vector<FoundInstance>{}).first;
  k->second.push_back(FoundInstance{std::string(name), {}, std::nullopt, end.line, end.column,
                                    start.line, start.column});
}
}  // namespace

void TypeIndex::add_derived_instances() {
  std::vector<std::string_view> keys;
  keys.reserve(name_index.size());
  for (const auto& [key, names] : name_index) keys.push_back(key);
  SeenSet seen;
  Derived derived;

  for (const auto& [type_key, names] : link_records)
    for (const auto& [lower, records] : names)
      for (const LinkRecord& r : records)
        add_missing_instance(*this, seen, derived, r.file, type_key, r.name, {r.end_line, r.end_column},
                             {r.line, r.column});

  for (const auto& [base, records] : prefix_records) {
    std::vector<std::string_view> targets;
    // A prefix record sits under a base type but serves its subtypes too: for base ship, both ship
    // and ship.small are targets.
    for (std::string_view key : keys)
      if (key.substr(0, key.find('.')) == base) targets.push_back(key);
    std::vector<std::string_view> base_names;
    if (auto it = name_index.find(base); it != name_index.end())
      for (const auto& [name, slot] : it->second) base_names.push_back(name.view());
    for (const PrefixRecord& r : records) {
      for (std::string_view m : base_names) {
        // Runs the rewrite of has_instance backwards. With prefix a_ and replacement b_, the
        // stored name b_x gives a_x, while b_ alone is passed over because has_instance also wants
        // at least one character after the prefix.
        if (m.size() <= r.replacement.size() || m.substr(0, r.replacement.size()) != r.replacement) continue;
        std::string d = r.prefix;
        d.append(m.substr(r.replacement.size()));
        // The names come from the base type's slots, so a subtype may lack the one rewritten here;
        // add_missing_instance drops pairs that the records do not bear out.
        for (std::string_view t : targets)
          add_missing_instance(*this, seen, derived, r.file, t, d, {r.end_line, r.end_column},
                               {r.line, r.column});
      }
    }
  }

  // Every test above saw the index as it was before this call; merge only now.
  for (auto& [file, collection] : derived) merge(file.view(), std::move(collection));
}

}  // namespace qelvok::index::type_index
