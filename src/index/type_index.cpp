// The type index record, its copy-on-write holder, and merging a file's contributions.

// GCC 12 reports a false -Wstringop-overread inside boost::container::small_vector's move when
// the name map relocates its slots (optimised builds only).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
#include "index/type_index.hpp"

#include <atomic>

#include "profiling/log.hpp"
#include "support/parallel.hpp"

namespace qelvok::index::type_index {

namespace {
constexpr std::string_view kLogTarget = "qelvok_index::type_index";

bool has_dot(std::string_view key) { return key.find('.') != std::string_view::npos; }

// Instances copied per task of the parallel clone.
constexpr std::size_t kCloneChunk = 2048;

// A deep copy of the index, made on the data-parallel pool: the fields are copied side by side
// and the long instance lists in chunks, so an edit that must copy the index (a reader holds a
// snapshot) waits for the slowest part instead of the sum. `tracked` is shared, as by the
// copy constructor.
TypeIndex clone_index(const TypeIndex& from) {
  TypeIndex out;
  out.tracked = from.tracked;
  out.pending = from.pending;
  out.ready = from.ready;
  // The instance lists get their size first (cheap empty records), then are filled by chunks.
  struct Chunk {
    const std::vector<TypeInstance>* from;
    std::vector<TypeInstance>* to;
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Chunk> chunks;
  out.instances.reserve(from.instances.size());
  for (const auto& [key, list] : from.instances) {
    auto& target = out.instances.emplace(key, std::vector<TypeInstance>(list.size())).first->second;
    for (std::size_t begin = 0; begin < list.size(); begin += kCloneChunk)
      chunks.push_back(Chunk{&list, &target, begin, std::min(list.size(), begin + kCloneChunk)});
  }
  support::TaskGroup group;
  group.run([&] { out.known_files = from.known_files; });
  group.run([&] { out.name_counts = from.name_counts; });
  group.run([&] { out.name_index = from.name_index; });
  group.run([&] { out.uncounted_files = from.uncounted_files; });
  group.run([&] { out.file_index = from.file_index; });
  group.run([&] {
    out.link_records = from.link_records;
    out.prefix_records = from.prefix_records;
    out.record_files = from.record_files;
  });
  group.run([&] { out.variables = from.variables; });
  group.run([&] {
    out.scripted_loc_names = from.scripted_loc_names;
    out.scripted_gui_names = from.scripted_gui_names;
  });
  group.run([&] {
    out.dynamic_values = from.dynamic_values;
    out.value_set_values = from.value_set_values;
  });
  group.run([&] {
    support::parallel_for(std::size_t{0}, chunks.size(), [&](std::size_t c) {
      const Chunk& chunk = chunks[c];
      std::copy(chunk.from->begin() + static_cast<std::ptrdiff_t>(chunk.begin),
                chunk.from->begin() + static_cast<std::ptrdiff_t>(chunk.end),
                chunk.to->begin() + static_cast<std::ptrdiff_t>(chunk.begin));
    });
  });
  group.wait();
  return out;
}
}  // namespace

// ---- small containers

const SharedText& CountedSet::add(SharedText text) {
  auto it = counts.find(text.view());
  if (it != counts.end()) {
    ++it->second;
    return it->first;
  }
  return counts.emplace(std::move(text), 1).first->first;
}

const SharedText& CountedSet::add(std::string_view text) {
  auto it = counts.find(text);
  if (it != counts.end()) {
    ++it->second;
    return it->first;
  }
  return counts.emplace(SharedText(text), 1).first->first;
}

std::uint64_t CountedSet::count(std::string_view text) const {
  auto it = counts.find(text);
  return it == counts.end() ? 0 : it->second;
}

void counted_set::decrement(CountedSet& set, std::string_view text) {
  if (set.counts.empty()) return;
  auto it = set.counts.find(text);
  if (it == set.counts.end()) return;
  if (it->second <= 1)
    set.counts.erase(it);
  else
    --it->second;
}

std::size_t PendingBatch::KeyHash::operator()(const std::pair<std::string, SharedText>& key) const noexcept {
  std::size_t seed = TextHash()(key.first);
  boost::hash_combine(seed, TextHash()(key.second.view()));
  return seed;
}

// ---- the record

TypeIndex::TypeIndex() : tracked(std::make_shared<TrackedCell>()) {}

InstanceMap TypeIndex::into_instances(TypeIndex&& index) {
  InstanceMap out = std::move(index.instances);
  index = TypeIndex();  // drops every other field and the reference to `tracked`
  return out;
}

std::shared_ptr<const TypeIndex> SharedIndex::snapshot() const {
  std::shared_ptr<Cell> cell = current_;
  cell->readers.fetch_add(1, std::memory_order_relaxed);
  const TypeIndex* index = &cell->index;
  return std::shared_ptr<const TypeIndex>(index, [cell = std::move(cell)](const TypeIndex*) {
    cell->readers.fetch_sub(1, std::memory_order_release);
  });
}

TypeIndex& SharedIndex::make_mut() {
  // Acquire pairs with the release of every finished snapshot: their reads are done.
  if (current_->readers.load(std::memory_order_acquire) == 0) return current_->index;
  current_ = std::make_shared<Cell>(clone_index(current_->index));
  return current_->index;
}

// ---- merging instances

void TypeIndex::merge(std::string_view path, TypeCollection collection) {
  profiling::Span span(profiling::Level::Info, kLogTarget, "merge",
                       {{"types", static_cast<std::uint64_t>(collection.size())}});
  auto entered = span.enter();
  merge_file(path, std::move(collection), false);
}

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
    const bool subtype = has_dot(key);
    auto inst_it = instances.find(key);
    if (inst_it == instances.end()) inst_it = instances.emplace(key, std::vector<TypeInstance>{}).first;
    auto names_it = name_index.find(key);
    if (names_it == name_index.end()) names_it = name_index.emplace(key, SharedTextMap<NameSlot>{}).first;
    if (file_entry == nullptr) {
      auto f = file_index.find(path);
      if (f == file_index.end()) f = file_index.emplace(file, TextMap<std::vector<std::uint64_t>>{}).first;
      file_entry = &f->second;
    }
    auto pos_it = file_entry->find(key);
    if (pos_it == file_entry->end()) pos_it = file_entry->emplace(key, std::vector<std::uint64_t>{}).first;

