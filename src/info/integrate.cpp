// Integrating and removing one file, filing and retracting reference sites and template inputs,
// and keeping the name-template references in step with changed definitions.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "index/shared_text.hpp"
#include "info/references.hpp"
#include "info/integrate_halves.hpp"
#include "info/template_filer.hpp"
#include "info/workspace_info.hpp"
#include "support/parallel.hpp"

namespace qelvok::info {

namespace {

using index::LowerName;

template <class Map>
void decrement(Map& counts, std::string_view key) {
  const auto found = counts.find(key);
  if (found == counts.end()) return;
  if (found->second <= 1) {
    counts.erase(found);
  } else {
    --found->second;
  }
}

// Removes the sites under (type, lower name) and the pair from each of their files' lists.
void retract_key(ReferenceMap& map, std::string_view type, std::string_view lower) {
  const auto names = map.by_type.find(type);
  if (names == map.by_type.end()) return;
  const auto entry = names->second.find(lower);
  if (entry == names->second.end()) return;
  std::vector<SharedText> files;
  for (const ReferenceSite& site : entry->second.sites)
    if (std::find(files.begin(), files.end(), site.file) == files.end()) files.push_back(site.file);
  names->second.erase(entry);
  if (names->second.empty()) map.by_type.erase(names);
  for (const SharedText& file : files) {
    const auto pairs = map.by_file.find(file.view());
    if (pairs == map.by_file.end()) continue;
    std::erase_if(pairs->second, [&](const std::pair<SharedText, SharedText>& pair) {
      return pair.first.view() == type && pair.second.view() == lower;
    });
    if (pairs->second.empty()) map.by_file.erase(pairs);
  }
}

// The text a new site of the name takes for its name as written: the key's or the last site's
// where it is the same bytes, so that a name is kept once however many sites write it alike.
SharedText site_name(const NameSites& sites, std::string_view name) {
  if (sites.lower_name.view() == name) return sites.lower_name;
  if (!sites.sites.empty() && sites.sites.back().name.view() == name) return sites.sites.back().name;
  return SharedText(name);
}

// The entries of the (type, lower-cased name) pairs of references met one after the other, each
// made where there is none yet: the type's map (and its key, which entries and lists share) is
// looked up again only where the type changes (adding a type may move the others' maps).
class NameEntries {
 public:
  explicit NameEntries(ReferenceMap& map) : map_(map) {}
  // Valid until the next call.
  NameSites& of(const FileReference& ref) {
    if (type_ == nullptr || !(*type_ == ref.type)) {
      const auto entry = map_.by_type.try_emplace(ref.type).first;
      names_ = &entry->second;
      type_ = &entry->first;
    }
    const LowerName lower(ref.name);
    auto entry = names_->find(lower.view());
    if (entry == names_->end()) {
      SharedText key(lower.view());
      entry = names_->emplace(key, NameSites{key, {}}).first;
    }
    return entry->second;
  }
  // The type of the last reference asked, as the map keeps it.
  const SharedText& type() const noexcept { return *type_; }

