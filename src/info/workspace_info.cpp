// The workspace info record: creation, reset for new rules, the derived index, the summary line,
// copy-on-write access to the type index, and the queries and fingerprints.
#include "info/workspace_info.hpp"
#include "info/template_filer.hpp"

#include <algorithm>

#include <boost/container_hash/hash.hpp>

#include "index/collect.hpp"
#include "index/shared_text.hpp"
#include "support/siphash.hpp"

namespace qelvok::info {

namespace {

using index::ascii_iequals;
using index::LowerName;

void write_range(support::SipHasher13& hasher, const Range& range) {
  hasher.write_u32(range.start.line);
  hasher.write_u16(range.start.column);
  hasher.write_u32(range.end.line);
  hasher.write_u16(range.end.column);
}

ReferenceLocation location_of(const ReferenceSite& site) {
  return ReferenceLocation{site.file, site.full_range, site.name_range};
}

// Counts every site that passes the filters but lists only the first `cap`: 7 sites with a cap of
// 5 give 5 locations and the count 7. `exact` leaves out other spellings of the name.
std::pair<std::vector<ReferenceLocation>, std::uint64_t> capped(const ReferenceMap& map, std::string_view type_name,
                                                                std::string_view name, std::uint64_t cap,
                                                                const TextSet& except, bool exact) {
  std::pair<std::vector<ReferenceLocation>, std::uint64_t> out{{}, 0};
  for (const ReferenceSite& site : lookup_reference_sites(map, type_name, name)) {
    if (exact && site.name != name) continue;
    if (!except.empty() && except.contains(site.file.view())) continue;
    ++out.second;
    if (out.first.size() < cap) out.first.push_back(location_of(site));
  }
  return out;
}

}  // namespace

// Both constructors go through here and must agree for equal texts, or a key made from plain text
// would miss an entry filed under one made from shared text.
std::size_t TemplateKey::hash_of(std::size_t type_hash, std::size_t lower_hash) noexcept {
  std::size_t hash = type_hash;
  boost::hash_combine(hash, lower_hash);
  return hash;
}

TemplateKey::TemplateKey(std::string_view type, std::string_view lower)
    : type_name(type), lower_name(lower), hash(hash_of(support::TextHash()(type), support::TextHash()(lower))) {}

// The hash is read from the members, since the parameters have been moved from by then; `hash`
// must therefore stay declared after both texts.
TemplateKey::TemplateKey(SharedText type, SharedText lower)
    : type_name(std::move(type)), lower_name(std::move(lower)), hash(hash_of(type_name.text_hash(), lower_name.text_hash())) {}

// Gives the key's id, making one when it has none. An id is the key's place in both `keys` and
// `files`, so the two must stay equally long; released ids are used up before the vectors grow.
std::uint32_t GuardNames::id_of(const TemplateKeyView& key) {
  if (const auto found = ids.find(key); found != ids.end()) return found->second;
  TemplateKey made(key.type_name, key.lower_name);
  const bool reused = !unused.empty();
  const std::uint32_t id = reused ? unused.back() : static_cast<std::uint32_t>(keys.size());
  if (!reused && (keys.size() == keys.capacity() || files.size() == files.capacity())) {
    // Room first (growing as push_back does): past the insertion nothing throws.
    const std::size_t room = std::max<std::size_t>(16, keys.size() * 2);
    keys.reserve(room);
    files.reserve(room);
  }
  // If this throws, no entry of either vector has changed and a reused id is still in `unused`,
  // since it is popped only afterwards. The map takes a copy of `made`, which is then moved into
  // `keys`.
  ids.emplace(made, id);
  if (reused) {
    keys[id] = std::move(made);
    unused.pop_back();
  } else {
    keys.push_back(std::move(made));
    files.emplace_back();
  }
  return id;
}

std::optional<std::uint32_t> GuardNames::find(const TemplateKeyView& key) const {
  const auto found = ids.find(key);
  if (found == ids.end()) return std::nullopt;
  return found->second;
}

// Gives up an id once no file is listed under it; an id out of range or still in use is left
// alone. The slot stays in place, emptied, because removing it would shift the ids after it.
void GuardNames::release_if_unused(std::uint32_t id) {
  if (id >= files.size() || !files[id].empty()) return;
  // The map entry goes first, while `keys[id]` still holds the key it is found by.
  ids.erase(keys[id]);
  keys[id] = TemplateKey();
  files[id] = std::vector<SharedText>();
  unused.push_back(id);
}

// Only the part that part_of names is searched. The pointer leads into that part's map and holds
// only until the part changes.
const std::vector<TemplateCandidate>* TemplateCandidateParts::find(const TemplateKey& key) const {
  const TemplateCandidateMap& part = parts[part_of(key)];
  const auto found = part.find(key);
  return found != part.end() ? &found->second : nullptr;
}

std::size_t TemplateCandidateParts::size() const noexcept {
  std::size_t total = 0;
  for (const TemplateCandidateMap& part : parts) total += part.size();
  return total;
}

// Groups the lists by part with a counting sort: count the keys of each part, sum the counts into
// starts, then move each list to its part's next free place. `keys` stays in the map's order while
// `candidates` is in part order, so one index does not serve both.
void set_template_candidates(FileTemplateData& inputs, TemplateCandidateMap candidates) {
  inputs.keys.clear();
  inputs.candidates.clear();
  inputs.part_starts = {};
  if (candidates.empty()) return;
  inputs.keys.reserve(candidates.size());
  for (const auto& [key, list] : candidates) {
    inputs.keys.push_back(key);
    // Counting one place further on makes the sums below the starts: parts with 2, 0 and 3 keys
    // count as 0, 2, 0, 3 and sum to 0, 2, 2, 5, so part 2 holds places 2 to 4.
    ++inputs.part_starts[TemplateCandidateParts::part_of(key) + 1];
  }
  for (std::size_t p = 1; p < inputs.part_starts.size(); ++p) inputs.part_starts[p] += inputs.part_starts[p - 1];
  // The lists move into place part by part; the keys are the map's, which is dropped after.
  std::array<std::uint32_t, TemplateCandidateParts::kParts> at{};
  // The cursors that move are a copy, so `part_starts` still holds the starts afterwards.
  std::copy(inputs.part_starts.begin(), inputs.part_starts.end() - 1, at.begin());
  inputs.candidates.resize(candidates.size());
  std::size_t i = 0;
  for (auto& [key, list] : candidates) {
    auto& entry = inputs.candidates[at[TemplateCandidateParts::part_of(key)]++];
    // The map's entries stay where they are between the two walks, so the order is the same and
    // the i-th key belongs to this list.
    entry.first = inputs.keys[i++];
    entry.second = std::move(list);
  }
}

// The derived index and its lock sit behind a pointer, so derived_index can fill them through a
// const info. `variable_writers` starts as an empty set, not as null.
WorkspaceInfo::WorkspaceInfo()
    : variable_writers(std::make_shared<const TextSet>()),
      parameter_table_cell(std::make_unique<ParameterTableCell>()),
      derived(std::make_unique<DerivedCell>()) {}

WorkspaceInfo new_info() { return WorkspaceInfo(); }

// Drops the derived index and the template, guard and parameter records; `files`, `type_index` and
// `references` are not touched here.
void reset_for_rules(WorkspaceInfo& info, TextSet variable_writers) {
  info.variable_writers = std::make_shared<const TextSet>(std::move(variable_writers));
  {
    // Holders of the old index keep it through their shared pointers; only the cached one goes.
    std::lock_guard lock(info.derived->mutex);
    info.derived->value.reset();
  }
  // A batch's filing threads end first; what they filed is dropped with the rest.
  info.template_filer.reset();
  info.template_tokens = {};
  info.template_candidates = {};
  info.template_candidate_keys = {};
  info.template_references = ReferenceMap();
  info.key_guards = {};
  info.guard_names = {};
  info.parameter_places = {};
  info.call_arguments = {};
  info.parameter_places_sum = 0;
  // Counts on where the sum beside it goes back to zero, so an epoch noted just before the reset
  // differs from the one after.
  ++info.parameter_places_epoch;
}

std::shared_ptr<const DerivedIndex> build_derived_index(std::shared_ptr<const TextSet> variable_writers,
                                                        const rules::RuleSet& rules) {
  auto derived = std::make_shared<DerivedIndex>();
  derived->variable_writers = std::move(variable_writers);
  derived->key_types = references::build_key_type_index(rules);
  // Names are stored lower-cased, so a lookup must lower-case too; keys that parse as a template
  // are left out.
  for (const auto& [category, data] : rules.alias_name_index)
    for (const auto& [key, unused] : data)
      if (!rules::parse_key_template(key, 0)) derived->key_names.insert(index::ascii_lower(key));
  derived->name_templates = references::collect_name_templates(rules);
  derived->built_from = &rules;
  return derived;
}

// Builds under the lock, so callers that come together wait for one build and share it.
std::shared_ptr<const DerivedIndex> derived_index(const WorkspaceInfo& info, const rules::RuleSet& rules) {
  std::lock_guard lock(info.derived->mutex);
  // Rule sets are told apart by address: rules changed in place, or new ones at the old address,
  // would still get the old index unless reset_for_rules has dropped it.
  if (!info.derived->value || info.derived->value->built_from != &rules)
    info.derived->value = build_derived_index(info.variable_writers, rules);
  return info.derived->value;
}

std::string summary_line(const WorkspaceInfo& info) {
  const auto& types = info.type_index.get();
  std::uint64_t instances = 0;
  for (const auto& [type, list] : types.instances) instances += list.size();
  return "info: " + std::to_string(info.files.size()) + " files | type_index " + std::to_string(instances) +
         " instances / " + std::to_string(types.instances.size()) + " types | " +
         std::to_string(info.variables.size()) + " vars | " + std::to_string(info.event_targets.size()) +
         " targets | " + std::to_string(info.type_defs.size()) + " type_defs";
}

index::type_index::TypeIndex& type_index_mut(WorkspaceInfo& info) { return info.type_index.make_mut(); }

// ---- queries

std::span<const ReferenceSite> lookup_reference_sites(const ReferenceMap& map, std::string_view type_name,
                                                      std::string_view name) {
  // Only the name is lower-cased; the type name is looked up as given. An entry therefore holds
  // the sites of every spelling, and callers that want one spelling must filter. The span points
  // into the map and holds until the map changes.
  const auto type = map.by_type.find(type_name);
  if (type == map.by_type.end()) return {};
  const LowerName lower(name);
  const auto entry = type->second.find(lower.view());
  if (entry == type->second.end()) return {};
  return entry->second.sites;
}

// Sites spelt `Foo` and `foo` share one entry; asking for `Foo` gives the first alone, where
// find_template_references gives both.
std::vector<ReferenceLocation> find_references(const ReferenceMap& map, std::string_view type_name,
                                               std::string_view name) {
  std::vector<ReferenceLocation> out;
  for (const ReferenceSite& site : lookup_reference_sites(map, type_name, name))
    if (site.name == name) out.push_back(location_of(site));
  return out;
}

std::vector<ReferenceLocation> find_template_references(const ReferenceMap& map, std::string_view type_name,
                                                        std::string_view name) {
  std::vector<ReferenceLocation> out;
  for (const ReferenceSite& site : lookup_reference_sites(map, type_name, name)) out.push_back(location_of(site));
  return out;
}

std::pair<std::vector<ReferenceLocation>, std::uint64_t> find_references_except(
    const ReferenceMap& map, std::string_view type_name, std::string_view name, std::uint64_t cap,
    const TextSet& except) {
  return capped(map, type_name, name, cap, except, true);
}

std::pair<std::vector<ReferenceLocation>, std::uint64_t> find_template_references_except(
    const ReferenceMap& map, std::string_view type_name, std::string_view name, std::uint64_t cap,
    const TextSet& except) {
  return capped(map, type_name, name, cap, except, false);
}

// Goes from the file's (type, name) pairs to the site lists and picks out the file's own sites. A
// list may hold sites of many files, and all of it is walked.
std::vector<ReferenceRecord> sites_in_file(const ReferenceMap& map, std::string_view file) {
  std::vector<ReferenceRecord> out;
  const auto pairs = map.by_file.find(file);
  if (pairs == map.by_file.end()) return out;
  const SharedText& listed = pairs->first;  // the text every site of the file holds
  // The pair's name is looked up as it stands, so it must be filed in the lower case that
  // `by_type` uses. A pair without an entry is passed over.
  for (const auto& [type, name] : pairs->second) {
    const auto names = map.by_type.find(type.view());
    if (names == map.by_type.end()) continue;
    const auto entry = names->second.find(name.view());
    if (entry == names->second.end()) continue;
    for (const ReferenceSite& site : entry->second.sites)
      if (site.file.same_storage(listed))
        out.push_back(ReferenceRecord{type.str(), site.name.str(), site.file, site.full_range, site.name_range, false});
  }
  return out;
}

std::vector<ReferenceRecord> references_in_file(const WorkspaceInfo& info, std::string_view file) {
  std::vector<ReferenceRecord> out = sites_in_file(info.references, file);
  for (ReferenceRecord& record : sites_in_file(info.template_references, file)) {
    record.from_template = true;
    out.push_back(std::move(record));
  }
  return out;
}

// Asks each file's record in turn, so the cost grows with the number of files. No hit gives
// nullopt, not an empty list.
std::optional<std::vector<std::pair<std::string, Range>>> find_name_in_files(const TextMap<FileInfo>& files,
                                                                            std::string_view name) {
  std::vector<std::pair<std::string, Range>> out;
  for (const auto& [file, record] : files) {
    const auto found = record.bracketed_names.find(name);
    if (found == record.bracketed_names.end()) continue;
    for (const Range& range : found->second) out.emplace_back(file, range);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::span<const std::pair<SharedText, Range>> variable_locations_for(const WorkspaceInfo& info,
                                                                     std::string_view name) {
  const auto found = info.variable_locations.find(index::ascii_lower(name));
  if (found == info.variable_locations.end()) return {};
  return found->second;
}

std::vector<std::pair<std::string, Range>> files_with_variable(const WorkspaceInfo& info, std::string_view name) {
  std::vector<std::pair<std::string, Range>> out;
  for (const auto& [file, range] : variable_locations_for(info, name)) out.emplace_back(file.str(), range);
  return out;
}

// Collects up to `cap` different values set for the variable, and whether there are more. Five
// values with a cap of 5 give false; a sixth gives true and is not listed.
std::pair<std::vector<std::string>, bool> variable_occurrences(const WorkspaceInfo& info, std::string_view name,
                                                               std::size_t cap) {
  std::pair<std::vector<std::string>, bool> out{{}, false};
  TextSet seen_files;
  TextSet seen_values;
  for (const auto& [file, range] : variable_locations_for(info, name)) {
    // The locations may name a file several times, but its record is read whole the first time.
    if (!seen_files.insert(file.str()).second) continue;
    const auto record = info.files.find(file.view());
    if (record == info.files.end()) continue;
    for (const auto& [kind, items] : record->second.variables) {
      for (const VariableItem& item : items) {
        if (!item.value || !ascii_iequals(item.name, name)) continue;
        // Noted before the cap is tested, so that a value already listed does not count as a
        // further one.
        if (!seen_values.insert(*item.value).second) continue;
        if (out.first.size() >= cap) {
          out.second = true;
        } else {
          out.first.push_back(*item.value);
        }
      }
    }
  }
  return out;
}

// Seven different values give `Set to: `, the first five and `, +more`; a variable with no value
// gives an empty text.
std::string variable_hover_text(const WorkspaceInfo& info, std::string_view name) {
  auto [values, more] = variable_occurrences(info, name, 5);
  if (values.empty()) return {};
  std::string text = "Set to: ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += values[i];
  }
  if (more) text += ", +more";
  return text;
}

// ---- fingerprints

std::uint64_t file_fingerprint(const WorkspaceInfo& info, std::string_view file) {
  const auto found = info.files.find(file);
  if (found == info.files.end()) return 0;
  const FileInfo& record = found->second;
  // Adding the digests makes the result independent of the order of variables and targets, and a
  // name held twice still counts twice, where XOR would cancel it. Overflow just wraps.
  std::uint64_t sum = record.instances_digest + record.names_digest;
  // The tags keep a variable apart from an event target of the same name. Only kind and name go
  // in, so a new value alone leaves this part as it was.
  for (const auto& [kind, items] : record.variables)
    for (const VariableItem& item : items) sum += index::collect::names_digest({"v", kind, item.name});
  for (const std::string& target : record.event_target_names) sum += index::collect::names_digest({"e", target});
  return sum;
}

// Depends on order, unlike file_fingerprint: pairs and sites are hashed as they are stored. A file
// with no pairs gives the digest of no input, as a hasher just started does.
std::uint64_t file_reference_digest(const ReferenceMap& map, std::string_view file) {
  support::SipHasher13 hasher;
  const auto pairs = map.by_file.find(file);
  if (pairs == map.by_file.end()) return hasher.finish();
  const SharedText& listed = pairs->first;  // the text every site of the file holds
  for (const auto& [type, name] : pairs->second) {
    hasher.write(type.view());
    // 0xFF does not occur in UTF-8, so `ab`, `c` and `a`, `bc` give different input.
    hasher.write_byte(0xFF);
    hasher.write(name.view());
    hasher.write_byte(0xFF);
    const auto names = map.by_type.find(type.view());
    if (names == map.by_type.end()) continue;
    const auto entry = names->second.find(name.view());
    if (entry == names->second.end()) continue;
    for (const ReferenceSite& site : entry->second.sites) {
      if (!site.file.same_storage(listed)) continue;
      hasher.write(site.name.view());
      hasher.write_byte(0xFF);
      write_range(hasher, site.full_range);
      write_range(hasher, site.name_range);
    }
  }
  return hasher.finish();
}

// Places are hashed with the names, so an instance that moves by one line changes the input even
// if nothing else does.
std::uint64_t type_fingerprint(const WorkspaceInfo& info, std::string_view file) {
  support::SipHasher13 hasher;
  hasher.write_u64(file_reference_digest(info.references, file));
  hasher.write_u64(file_reference_digest(info.template_references, file));
  if (const std::uint64_t parameters = file_parameters_digest(info, file); parameters != 0) hasher.write_u64(parameters);
  for (const index::type_index::FileInstance& item : info.type_index.get().instances_in_file(file)) {
    hasher.write(item.type_key);
    hasher.write_byte(0xFF);
    hasher.write(item.instance->name);
    hasher.write_byte(0xFF);
    hasher.write_u32(item.instance->line);
    hasher.write_u16(item.instance->column);
  }
  return hasher.finish();
}

}  // namespace qelvok::info