    std::vector<TypeInstance>& list = inst_it->second;
    SharedTextMap<NameSlot>& slots = names_it->second;
    std::vector<std::uint64_t>& file_positions = pos_it->second;
    file_positions.reserve(file_positions.size() + found.size());

    std::vector<SharedText> new_names;
    for (FoundInstance& x : found) {
      LowerName lower(x.name);
      SharedText n;
      if (!subtype) {
        n = name_counts.add(lower.view());
      }
      const std::uint64_t p = list.size();
      auto slot_it = slots.find(lower.view());
      if (slot_it == slots.end()) {
        if (n.empty() && !lower.view().empty()) n = SharedText(lower.view());
        slot_it = slots.emplace(n, NameSlot{}).first;
      }
      NameSlot& slot = slot_it->second;
      if (slot.count == 0) new_names.push_back(slot_it->first);
      ++slot.count;
      if (!uncounted) ++slot.counted;
      slot.positions.push_back(p);
      file_positions.push_back(p);
      list.push_back(TypeInstance{file, std::move(x.name), std::move(x.required_loc_keys),
                                  std::move(x.primary_loc_key), x.end_line, x.end_column, x.line,
                                  x.column});
    }
    for (SharedText& n : new_names) note_definition_change(key, std::move(n), true);
  }
}

// ---- records

void TypeIndex::merge_file_records(std::string_view path, RecordCollection records) {
  if (records.links.empty() && records.prefixes.empty()) return;
  SharedText file(path);
  if (auto it = record_files.find(path); it != record_files.end()) file = it->first;
  FileRecordPlaces& places = record_files[file];
  for (LinkInput& in : records.links) {
    auto type_it = link_records.find(in.type_key);
    if (type_it == link_records.end())
      type_it = link_records.emplace(in.type_key, TextMap<std::vector<LinkRecord>>{}).first;
    std::string lower = ascii_lower(in.name);
    auto name_it = type_it->second.find(lower);
    if (name_it == type_it->second.end())
      name_it = type_it->second.emplace(lower, std::vector<LinkRecord>{}).first;
    name_it->second.push_back(LinkRecord{std::move(in.name), std::move(in.target_type),
                                         ascii_lower(in.target_name), file, in.end.line,
                                         in.end.column, in.start.line, in.start.column});
    places.links.emplace_back(std::move(in.type_key), std::move(lower));
  }
  for (PrefixInput& in : records.prefixes) {
    auto it = prefix_records.find(in.base_type);
    if (it == prefix_records.end())
      it = prefix_records.emplace(in.base_type, std::vector<PrefixRecord>{}).first;
    it->second.push_back(PrefixRecord{ascii_lower(in.prefix), ascii_lower(in.replacement),
                                      file, in.end.line, in.end.column, in.start.line,
                                      in.start.column});
    places.prefix_bases.push_back(std::move(in.base_type));
  }
}

// ---- dynamic values and name registries

void remove_file_values(DynamicValueMap& map, std::string_view path) {
  auto it = map.by_file.find(path);
  if (it == map.by_file.end()) return;
  std::vector<std::pair<SharedText, SharedText>> pairs = std::move(it->second);
  map.by_file.erase(it);
  for (const auto& [kind, value] : pairs) {
    auto k = map.values.find(kind.view());
    if (k == map.values.end()) continue;
    counted_set::decrement(k->second, value.view());
    if (k->second.empty()) map.values.erase(k);
  }
}

void replace_file_values(DynamicValueMap& map, std::string_view path, FileValues values) {
  remove_file_values(map, path);
  std::vector<std::pair<SharedText, SharedText>> recorded;
  for (auto& [kind, list] : values) {
    auto k = map.values.find(kind);
    if (k == map.values.end()) k = map.values.emplace(SharedText(kind), CountedSet{}).first;
    for (const std::string& v : list) {
      const SharedText& stored = k->second.add(std::string_view(v));
      recorded.emplace_back(k->first, stored);
    }
  }
  if (recorded.empty()) return;
  map.by_file.emplace(std::string(path), std::move(recorded));
}

void remove_file_names(NameRegistry& registry, std::string_view path) {
  auto it = registry.by_file.find(path);
  if (it == registry.by_file.end()) return;
  std::vector<SharedText> names = std::move(it->second);
  registry.by_file.erase(it);
  for (const SharedText& n : names) counted_set::decrement(registry.names, n.view());
}

void replace_file_names(NameRegistry& registry, std::string_view path,
                        const std::vector<std::string>& names) {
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

void set_extra_names(NameRegistry& registry, const std::vector<std::string>& names) {
  SharedTextSet extra;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    LowerName lower(name);
    if (!extra.contains(lower.view())) extra.insert(SharedText(lower.view()));
  }
  registry.extra = std::move(extra);
}

bool is_known_name_in(const NameRegistry& registry, std::string_view name) {
  const std::string lower = ascii_lower(name);
  return registry.names.contains(lower) || registry.extra.contains(lower);
}

bool has_dynamic_value(const DynamicValueMap& map, std::string_view kind, std::string_view value) {
  auto it = map.values.find(kind);
  return it != map.values.end() && it->second.contains(value);
}

}  // namespace qelvok::index::type_index