 private:
  ReferenceMap& map_;
  SharedTextMap<NameSites>* names_ = nullptr;
  const SharedText* type_ = nullptr;
};

}  // namespace

// ---- reference and template-input filing

void add_reference_sites(ReferenceMap& map, std::string_view file, std::vector<FileReference> references) {
  if (references.empty()) return;
  add_reference_sites(map, SharedText(file), std::move(references));
}

void add_reference_sites(ReferenceMap& map, const SharedText& file, std::vector<FileReference> references) {
  if (references.empty()) return;
  // Every site of a file holds the text of its key in `by_file`, so that a file's sites are told
  // from others' by that alone.
  auto& [shared, pairs] = *map.by_file.try_emplace(file).first;
  NameEntries entries(map);
  for (const FileReference& ref : references) {
    NameSites& sites = entries.of(ref);
    if (sites.sites.empty() || sites.sites.back().file != shared) pairs.emplace_back(entries.type(), sites.lower_name);
    sites.sites.push_back(ReferenceSite{site_name(sites, ref.name), shared, ref.full_range, ref.name_range});
  }
}

void remove_reference_sites(ReferenceMap& map, std::string_view file) {
  const auto found = map.by_file.find(file);
  if (found == map.by_file.end()) return;
  const std::vector<std::pair<SharedText, SharedText>> pairs = std::move(found->second);
  map.by_file.erase(found);
  for (const auto& [type, name] : pairs) {
    const auto names = map.by_type.find(type);  // the texts' kept hashes
    if (names == map.by_type.end()) continue;
    if (const auto entry = names->second.find(name); entry != names->second.end()) {
      std::erase_if(entry->second.sites, [&](const ReferenceSite& site) { return site.file.view() == file; });
      if (entry->second.sites.empty()) names->second.erase(entry);
    }
    if (names->second.empty()) map.by_type.erase(names);
  }
}

void remove_template_inputs(WorkspaceInfo& info, std::string_view file) {
  if (const auto tokens = info.template_tokens.find(file); tokens != info.template_tokens.end())
    info.template_tokens.erase(tokens);
  if (!info.template_filer) {
    TemplateCandidates{info.template_candidates, info.template_candidate_keys}.remove(file);
    return;
  }
  const auto keys = info.template_candidate_keys.find(file);
  if (keys == info.template_candidate_keys.end()) return;
  SharedText name = keys->first;
  std::vector<TemplateKey> list = std::move(keys->second);
  info.template_candidate_keys.erase(keys);
  info.template_filer->remove(std::move(name), std::move(list));
}

namespace {

// Files the inputs and gives the file's stored key list (none without tokens, and none within a
// batch, whose threads file the candidates).
const std::vector<TemplateKey>* file_template_inputs(WorkspaceInfo& info, FileTemplateData inputs) {
  remove_template_inputs(info, inputs.file.view());
  if (inputs.tokens.empty()) return nullptr;
  if (info.template_filer) {
    info.template_candidate_keys.insert_or_assign(inputs.file, std::move(inputs.keys));
    info.template_tokens.insert_or_assign(inputs.file, std::move(inputs.tokens));
    info.template_filer->add(std::move(inputs));
    return nullptr;
  }
  const std::vector<TemplateKey>& stored =
      TemplateCandidates{info.template_candidates, info.template_candidate_keys}.add(inputs);
  info.template_tokens.insert_or_assign(inputs.file, std::move(inputs.tokens));
  return &stored;
}

}  // namespace

std::vector<TemplateKey> store_template_inputs(WorkspaceInfo& info, FileTemplateData inputs) {
  const std::vector<TemplateKey>* keys = file_template_inputs(info, std::move(inputs));
  return keys != nullptr ? *keys : std::vector<TemplateKey>();
}

namespace {

// A (type, lower-cased name) pair of a file's list in `ReferenceMap::by_file`, by the texts of its
// shared texts (which outlive the set that holds the views) and their kept hashes.
struct ListedPair {
  std::string_view type;
  std::string_view lower;
  std::size_t hash = 0;
  ListedPair(const SharedText& type_text, const SharedText& lower_text)
      : type(type_text.view()), lower(lower_text.view()),
        hash(type_text.text_hash() * 0x9E3779B97F4A7C15ull ^ lower_text.text_hash()) {}
  friend bool operator==(const ListedPair& a, const ListedPair& b) noexcept {
    return a.hash == b.hash && a.type == b.type && a.lower == b.lower;
  }
};
struct ListedPairHash {
  std::size_t operator()(const ListedPair& pair) const noexcept { return pair.hash; }
};
using ListedPairs = boost::unordered_flat_set<ListedPair, ListedPairHash>;

// Whether a site is the one a reference of the file made.
bool same_site(const ReferenceSite& site, const FileReference& ref) {
  return site.full_range == ref.full_range && site.name_range == ref.name_range && site.name == ref.name;
}

// Removes the file's sites of these references from the map. The references are taken by the
// (type, lower-cased name) they are filed under, so that each name's sites, which may be those of
// thousands of files, are walked once, and each site of the file is matched against its name's
// references only.
void remove_guarded_sites(ReferenceMap& map, const SharedText& file, std::span<const FileReference> references) {
  const auto pairs = map.by_file.find(file.view());
  if (pairs == map.by_file.end()) return;  // the file has no site
  struct Name {
    SharedTextMap<NameSites>* names = nullptr;
    SharedTextMap<NameSites>::iterator entry;
    SharedText type;
    boost::container::small_vector<const FileReference*, 2> refs;
  };
  // The entries of the names, in the order first met (no entry is added meanwhile, so the
  // iterators hold).
  std::vector<Name> found;
  boost::unordered_flat_map<const NameSites*, std::size_t> slot;
  SharedTextMap<NameSites>* names = nullptr;
  const SharedText* names_type = nullptr;
  for (const FileReference& ref : references) {
    if (names_type == nullptr || !(*names_type == ref.type)) {
      const auto of_type = map.by_type.find(ref.type.view());
      names = of_type != map.by_type.end() ? &of_type->second : nullptr;
      names_type = &ref.type;
    }
    if (names == nullptr) continue;
    const LowerName lower(ref.name);
    const auto entry = names->find(lower.view());
    if (entry == names->end()) continue;
    const auto [at, added] = slot.try_emplace(&entry->second, found.size());
    if (added) found.push_back(Name{names, entry, ref.type, {}});
    found[at->second].refs.push_back(&ref);
  }
  ListedPairs unlisted;
  for (Name& name : found) {
    std::vector<ReferenceSite>& sites = name.entry->second.sites;
    bool kept = false;  // a site of the file that is none of these references stays
    std::erase_if(sites, [&](const ReferenceSite& site) {
      if (!(site.file == file)) return false;
      const bool made = std::any_of(name.refs.begin(), name.refs.end(),
                                    [&](const FileReference* ref) { return same_site(site, *ref); });
      kept = kept || !made;
      return made;
    });
    if (!kept) unlisted.emplace(name.type, name.entry->second.lower_name);
    if (sites.empty()) name.names->erase(name.entry);
  }
  if (!unlisted.empty()) {
    std::erase_if(pairs->second, [&](const std::pair<SharedText, SharedText>& pair) {
      return unlisted.contains(ListedPair(pair.first, pair.second));
    });
    if (pairs->second.empty()) map.by_file.erase(pairs);
  }
  // A type's map left empty goes (looked up by its type: names of one type share the map).
  for (const Name& name : found)
    if (const auto of_type = map.by_type.find(name.type.view()); of_type != map.by_type.end() && of_type->second.empty())
      map.by_type.erase(of_type);
}

// Adds the references as sites of the file, each (type, name) pair listed once for the file: the
// pairs it lists already are looked up in a set, not in its list.
void add_guarded_sites(ReferenceMap& map, const SharedText& listed_file, std::span<const FileReference* const> references) {
  if (references.empty()) return;
  auto& [file, pairs] = *map.by_file.try_emplace(listed_file).first;
  ListedPairs listed;
  listed.reserve(pairs.size() + references.size());
  for (const auto& [type, lower] : pairs) listed.emplace(type, lower);
  NameEntries entries(map);
  for (const FileReference* held : references) {
    const FileReference& ref = *held;
    NameSites& sites = entries.of(ref);
    sites.sites.push_back(ReferenceSite{site_name(sites, ref.name), file, ref.full_range, ref.name_range});
    if (listed.emplace(entries.type(), sites.lower_name).second) pairs.emplace_back(entries.type(), sites.lower_name);
  }
}

// Each name's list of sites gives back the room it does not use.
void give_back_unused_room(ReferenceMap& map) {
  for (auto& [type, names] : map.by_type)
    for (auto& [name, sites] : names)
      if (sites.sites.capacity() > sites.sites.size()) sites.sites.shrink_to_fit();
}

// Whether the record's guard pairs answer for its guards against `templates`: those it was recorded
// with.
bool pairs_answer(const WorkspaceInfo::GuardedFile& record, std::span<const NameTemplate> templates) {
  if (!record.recorded_with) return templates.empty();
  const std::vector<NameTemplate>& recorded = record.recorded_with->name_templates;
  if (recorded.data() == templates.data() && recorded.size() == templates.size()) return true;
  return std::equal(recorded.begin(), recorded.end(), templates.begin(), templates.end());
}

// The record's guards with their evaluator against the workspace's index. Their pairs are answered
// from `answers` (by id in the registry) where it holds them, else asked of the index when first
// needed.
FileConditions record_conditions(const WorkspaceInfo& info, const WorkspaceInfo::GuardedFile& record,
                                 std::span<const NameTemplate> templates, std::span<const std::uint8_t> answers) {
  const index::type_index::TypeIndex& types = info.type_index.get();
  if (!pairs_answer(record, templates)) return FileConditions(record.guards, templates, types);
  PairAnswers mine;
  mine.known.assign(record.names.size(), -1);
  bool all_known = true;
  for (std::size_t n = 0; n < record.names.size(); ++n) {
    const std::uint32_t id = record.names[n];
    if (id < answers.size()) {
      mine.known[n] = static_cast<std::int8_t>(answers[id]);
    } else {
      all_known = false;
    }
  }
  if (!all_known) {
    mine.ask = [&types, names = &record.names, keys = &info.guard_names.keys](std::uint32_t n) {
      const std::uint32_t id = (*names)[n];
      return id < keys->size() && types.has_instance_lower((*keys)[id].type_name, (*keys)[id].lower_name);
    };
  }
  return FileConditions(record.guards, record.pairs, std::move(mine), types);
}

// The file's guards with their evaluator against the workspace's index (none: the file has none).
std::optional<FileConditions> file_conditions(const WorkspaceInfo& info, std::string_view file,
                                              std::span<const NameTemplate> templates,
                                              std::span<const std::uint8_t> answers = {}) {
  std::optional<FileConditions> out;
  if (const auto found = info.key_guards.find(file); found != info.key_guards.end())
    out.emplace(record_conditions(info, found->second, templates, answers));
  return out;
}

// Whether each pair of the registry names an instance now, by id (0 for an unused id).
std::vector<std::uint8_t> guard_name_answers(const WorkspaceInfo& info) {
  const GuardNames& registry = info.guard_names;
  const index::type_index::TypeIndex& types = info.type_index.get();
  std::vector<std::uint8_t> answers(registry.keys.size(), 0);
  support::parallel_for(std::size_t{0}, answers.size(), std::size_t{256}, [&](std::size_t id) {
    if (registry.files[id].empty()) return;
    const TemplateKey& key = registry.keys[id];
    answers[id] = types.has_instance_lower(key.type_name, key.lower_name) ? 1 : 0;
  });
  return answers;
}

// The rule-walk references of the file's guards whose conditions hold now.
std::vector<const FileReference*> holding_references(FileConditions& conditions) {
  std::vector<const FileReference*> holding;
  const std::vector<FileReference>& references = conditions.guards().references;
  for (std::size_t r = 0; r < references.size(); ++r)
    if (conditions.reference_holds_at(r)) holding.push_back(&references[r]);
  return holding;
}

// Files the guarded references that hold (`holding`, of the record's guards) as the file's sites,
// in place of those its last refresh filed.
void file_guarded_references(ReferenceMap& map, const SharedText& file, WorkspaceInfo::GuardedFile& guarded,
                             std::span<const FileReference* const> holding) {
  if (guarded.filed) remove_guarded_sites(map, file, guarded.guards.references);
  add_guarded_sites(map, file, holding);
  guarded.filed = true;
}

// The file's rule-walk references under guard conditions, filed where they hold now.
void refresh_guarded_references(WorkspaceInfo& info, std::string_view file, FileConditions& conditions) {
  if (conditions.guards().references.empty()) return;
  const auto found = info.key_guards.find(file);
  if (found == info.key_guards.end()) return;
  file_guarded_references(info.references, found->first, found->second, holding_references(conditions));
}

// Compacts the lists of the hashes `due` names against the records filed now.
void compact_untold_files(WorkspaceInfo& info, const std::vector<std::uint32_t>& due) {
  for (const std::uint32_t hash : due) {
    info.untold_files.compact(hash, [&](std::string_view file) {
      const auto record = info.files.find(file);
      if (record == info.files.end()) return false;
      const auto& words = record->second.untold_words;
      const auto at = std::lower_bound(words.begin(), words.end(), hash,
                                       [](const UntoldWord& word, std::uint32_t h) { return word.hash < h; });
      return at != words.end() && at->hash == hash;
    });
  }
}

}  // namespace

void refresh_file_template_references(WorkspaceInfo& info, std::string_view file,
                                      std::span<const NameTemplate> templates,
                                      std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs) {
  std::optional<FileConditions> conditions = file_conditions(info, file, templates);
  if (conditions) refresh_guarded_references(info, file, *conditions);
  if (templates.empty()) {
    remove_reference_sites(info.template_references, file);
    return;
  }
  std::vector<FileReference> found;
  if (const auto tokens = info.template_tokens.find(file); tokens != info.template_tokens.end()) {
    std::sort(pairs.begin(), pairs.end());
    found = references::template_references_of_pairs(tokens->second, pairs, file, templates, info.type_index.get(),
                                                     conditions ? &*conditions : nullptr);
  }
  remove_reference_sites(info.template_references, file);
  add_reference_sites(info.template_references, file, std::move(found));
}

void store_key_guards(WorkspaceInfo& info, const SharedText& file, FileGuards guards,
                      std::shared_ptr<const DerivedIndex> recorded_with) {
  if (guards.empty()) {
    remove_key_guards(info, file.view());
    return;
  }
  static const std::vector<NameTemplate> kNoTemplates;
  const std::vector<NameTemplate>& templates = recorded_with ? recorded_with->name_templates : kNoTemplates;
  GuardNames& registry = info.guard_names;
  WorkspaceInfo::GuardedFile stored;
  // A file may hold thousands of guards (every key of its undescribed blocks that a template
  // fits), most of them testing pairs that other files' guards test too: each pair is looked up
  // by its views and shares the registry's key, and is listed once for the file.
  boost::unordered_flat_map<std::uint32_t, std::uint32_t> listed;  // id → index in stored.names
  std::vector<std::size_t> type_hashes;
  type_hashes.reserve(templates.size());
  for (const NameTemplate& tmpl : templates) type_hashes.push_back(support::TextHash()(tmpl.type_name));
  const auto add_pair = [&](std::string_view type, std::size_t type_hash, std::string_view name) {
    const LowerName lower(name);
    const std::uint32_t id = registry.id_of(
        TemplateKeyView{type, lower.view(), TemplateKey::hash_of(type_hash, support::TextHash()(lower.view()))});
    const auto [at, added] = listed.try_emplace(id, static_cast<std::uint32_t>(stored.names.size()));
    if (added) stored.names.push_back(id);
    return at->second;
  };
  const std::vector<KeyGuard>& list = guards.guards.guards;
  stored.pairs.starts.reserve(list.size() + 1);
  for (const KeyGuard& guard : list) {
    stored.pairs.starts.push_back(static_cast<std::uint32_t>(stored.pairs.pairs.size()));
    for (const std::uint32_t t : guard.templates) {
      if (t >= templates.size()) continue;
      const auto middle = references::template_middle(guard.key, templates[t]);
      if (!middle) continue;
      stored.pairs.pairs.push_back(add_pair(templates[t].type_name, type_hashes[t], *middle));
    }
  }
  stored.pairs.starts.push_back(static_cast<std::uint32_t>(stored.pairs.pairs.size()));
  // A value that holds only where it names an instance is decided by that name's definitions too.
  stored.pairs.references.assign(guards.references.size(), 0);
  for (std::size_t r = 0; r < guards.references.size(); ++r) {
    const FileReference& ref = guards.references[r];
    if ((ref.condition & kNamesInstance) == 0) continue;
    stored.pairs.references[r] = add_pair(ref.type.view(), ref.type.text_hash(), ref.name);
  }
  stored.guards = std::move(guards);
  stored.recorded_with = std::move(recorded_with);
  // A file filed again with the same guarded names (every unchanged file of a rescan) keeps its
  // places in the per-name file lists: taking it out of a list shared by thousands of files and
  // putting it back costs a pass over that list per name.
  const auto found = info.key_guards.find(file.view());
  if (found != info.key_guards.end() && found->second.names == stored.names) {
    found->second.guards = std::move(stored.guards);
    found->second.pairs = std::move(stored.pairs);
    found->second.recorded_with = std::move(stored.recorded_with);
    return;
  }
  // The file leaves the lists of its former names and joins the end of those of its names (a name
  // it keeps moves to the end); a former name no file tests any more is let go last.
  std::vector<std::uint32_t> former;
  if (found != info.key_guards.end()) {
    former = std::move(found->second.names);
    info.key_guards.erase(found);
    for (const std::uint32_t id : former)
      std::erase_if(registry.files[id], [&](const SharedText& f) { return f.view() == file.view(); });
  }
  for (const std::uint32_t id : stored.names) registry.files[id].push_back(file);
  for (const std::uint32_t id : former) registry.release_if_unused(id);
  info.key_guards.insert_or_assign(file, std::move(stored));
}

void remove_key_guards(WorkspaceInfo& info, std::string_view file) {
  const auto found = info.key_guards.find(file);
  if (found == info.key_guards.end()) return;
  const std::vector<std::uint32_t> names = std::move(found->second.names);
  info.key_guards.erase(found);
  GuardNames& registry = info.guard_names;
  for (const std::uint32_t id : names) {
    std::erase_if(registry.files[id], [&](const SharedText& f) { return f.view() == file; });
    registry.release_if_unused(id);
  }
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> defined_template_pairs(const WorkspaceInfo& info,
                                                                            const FileTemplateData& inputs) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  const index::type_index::TypeIndex& types = info.type_index.get();
  for (const auto& [key, list] : inputs.candidates) {
    if (!types.has_instance_lower(key.type_name, key.lower_name)) continue;
    for (const TemplateCandidate& candidate : list) pairs.emplace_back(candidate.token, candidate.template_);
  }
  return pairs;
}

// ---- integration and removal

std::vector<std::string> type_variable_names(const FileInfo& record) {
  std::vector<std::string> names;
  for (const auto& [kind, items] : record.variables) {
    if (kind == "@") continue;
    for (const VariableItem& item : items) names.push_back(item.name);
  }
  return names;
}

void integrate_file_types(index::type_index::TypeIndex& types, std::string_view file, FileInfoUpdate& update,
                          bool record_file, std::span<const std::string> variable_names) {
  index::type_index::replace_file_values(types.dynamic_values, file, std::move(update.dynamic_values));
  index::type_index::replace_file_values(types.value_set_values, file, std::move(update.value_set_values));
  index::type_index::replace_file_names(types.scripted_loc_names, file, update.scripted_loc_names);
  index::type_index::replace_file_names(types.scripted_gui_names, file, update.scripted_gui_names);
  if (record_file) {
    types.merge_file(file, std::move(update.instances), true);
    if (!update.subtype_instances.empty()) types.merge_file(file, std::move(update.subtype_instances), true);
  } else {
    types.merge(file, std::move(update.instances));
    if (!update.subtype_instances.empty()) types.merge(file, std::move(update.subtype_instances));
  }
  types.merge_file_records(file, std::move(update.type_records));
  for (const std::string& name : variable_names) index::type_index::add_variable(types.variables, name);
}

void integrate_file_rest(WorkspaceInfo& info, FileInfoUpdate& update) {
  const FileInfo& record = update.info;
  for (const auto& [key, ranges] : record.type_defs) {
    auto& list = info.type_defs[key];
    for (const Range& range : ranges) list.emplace_back(update.file, range);
  }
  for (const std::string& name : record.event_target_names) ++info.event_targets[name];
  const SharedText file(update.file);
  for (const auto& [kind, items] : record.variables) {
    for (const VariableItem& item : items) {
      ++info.variables[item.name];
      info.variable_locations[index::ascii_lower(item.name)].emplace_back(file, Range{item.start, item.end});
    }
  }
  for (const auto& [name, range] : record.inline_scripts) ++info.inline_script_uses[name];
  add_reference_sites(info.references, update.file, std::move(update.references));
  store_file_parameters(info, update.file, std::move(update.parameters));
  // The guards go in before the candidates (whose inputs are handed on): the refresh reads them.
  store_key_guards(info, SharedText(update.file), std::move(update.templates.guards), update.derived);
  // The file's own candidates under defined names (the type-index half has run): the (token,
  // template) pairs the rules allowed at its keys.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> defined;
  if (!info.template_references_deferred) defined = defined_template_pairs(info, update.templates);
  const std::vector<TemplateKey>* keys = file_template_inputs(info, std::move(update.templates));
  if (!info.template_references_deferred) {
    // Read after the file's definitions are merged: the type-index half has run.
    index::type_index::TypeIndex& types = type_index_mut(info);
    if (keys != nullptr) {
      for (const TemplateKey& key : *keys) {
        if (types.has_instance_ci(key.type_name, key.lower_name)) continue;
        if (types.is_tracked_name(key.type_name, key.lower_name)) types.track_name(key.type_name, key.lower_name);
      }
    }
    static const std::vector<NameTemplate> kNone;
    const std::vector<NameTemplate>& templates = update.derived ? update.derived->name_templates : kNone;
    refresh_file_template_references(info, update.file, templates, std::move(defined));
  }
  // The untold words of a record this one replaces count stale; the new ones are filed.
  std::vector<std::uint32_t> due;
  if (const auto held = info.files.find(update.file); held != info.files.end())
    info.untold_files.retract(held->second.untold_words, due);
  info.untold_files.add(file, update.info.untold_words);
  // The key is copied: the type-index half of a batch may still read the update's path.
  info.files.insert_or_assign(update.file, std::move(update.info));
  compact_untold_files(info, due);
}

void integrate_file_info(WorkspaceInfo& info, FileInfoUpdate update, bool record_file) {
  // The type-index half and the rest touch disjoint parts of the record, so they run one after
  // the other here and side by side in a batch.
  const std::vector<std::string> names = type_variable_names(update.info);
  integrate_file_types(type_index_mut(info), update.file, update, record_file, names);
  integrate_file_rest(info, update);
}

void remove_file_types(index::type_index::TypeIndex& types, std::string_view file,
                       std::span<const std::string> variable_names) {
  types.remove_file(file);
  for (const std::string& name : variable_names) index::type_index::remove_variable(types.variables, name);
}

void remove_file_rest(WorkspaceInfo& info, std::string_view file, bool keep_key_guards) {
  const auto found = info.files.find(file);
  if (found == info.files.end()) return;
  const FileInfo record = std::move(found->second);
  info.files.erase(found);
  std::vector<std::uint32_t> due;
  info.untold_files.retract(record.untold_words, due);
  compact_untold_files(info, due);
  for (const auto& [key, ranges] : record.type_defs) {
    const auto defs = info.type_defs.find(key);
    if (defs == info.type_defs.end()) continue;
    std::erase_if(defs->second, [&](const std::pair<std::string, Range>& d) { return d.first == file; });
    if (defs->second.empty()) info.type_defs.erase(defs);
  }
  remove_reference_sites(info.references, file);
  remove_reference_sites(info.template_references, file);
  remove_template_inputs(info, file);
  remove_file_parameters(info, file);
  if (!keep_key_guards) {
    remove_key_guards(info, file);
  } else if (const auto guarded = info.key_guards.find(file); guarded != info.key_guards.end()) {
    guarded->second.filed = false;  // its sites went with the file's
  }
  for (const std::string& name : record.event_target_names) decrement(info.event_targets, name);
  TextSet handled;
  for (const auto& [kind, items] : record.variables) {
    for (const VariableItem& item : items) {
      if (!info.variables.empty()) decrement(info.variables, item.name);
      std::string lower = index::ascii_lower(item.name);
      if (!info.variable_locations.empty() && handled.insert(lower).second) {
        if (const auto places = info.variable_locations.find(lower); places != info.variable_locations.end()) {
          std::erase_if(places->second, [&](const std::pair<SharedText, Range>& p) { return p.first.view() == file; });
          if (places->second.empty()) info.variable_locations.erase(places);
        }
      }
    }
  }
  for (const auto& [name, range] : record.inline_scripts) decrement(info.inline_script_uses, name);
}

void remove_file(WorkspaceInfo& info, std::string_view file) {
  const auto found = info.files.find(file);
  if (found == info.files.end()) return;
  const std::vector<std::string> names = type_variable_names(found->second);
  remove_file_types(type_index_mut(info), file, names);
  remove_file_rest(info, file);
}

void update_file(WorkspaceInfo& info, std::string_view file, const parser::ParsedFile& parsed,
                 const string_table::StringTable& table, const rules::RuleSet& rules, std::string_view path,
                 index::collect::FileTypeCollection types, bool record_file) {
  std::shared_ptr<const DerivedIndex> derived = derived_index(info, rules);
  FileInfoUpdate update = extract_file_info(std::move(derived), file, parsed, table, rules, path, std::move(types));
  integrate_file_info(info, std::move(update), record_file);
}

// ---- template upkeep

void defer_template_references(WorkspaceInfo& info, std::size_t files) {
  info.template_references_deferred = true;
  // The recompute that ends the batch discards the tracked names: none are noted meanwhile.
  type_index_mut(info).tracking_paused = true;
  // A rescan replaces files the record holds already: room for the larger of the two counts.
  info.files.reserve(std::max(info.files.size(), files));
  info.template_tokens.reserve(std::max(info.template_tokens.size(), files));
  info.template_candidate_keys.reserve(std::max(info.template_candidate_keys.size(), files));
  if (info.template_filer) return;
  try {
    info.template_filer = std::make_shared<DeferredTemplateFiler>(info.template_candidates);
  } catch (const std::system_error&) {
    // No threads to be had: the candidates are filed with each file, as outside a batch.
  }
}

void end_template_deferral(WorkspaceInfo& info) {
  if (const std::shared_ptr<DeferredTemplateFiler> filer = std::exchange(info.template_filer, nullptr))
    info.template_candidates = filer->finish();
  info.template_references_deferred = false;
  if (info.type_index.get().tracking_paused) type_index_mut(info).tracking_paused = false;
}

namespace {

// Every file's name-template references, found from the template candidates: a token can only
// refer through a template to a defined name, so each distinct (type, lower-cased name) is looked
// up once, and only the candidates under defined names are tried, each file's in token order,
// then template order, as a walk over the file's tokens tries them.
std::vector<std::vector<FileReference>> references_from_candidates(const WorkspaceInfo& info,
                                                                   std::span<const SharedText> files,
                                                                   std::span<const NameTemplate> templates,
                                                                   std::span<const std::uint8_t> answers) {
  const index::type_index::TypeIndex& types = info.type_index.get();
  // The defined keys with their lists, each part's found side by side.
  using Keyed = std::pair<const TemplateKey*, const std::vector<TemplateCandidate>*>;
  std::array<std::vector<Keyed>, TemplateCandidateParts::kParts> defined_in;
  support::parallel_for(std::size_t{0}, defined_in.size(), [&](std::size_t p) {
    for (const auto& [key, list] : info.template_candidates.parts[p])
      if (types.has_instance_lower(key.type_name, key.lower_name)) defined_in[p].emplace_back(&key, &list);
  });
  std::vector<Keyed> keyed;
  std::size_t defined_count = 0;
  for (const std::vector<Keyed>& part : defined_in) defined_count += part.size();
  keyed.reserve(defined_count);
  for (const std::vector<Keyed>& part : defined_in) keyed.insert(keyed.end(), part.begin(), part.end());

  SharedTextMap<std::size_t> slots;
  slots.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) slots.emplace(files[i], i);
  // Each candidate under a defined key is given its file's slot (none: files.size()) at once,
  // in a flat list in the keys' order; then handed to its file in that order.
  std::vector<std::size_t> offsets(keyed.size() + 1, 0);
  for (std::size_t k = 0; k < keyed.size(); ++k) offsets[k + 1] = offsets[k] + keyed[k].second->size();
  std::vector<std::size_t> slot_of(offsets.back());
  support::parallel_for(std::size_t{0}, keyed.size(), std::size_t{64}, [&](std::size_t k) {
    std::size_t at = offsets[k];
    for (const TemplateCandidate& candidate : *keyed[k].second) {
      const auto slot = slots.find(candidate.file);  // the text's kept hash
      slot_of[at++] = slot != slots.end() ? slot->second : files.size();
    }
  });
  std::vector<std::size_t> counts(files.size(), 0);
  for (const std::size_t slot : slot_of)
    if (slot < files.size()) ++counts[slot];
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> tried(files.size());  // (token, template)
  for (std::size_t i = 0; i < files.size(); ++i) tried[i].reserve(counts[i]);
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    std::size_t at = offsets[k];
    for (const TemplateCandidate& candidate : *keyed[k].second) {
      const std::size_t slot = slot_of[at++];
      if (slot < files.size()) tried[slot].emplace_back(candidate.token, candidate.template_);
    }
  }

