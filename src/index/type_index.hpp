#pragma once
// The type index: every instance of every rules type that the workspace, the base game and the
// parent mods define, with subtype memberships, link and prefix records, scripted localisation
// and scripted GUI names, dynamic values, value-set values, variables and known files.
//
// Concurrency model. The index has no lock. Its holder (SharedIndex below, kept by the workspace
// info under its reader/writer lock) hands readers a shared snapshot that never changes; a writer
// asks for a writable index and gets the same record when nobody else holds it, or a private copy
// otherwise (copy on write). All copies of one index share one TrackedNames behind one mutex:
// that is the only state written through a shared reference.
//
// The maps and the instance lists are sharded tables and chunked vectors (index/cow_table.hpp):
// a copy of the index shares their storage, so it costs pointer copies, and a write after the
// copy duplicates only the shards and chunks it touches.
//
// Invariants kept by every merge and removal (K a type key, F a file, p a position):
//  1. p is in file_index[F][K] exactly when instances[K][p].file is F.
//  2. p is in name_index[K][lower(instances[K][p].name)].positions.
//  3. A NameSlot's count is the number of its positions; counted <= count.
//  4. name_counts[n] counts the instances named n under every type key without '.'.
//  5. Every type key of `instances` has an entry in `name_index`.
// Names are folded in ASCII only; type keys and paths are compared byte for byte.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "index/cow_table.hpp"
#include "index/known_files.hpp"
#include "index/shared_text.hpp"
#include "index/variables.hpp"

namespace qelvok::index::type_index {

// One instance as a file's collector found it (a TypeInstance without its file).
struct FoundInstance {
  std::string name;
  std::vector<std::string> required_loc_keys;
  std::optional<std::string> primary_loc_key;
  std::uint32_t end_line = 0;
  std::uint16_t end_column = 0;
  std::uint32_t line = 0;
  std::uint16_t column = 0;
  friend bool operator==(const FoundInstance&, const FoundInstance&) = default;
};

struct TypeInstance {
  SharedText file;
  std::string name;
  std::vector<std::string> required_loc_keys;
  std::optional<std::string> primary_loc_key;
  std::uint32_t end_line = 0;
  std::uint16_t end_column = 0;
  std::uint32_t line = 0;
  std::uint16_t column = 0;
  friend bool operator==(const TypeInstance&, const TypeInstance&) = default;
};

struct NameSlot {
  std::uint64_t count = 0;
  std::uint64_t counted = 0;  // instances whose file is not in uncounted_files
  boost::container::small_vector<std::uint64_t, 2> positions;
};

struct LinkRecord {
  std::string name;         // as written
  std::string target_type;  // a type key
  std::string target_name;  // ASCII-lower-cased
  SharedText file;
  std::uint32_t end_line = 0;
  std::uint16_t end_column = 0;
  std::uint32_t line = 0;
  std::uint16_t column = 0;
};

struct PrefixRecord {
  std::string prefix;       // ASCII-lower-cased
  std::string replacement;  // ASCII-lower-cased
  SharedText file;
  std::uint32_t end_line = 0;
  std::uint16_t end_column = 0;
  std::uint32_t line = 0;
  std::uint16_t column = 0;
};

// A multiset of texts: text → count, entries erased when their count reaches 0.
struct CountedSet {
  ShardedTable<SharedTextMap<std::uint64_t>> counts;

