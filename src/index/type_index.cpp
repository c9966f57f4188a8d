// The type index record, its copy-on-write holder, and merging a file's contributions.

// GCC 12 reports a false -Wstringop-overread inside boost::container::small_vector's move when
// the name map relocates its slots (optimised builds only).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
#include "index/type_index.hpp"

#include <atomic>

#include "profiling/log.hpp"

namespace qelvok::index::type_index {

namespace {
constexpr std::string_view kLogTarget = "qelvok_index::type_index";


}  // namespace

// ---- small containers

const SharedText& CountedSet::add(SharedText text) {
  // When the text is already stored, its count rises and the stored key is returned, so callers
  // that copy the result share one allocation and the argument's own is dropped.
  if (auto* entry = counts.find_mut(text.view())) {
    ++entry->second;
    return entry->first;
  }
  return counts.try_emplace(std::move(text), 1).first->first;
}

const SharedText& CountedSet::add(std::string_view text) {
  if (auto* entry = counts.find_mut(text)) {
    ++entry->second;
    return entry->first;
  }
  // A `SharedText` is allocated only for a text that the set does not hold yet.
  return counts.try_emplace(SharedText(text), 1).first->first;
}

std::uint64_t CountedSet::count(std::string_view text) const {
  auto it = counts.find(text);
  return it == counts.end() ? 0 : it->second;
}

void counted_set::decrement(CountedSet& set, std::string_view text) {
  if (set.counts.empty()) return;
  auto* entry = set.counts.find_mut(text);
  if (entry == nullptr) return;
  // The last use erases the text instead of leaving a zero, so being present in the table means
  // being in use. A text that is absent is ignored.
  if (entry->second <= 1)
    set.counts.erase(text);
  else
    --entry->second;
}

std::size_t PendingBatch::KeyHash::operator()(const std::pair<std::string, SharedText>& key) const noexcept {
  std::size_t seed = TextHash()(key.first);
  // Hashes the bytes and not the pointer, so equal paths held in separate allocations give the
  // same hash.
  boost::hash_combine(seed, TextHash()(key.second.view()));
  return seed;
}

// ---- the record

TypeIndex::TypeIndex() : tracked(std::make_shared<TrackedCell>()) {}

InstanceMap TypeIndex::into_instances(TypeIndex&& index) {
  // The lists must be moved out before the reset below, which would destroy them. The caller's
  // index is left as a newly constructed one.
  InstanceLists lists = std::move(index.instances);
  index = TypeIndex();
  InstanceMap out;
  out.reserve(lists.size());
  lists.for_each_mut([&](const std::string& key, InstanceList& list) { out.emplace(key, std::move(list).take()); });  // drops every other field and the reference to `tracked`
  return out;
}

// Hands out the current index and counts one reader until the last copy of the returned pointer is
// gone. The deleter owns the cell, so the index stays alive even after `make_mut` has replaced
// `current_`.
std::shared_ptr<const TypeIndex> SharedIndex::snapshot() const {
  std::shared_ptr<Cell> cell = current_;
  cell->readers.fetch_add(1, std::memory_order_relaxed);
  const TypeIndex* index = &cell->index;
  return std::shared_ptr<const TypeIndex>(index, [cell = std::move(cell)](const TypeIndex*) {
    cell->readers.fetch_sub(1, std::memory_order_release);
  });
}

// Writes in place when no snapshot is outstanding; otherwise it switches to a new cell, and
// existing snapshots keep reading the old one. The returned reference must not be kept across a
// later `snapshot()`, because writes through it would then show in that snapshot.
TypeIndex& SharedIndex::make_mut() {
  // Acquire pairs with the release of every finished snapshot: their reads are done.
  if (current_->readers.load(std::memory_order_acquire) == 0) return current_->index;
  // The copy shares every table's storage; writes copy the shards and chunks they touch.
  current_ = std::make_shared<Cell>(TypeIndex(current_->index));
  return current_->index;
}

// ---- merging instances

void TypeIndex::merge(std::string_view path, TypeCollection collection) {
  profiling::Span span(profiling::Level::Info, kLogTarget, "merge",
                       {{"types", static_cast<std::uint64_t>(collection.size())}});
  auto entered = span.enter();
  merge_file(path, std::move(collection), false);
}

// Appends to whatever the index already holds: nothing recorded earlier for the path is dropped,
// so merging the same file twice records its instances twice. With `uncounted`, the file is noted
// in `uncounted_files` and its instances raise `count` but not `counted` in their name slots.
void TypeIndex::merge_file(std::string_view path, TypeCollection collection, bool uncounted) {
  // One shared text of the path for every record this merge makes.
  SharedText file;
  if (auto it = file_index.find(path); it != file_index.end())
    file = it->first;
  else if (auto u = uncounted_files.find(path); u != uncounted_files.end())
    file = *u;
  else
    file = SharedText(path);
  if (uncounted) uncounted_files.insert(file);

  TextMap<std::vector<std::uint64_t>>* file_entry = nullptr;
  for (auto& [key, found] : collection) {
    const bool subtype = is_subtype_key(key);
    InstanceList& list = instances.try_emplace(key).first->second;
    NameSlots& slots = name_index.try_emplace(key).first->second;
    // Created at the first key, so an empty collection leaves no entry for the file in
    // `file_index`.
    if (file_entry == nullptr) file_entry = &file_index.try_emplace(file).first->second;
    std::vector<std::uint64_t>& file_positions = (*file_entry)[key];
    file_positions.reserve(file_positions.size() + found.size());

    std::vector<SharedText> new_names;
    for (FoundInstance& x : found) {
      // `lower` may be a view of `x.name` itself when the name has no capitals, so `x.name` may be
      // moved only after the last use of `lower`.
      LowerName lower(x.name);
      SharedText n;
      if (!subtype) {
        // Names under subtype keys are left out, so an instance filed under both its type and a
        // subtype adds to `name_counts` once. The copy returned here lets the slot key below share
        // its storage.
        n = name_counts.add(lower.view());
      }
      // The position is the index that the instance will have after the `push_back` below. The
      // slot and the file both store it, so nothing may be added to `list` in between.
      const std::uint64_t p = list.size();
      auto* slot_entry = slots.find_mut(lower.view());
      if (slot_entry == nullptr) {
        // A subtype name has no text from `name_counts`, so one is made here, but only when a new
        // slot needs a key.
        if (n.empty() && !lower.view().empty()) n = SharedText(lower.view());
        slot_entry = slots.try_emplace(n).first;
      }
      NameSlot& slot = slot_entry->second;
      // Tested before the increment, so only the first definition of a name is noted. If two
      // instances named "abc" land at positions 7 and 8 in a new slot, its count ends at 2 and the
      // name is listed once.
      if (slot.count == 0) new_names.push_back(slot_entry->first);
      ++slot.count;
      if (!uncounted) ++slot.counted;
      slot.positions.push_back(p);
      file_positions.push_back(p);
      list.push_back(TypeInstance{file, std::move(x.name), std::move(x.required_loc_keys),
                                  std::move(x.primary_loc_key), x.end_line, x.end_column, x.line,
                                  x.column});
    }
    // Changes are noted only after all instances of this key are in the list and the slots.
    for (SharedText& n : new_names) note_definition_change(key, std::move(n), true);
  }
}

// ---- records

void TypeIndex::merge_file_records(std::string_view path, RecordCollection records) {
  // Leaves no entry in `record_files` for a file without records.
  if (records.links.empty() && records.prefixes.empty()) return;
  SharedText file(path);
  if (auto it = record_files.find(path); it != record_files.end()) file = it->first;
  FileRecordPlaces& places = record_files[file];
  for (LinkInput& in : records.links) {
    LinkRecordsByName& by_name = link_records.try_emplace(in.type_key).first->second;
    // The lower-cased name is the lookup key, while the record keeps the name as written; it must
    // be made before `in.name` is moved.
    std::string lower = ascii_lower(in.name);
    by_name[lower].push_back(LinkRecord{std::move(in.name), std::move(in.target_type),
                                         ascii_lower(in.target_name), file, in.end.line,
                                         in.end.column, in.start.line, in.start.column});
    // Remembers under which keys the file's records were stored, one pair per link, so two links
    // with the same key and name appear twice. The type key is moved last because the lookup above
    // needs it.
    places.links.emplace_back(std::move(in.type_key), std::move(lower));
  }
  for (PrefixInput& in : records.prefixes) {
    prefix_records[in.base_type].push_back(PrefixRecord{ascii_lower(in.prefix), ascii_lower(in.replacement),
                                      file, in.end.line, in.end.column, in.start.line,
                                      in.start.column});
    places.prefix_bases.push_back(std::move(in.base_type));
  }
}

// ---- dynamic values and name registries

void remove_file_values(DynamicValueMap& map, std::string_view path) {
  auto* entry = map.by_file.find_mut(path);
  if (entry == nullptr) return;
  // The list is taken out before its entry is erased. It also keeps the texts alive while the
  // tables that share them drop theirs.
  std::vector<std::pair<SharedText, SharedText>> pairs = std::move(entry->second);
  map.by_file.erase(path);
  for (const auto& [kind, value] : pairs) {
    auto* k = map.values.find_mut(kind.view());
    if (k == nullptr) continue;
    // Each recorded pair stands for one earlier add, so one decrement per pair takes back exactly
    // what this file contributed and leaves values that other files also write.
    counted_set::decrement(k->second, value.view());
    if (k->second.empty()) map.values.erase(kind.view());
  }
}

void replace_file_values(DynamicValueMap& map, std::string_view path, FileValues values) {
  // The old contribution goes first, so reading a file again does not raise its counts a second
  // time.
  remove_file_values(map, path);
  std::vector<std::pair<SharedText, SharedText>> recorded;
  for (auto& [kind, list] : values) {
    auto* k = map.values.find_mut(kind);
    if (k == nullptr) k = map.values.try_emplace(SharedText(kind)).first;
    for (const std::string& v : list) {
      const SharedText& stored = k->second.add(std::string_view(v));
      // Repeats are recorded too: a value listed twice counts 2 and is later decremented twice.
      recorded.emplace_back(k->first, stored);
    }
  }
  if (recorded.empty()) return;
  map.by_file.emplace(std::string(path), std::move(recorded));
}

void remove_file_names(NameRegistry& registry, std::string_view path) {
  auto* entry = registry.by_file.find_mut(path);
  if (entry == nullptr) return;
  std::vector<SharedText> names = std::move(entry->second);
  registry.by_file.erase(path);
  for (const SharedText& n : names) counted_set::decrement(registry.names, n.view());
}

void replace_file_names(NameRegistry& registry, std::string_view path,
                        const std::vector<std::string>& names) {
  // Runs before the test for an empty list, so passing no names clears what the file had
  // registered.
  remove_file_names(registry, path);
  if (names.empty()) return;
  std::vector<SharedText> recorded;
  recorded.reserve(names.size());
  for (const std::string& name : names) {
    LowerName lower(name);
    recorded.push_back(registry.names.add(lower.view()));
  }
  registry.by_file.emplace(SharedText(path), std::move(recorded));
}

// Builds the new set aside and then swaps out the old one whole. These names belong to no file and
// carry no count, so removing a file never takes one away.
void set_extra_names(NameRegistry& registry, const std::vector<std::string>& names) {
  ShardedTable<SharedTextSet> extra;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    LowerName lower(name);
    // The test avoids allocating a second text for a name that repeats or differs only in ASCII
    // case.
    if (!extra.contains(lower.view())) extra.insert(SharedText(lower.view()));
  }
  registry.extra = std::move(extra);
}

bool is_known_name_in(const NameRegistry& registry, std::string_view name) {
  const std::string lower = ascii_lower(name);
  return registry.names.contains(lower) || registry.extra.contains(lower);
}

// Kind and value are compared as given, unlike registry names: `replace_file_values` stores them
// without changing letter case, so callers must pass the same spelling.
bool has_dynamic_value(const DynamicValueMap& map, std::string_view kind, std::string_view value) {
  auto it = map.values.find(kind);
  return it != map.values.end() && it->second.contains(value);
}

}  // namespace qelvok::index::type_index