  std::vector<std::vector<FileReference>> found(files.size());
  support::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
    auto& pairs = tried[i];
    if (pairs.empty()) return;
    const auto tokens = info.template_tokens.find(files[i]);  // the text's kept hash
    if (tokens == info.template_tokens.end()) return;
    std::sort(pairs.begin(), pairs.end());
    std::optional<FileConditions> conditions = file_conditions(info, files[i].view(), templates, answers);
    found[i] = references::template_references_of_pairs(tokens->second, pairs, files[i].view(), templates, types,
                                                        conditions ? &*conditions : nullptr);
  });
  return found;
}

}  // namespace

void recompute_template_references(WorkspaceInfo& info, const rules::RuleSet& rules) {
  end_template_deferral(info);
  info.template_references = ReferenceMap();
  std::vector<SharedText> files;
  files.reserve(info.template_tokens.size());
  for (const auto& [file, tokens] : info.template_tokens) files.push_back(file);
  const std::shared_ptr<const DerivedIndex> derived = derived_index(info, rules);
  const std::vector<NameTemplate>& templates = derived->name_templates;
  // Every pair some file's guards test is looked up in the index once, for all those files.
  const std::vector<std::uint8_t> answers = guard_name_answers(info);
  if (!templates.empty()) {
    // Each file's references are found against the index at once (reads only), then filed in
    // the files' order, as one file after the other would file them.
    std::vector<std::vector<FileReference>> found = references_from_candidates(info, files, templates, answers);
    for (std::size_t i = 0; i < files.size(); ++i)
      add_reference_sites(info.template_references, files[i], std::move(found[i]));
    // The map is made anew: each name's list, grown one file after the other, gives back the room
    // it does not use.
    give_back_unused_room(info.template_references);
  }
  // The rule-walk references under guard conditions, against the whole index: which of them hold
  // is worked out for every file side by side (reads only), then they are filed in the files' order.
  std::vector<std::pair<const SharedText*, WorkspaceInfo::GuardedFile*>> guarded;
  for (auto& [file, record] : info.key_guards)
    if (!record.guards.references.empty()) guarded.emplace_back(&file, &record);
  std::vector<std::vector<const FileReference*>> holding(guarded.size());
  support::parallel_for(std::size_t{0}, guarded.size(), std::size_t{8}, [&](std::size_t i) {
    FileConditions conditions = record_conditions(info, *guarded[i].second, templates, answers);
    holding[i] = holding_references(conditions);
  });
  for (std::size_t i = 0; i < guarded.size(); ++i)
    file_guarded_references(info.references, *guarded[i].first, *guarded[i].second, holding[i]);
  // Filed one file after the other, a name's list grows by doubling: once the whole workspace is
  // in, each list gives back the room it does not use (a pass over the lists in the map's own
  // order, cheaper than looking every reference up ahead to reserve it).
  give_back_unused_room(info.references);
  (void)type_index_mut(info).tracked_names_snapshot();
}