  // Adds one; answers the key stored in the set (the given text when it was new).
  const SharedText& add(SharedText text);
  // As above; a shared text is made only when the text is new to the set.
  const SharedText& add(std::string_view text);
  bool contains(std::string_view text) const { return counts.contains(text); }
  std::uint64_t count(std::string_view text) const;
  bool empty() const { return counts.empty(); }
  std::size_t size() const { return counts.size(); }
};

namespace counted_set {
// Subtracts one; erases the entry at 0; nothing when absent.
void decrement(CountedSet& set, std::string_view text);
}  // namespace counted_set

struct NameRegistry {
  CountedSet names;                                              // lower-cased names of files
  ShardedTable<SharedTextMap<std::vector<SharedText>>> by_file;  // in file order, duplicates kept
  ShardedTable<SharedTextSet> extra;                             // installed whole (base game)
};

struct DynamicValueMap {
  ShardedTable<SharedTextMap<CountedSet>> values;  // kind → values (case kept)
  ShardedTable<TextMap<std::vector<std::pair<SharedText, SharedText>>>> by_file;  // (kind, value) pairs
};

// Whether a type key names a subtype ("type.subtype").
inline bool is_subtype_key(std::string_view key) { return key.find('.') != std::string_view::npos; }

// What one file defines, per type key, in file order.
using TypeCollection = TextMap<std::vector<FoundInstance>>;
// Dynamic values (or value-set values) of one file: kind → values.
using FileValues = TextMap<std::vector<std::string>>;

struct LinePos {
  std::uint32_t line = 0;
  std::uint16_t column = 0;
};

struct LinkInput {
  std::string type_key;  // type "." subtype
  std::string name;      // as written
  std::string target_type;
  std::string target_name;  // as written
  LinePos end;
  LinePos start;
};

struct PrefixInput {
  std::string base_type;
  std::string prefix;
  std::string replacement;
  LinePos end;
  LinePos start;
};

struct RecordCollection {
  std::vector<LinkInput> links;
  std::vector<PrefixInput> prefixes;
};

struct TrackedNames {
  TextMap<SharedTextSet> changed;
  TextMap<SharedTextSet> referenced;
};

// The shared cell of TrackedNames.
struct TrackedCell {
  std::mutex mutex;
  TrackedNames names;
};

struct PendingBatch {
  struct KeyHash {
    std::size_t operator()(const std::pair<std::string, SharedText>& key) const noexcept;
  };
  std::string file;
  // (type key, name) → defined_before
  boost::unordered_flat_map<std::pair<std::string, SharedText>, bool, KeyHash> changes;
};

// Where the link and prefix records of one file sit, so that removing the file visits only them.
struct FileRecordPlaces {
  std::vector<std::pair<std::string, std::string>> links;  // (type key, lower-cased name)
  std::vector<std::string> prefix_bases;
};

// One place of an instance, owning its file text.
struct InstanceLocation {
  SharedText file;
  std::uint32_t end_line = 0;
  std::uint16_t end_column = 0;
  std::uint32_t line = 0;
  std::uint16_t column = 0;
  std::string_view type_key;  // the list it was found in ("type" or "type.subtype"); refers into the index
  friend bool operator==(const InstanceLocation&, const InstanceLocation&) = default;
};

// An instance of a file with its type key; both refer into the index.
struct FileInstance {
  std::string_view type_key;
  const TypeInstance* instance = nullptr;
};

// Instance lists as the base-game payload and the cache carry them.
using InstanceMap = TextMap<std::vector<TypeInstance>>;
// Instance lists as the index keeps them.
using InstanceList = ChunkedVector<TypeInstance>;
using InstanceLists = ShardedTable<TextMap<InstanceList>>;
using NameSlots = ShardedTable<SharedTextMap<NameSlot>>;
using LinkRecordsByName = ShardedTable<TextMap<std::vector<LinkRecord>>>;

class TypeIndex {
 public:
  TypeIndex();  // an empty index; `new_index` in the system's wording
  // Copies share `tracked` and, until either writes, the storage of every table.
  TypeIndex(const TypeIndex&) = default;
  TypeIndex(TypeIndex&&) noexcept = default;
  TypeIndex& operator=(const TypeIndex&) = default;
  TypeIndex& operator=(TypeIndex&&) noexcept = default;

  // Takes the instance map out; the rest of the index is dropped.
  static InstanceMap into_instances(TypeIndex&& index);

  // ---- merging (only adds; a caller that replaces a file removes it first)
  void merge(std::string_view path, TypeCollection collection);
  void merge_file(std::string_view path, TypeCollection collection, bool uncounted);
  void merge_file_records(std::string_view path, RecordCollection records);
  // Instances that link and prefix records imply and the lists lack become real instances, under
  // the file of the record. Called once on a freshly built base-game index.
  void add_derived_instances();

  // ---- removing
  void remove_file(std::string_view path);
  void apply_name_set(const SharedTextSet& paths);

  // ---- tracked names
  // Nothing is noted while `tracking_paused` is set (a batch whose end recomputes every
  // name-template reference and discards the tracked names).
  void note_definition_change(std::string_view type_key, SharedText name, bool added);
  void begin_pending(std::string_view path);
  void commit_pending();
  // Adds the pair to the referenced names; whether it was new there.
  bool track_name(std::string_view type_key, SharedText name);
  bool has_tracked_names() const;
  bool is_tracked_name(std::string_view type_key, std::string_view name) const;
  // Empties both maps; the pairs sorted by type key then name, without duplicates.
  std::vector<std::pair<std::string, SharedText>> tracked_names_snapshot();

  // ---- instance tests
  bool has_direct_instance(std::string_view type_key, std::string_view name) const;
  bool has_instance(std::string_view type_key, std::string_view name, std::uint8_t depth) const;
  // ASCII case-insensitive on the name, records followed to depth 4.
  bool has_instance_ci(std::string_view type_key, std::string_view name) const;
  // The same for a name already lower-cased, looked up by the hashes the texts keep.
  bool has_instance_lower(const SharedText& type_key, const SharedText& lower_name) const;