bool refresh_template_references(WorkspaceInfo& info, const rules::RuleSet& rules) {
  const auto changed = type_index_mut(info).tracked_names_snapshot();
  if (changed.empty()) return false;
  const std::shared_ptr<const DerivedIndex> derived = derived_index(info, rules);
  const std::vector<NameTemplate>& templates = derived->name_templates;
  const index::type_index::TypeIndex& types = info.type_index.get();
  std::vector<std::pair<SharedText, std::vector<FileReference>>> collected;
  // Each file's instance starts and its guards' answers, read once however many of its keys are
  // candidates.
  boost::unordered_flat_map<std::string_view, references::InstanceStarts> definitions;
  boost::unordered_flat_map<std::string_view, std::optional<FileConditions>> conditions_of;
  for (const auto& [type, name] : changed) {
    const std::string lower = index::ascii_lower(name.view());
    retract_key(info.template_references, type, lower);
    if (!types.has_instance_ci(type, name.view())) continue;
    const std::vector<TemplateCandidate>* candidates = info.template_candidates.find(TemplateKey{type, lower});
    if (candidates == nullptr) continue;
    for (const TemplateCandidate& candidate : *candidates) {
      const auto tokens = info.template_tokens.find(candidate.file.view());
      if (tokens == info.template_tokens.end()) continue;
      if (candidate.token >= tokens->second.size() || candidate.template_ >= templates.size()) continue;
      const NameToken& token = tokens->second[candidate.token];
      const NameTemplate& tmpl = templates[candidate.template_];
      const auto middle = references::template_middle(token.text, tmpl);
      if (!middle) continue;
      if (definitions.try_emplace(candidate.file.view(), types, candidate.file.view())
              .first->second.defines_instance_at(token.range.start))
        continue;
      auto conditions = conditions_of.find(candidate.file.view());
      if (conditions == conditions_of.end())
        conditions =
            conditions_of.try_emplace(candidate.file.view(), file_conditions(info, candidate.file.view(), templates)).first;
      if (conditions->second && !conditions->second->token_holds(candidate.token)) continue;
      auto slot = std::find_if(collected.begin(), collected.end(),
                               [&](const auto& entry) { return entry.first == candidate.file; });
      if (slot == collected.end()) {
        collected.emplace_back(candidate.file, std::vector<FileReference>());
        slot = collected.end() - 1;
      }
      slot->second.push_back(references::template_reference(token, tmpl, *middle));
    }
  }
  for (auto& [file, refs] : collected) add_reference_sites(info.template_references, file.view(), std::move(refs));
  // The files whose guarded blocks a changed definition decides: all their guarded parts again.
  std::vector<SharedText> guarded;
  for (const auto& [type, name] : changed) {
    const std::optional<std::uint32_t> id = info.guard_names.find(
        TemplateKeyView{type, name.view(), TemplateKey::hash_of(support::TextHash()(type), name.text_hash())});
    if (!id) continue;
    for (const SharedText& file : info.guard_names.files[*id])
      if (std::find(guarded.begin(), guarded.end(), file) == guarded.end()) guarded.push_back(file);
  }
  for (const SharedText& file : guarded) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    if (const auto keys = info.template_candidate_keys.find(file.view()); keys != info.template_candidate_keys.end()) {
      for (const TemplateKey& key : keys->second) {
        if (!types.has_instance_lower(key.type_name, key.lower_name)) continue;
        const std::vector<TemplateCandidate>* candidates = info.template_candidates.find(key);
        if (candidates == nullptr) continue;
        for (const TemplateCandidate& candidate : *candidates)
          if (candidate.file == file) pairs.emplace_back(candidate.token, candidate.template_);
      }
    }
    refresh_file_template_references(info, file.view(), templates, std::move(pairs));
  }
  return true;
}