  // ---- queries
  std::vector<FileInstance> instances_in_file(std::string_view path) const;
  const TypeInstance* find_instance_at(std::string_view path, std::string_view type_key,
                                       std::string_view name, std::uint32_t line,
                                       std::uint16_t column) const;
  std::vector<std::string_view> find_instance_types(std::string_view path, std::string_view type_key,
                                                    std::string_view name, LinePos position) const;
  std::optional<std::string_view> first_instance_named(std::string_view type_key,
                                                       std::string_view name) const;
  std::vector<InstanceLocation> instances_named(std::string_view name) const;
  std::uint64_t count_instances_named(std::string_view type_key, std::string_view name) const;
  bool is_any_instance_name(std::string_view name) const;

  // ---- fields
  std::optional<PendingBatch> pending;
  bool tracking_paused = false;
  KnownFiles known_files;
  InstanceLists instances;
  CountedSet name_counts;
  ShardedTable<TextMap<NameSlots>> name_index;
  std::shared_ptr<TrackedCell> tracked;
  ShardedTable<SharedTextSet> uncounted_files;
  ShardedTable<SharedTextMap<TextMap<std::vector<std::uint64_t>>>> file_index;
  ShardedTable<TextMap<LinkRecordsByName>> link_records;
  ShardedTable<TextMap<std::vector<PrefixRecord>>> prefix_records;
  VariableSet variables;
  NameRegistry scripted_loc_names;
  NameRegistry scripted_gui_names;
  DynamicValueMap dynamic_values;
  DynamicValueMap value_set_values;
  bool ready = false;
  // Kept beside the records by merge_file_records and the removals.
  ShardedTable<SharedTextMap<FileRecordPlaces>> record_files;

 private:
  void retract_name(std::string_view type_key, bool subtype_key, const TypeInstance& instance,
                    std::uint64_t position, bool uncounted, bool edit_positions,
                    std::vector<std::pair<std::string, SharedText>>* removed);
  void remove_records_of(std::string_view path);
  void remove_records_in(const SharedTextSet& paths);
  const TypeInstance& instance_at(const InstanceList& list, std::uint64_t p) const;
};

// An empty index.
inline TypeIndex new_index() { return TypeIndex(); }

// Dynamic values and name registries of one file (replacing what the file gave before).
void replace_file_values(DynamicValueMap& map, std::string_view path, FileValues values);
void remove_file_values(DynamicValueMap& map, std::string_view path);
void replace_file_names(NameRegistry& registry, std::string_view path,
                        const std::vector<std::string>& names);
void remove_file_names(NameRegistry& registry, std::string_view path);
void set_extra_names(NameRegistry& registry, const std::vector<std::string>& names);
bool is_known_name_in(const NameRegistry& registry, std::string_view name);
bool has_dynamic_value(const DynamicValueMap& map, std::string_view kind, std::string_view value);

// The pseudo path under which the base game's dynamic values are recorded.
inline constexpr std::string_view kVanillaDynamicPath = "<vanilla-dynamic>";

// Holder of the index: readers take snapshots, the writer copies on write. Not thread-safe by
// itself: the workspace info guards it with its reader/writer lock (snapshots are taken under
// the read side, `make_mut` runs under the write side). A snapshot may be kept and read after
// the lock is released, for as long as the reader likes.
class SharedIndex {
 public:
  SharedIndex() : current_(std::make_shared<Cell>(TypeIndex())) {}
  explicit SharedIndex(TypeIndex index) : current_(std::make_shared<Cell>(std::move(index))) {}

  // A read-only snapshot that never changes.
  std::shared_ptr<const TypeIndex> snapshot() const;
  // The current index, for a caller that holds the holder's lock while it reads.
  const TypeIndex& get() const { return current_->index; }
  // The index to write: the current one when no snapshot of it is alive, else a copy that
  // replaces it (the old one stays untouched for its readers; the copy shares its storage until
  // it writes).
  TypeIndex& make_mut();

 private:
  struct Cell {
    explicit Cell(TypeIndex value) : index(std::move(value)) {}
    TypeIndex index;
    // Live snapshots of this index. A snapshot's release (last copy gone) decrements it with
    // release order; the writer reads it with acquire order before writing in place.
    std::atomic<std::uint64_t> readers{0};
  };
  std::shared_ptr<Cell> current_;
};

}  // namespace qelvok::index::type_index