std::vector<ReferenceRecord> collect_file_references(const WorkspaceInfo& info, std::string_view file,
                                                     const parser::ParsedFile& parsed,
                                                     const string_table::StringTable& table,
                                                     const rules::RuleSet& rules, std::string_view path) {
  const std::shared_ptr<const DerivedIndex> derived = derived_index(info, rules);
  std::vector<FileReference> walked;
  KeyUses keys;
  references::collect_rule_walk(parsed, table, derived->key_types, rules, path, walked,
                                KeyUseRules{derived->name_templates, &derived->key_names, &info.type_index.get()},
                                keys);
  std::vector<ReferenceRecord> out;
  out.reserve(walked.size());
  for (FileReference& ref : walked)
    out.push_back(ReferenceRecord{ref.type.str(), std::move(ref.name), SharedText(file), ref.full_range, ref.name_range, false});
  std::vector<NameToken> tokens;
  std::vector<std::uint32_t> entries;
  references::collect_name_tokens(parsed.children, parsed, table, keys, tokens, entries);
  for (FileReference& ref : references::template_references(tokens, entries, keys, file, derived->name_templates,
                                                             info.type_index.get()))
    out.push_back(ReferenceRecord{ref.type.str(), std::move(ref.name), SharedText(file), ref.full_range, ref.name_range, true});
  return out;
}

}  // namespace qelvok::info
