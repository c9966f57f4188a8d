#include "string_table/string_table.hpp"
#include "string_table/overlay_room.hpp"
#include "string_table/intern_all.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

#include "support/unicode.hpp"

namespace qelvok::string_table {

namespace {

// Bump allocation from a list of chunks (the shared step of the text and record arenas): `size`
// bytes aligned to `align` (a power of two, at most the alignment of operator new). A request of
// half a chunk or more gets a chunk of its own and leaves the current chunk in use.
char* bump_allocate(std::vector<std::unique_ptr<char[]>>& chunks, char*& cursor, std::size_t& left,
                    std::size_t& next_chunk, std::size_t size, std::size_t align) {
  std::size_t pad = (align - (reinterpret_cast<std::uintptr_t>(cursor) & (align - 1))) & (align - 1);
  if (cursor == nullptr || size + pad > left) {
    if (size >= next_chunk / 2) {
      chunks.push_back(std::make_unique_for_overwrite<char[]>(size));
      return chunks.back().get();
    }
    chunks.push_back(std::make_unique_for_overwrite<char[]>(next_chunk));
    cursor = chunks.back().get();
    left = next_chunk;
    pad = 0;
    if (next_chunk < (1u << 20)) next_chunk *= 2;
  }
  char* out = cursor + pad;
  cursor = out + size;
  left -= size + pad;
  return out;
}

// The write lock of a shared shard. An insertion holds it for a few hundred nanoseconds, so a
// thread that finds it taken first spins briefly: going to sleep and being woken up would cost
// far more than the wait, and on a busy machine a woken thread may wait a whole time slice for
// a processor. Only a long wait (the holder grows the shard's table, or was preempted) sleeps.
// The lock word is 0 when free, 1 when taken, 2 when taken and a thread may be asleep on it
// (the classic three-state futex lock; C++20 atomic wait/notify is the futex). Taking the lock
// is an acquire and giving it back a release, so everything the holder wrote is seen by the
// next holder.
class WriteLock {
 public:
  void lock() {
    std::uint32_t c = 0;
    if (state_.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    for (int i = 0; i < kSpins; ++i) {
      pause();
      c = state_.load(std::memory_order_relaxed);
      if (c == 0 && state_.compare_exchange_weak(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    }
    // Sleep until it is free, marking the word 2 so that the holder wakes a sleeper up.
    c = state_.exchange(2, std::memory_order_acquire);
    while (c != 0) {
      state_.wait(2, std::memory_order_relaxed);
      c = state_.exchange(2, std::memory_order_acquire);
    }
  }
  void unlock() {
    if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
  }

 private:
  static constexpr int kSpins = 200;
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  std::atomic<std::uint32_t> state_{0};
};

// One entry of a shared shard: its ids and its text, which follows the record in memory.
// The inserting thread builds it (length and text) before it takes the shard's lock, the writer
// sets its ids under the lock before it is published; never changed afterwards.
struct Record {
  InternedText ids;  // (folded, exact) of the text
  std::uint32_t length;
  std::string_view text() const { return {reinterpret_cast<const char*>(this + 1), length}; }
};

// Entry 0 of every shard: the empty text (never found by a lookup; interning "" returns (0, 0)).
const Record kEmptyRecord{InternedText{0, 0}, 0};

std::uint64_t text_hash(std::string_view text) { return detail::TextHash{}(text); }

// The lookup of a shard: open addressing with linear probing, at most half full. A slot is one
// 64-bit word: the record's address in the low 48 bits and the top 16 bits of its text's hash
// above them (a probe compares texts only when those agree, and growing never touches the
// records); 0 is an empty slot. Only the shard's writer stores into slots, and a slot once set
// never changes; readers probe without a lock. The words are zeroed when the table is made, so
// its pages are touched then and not later under the shard's lock. Beside the words, for the
// writer alone, the low 32 bits of each set slot's hash: growing reads them instead of the
// records (which would cost a cache miss a record); they follow the words in the same block.
// Readers do not read this header: they find the words and capacity in the table's view word
// (see SlotView).
struct SlotTable {
  static constexpr unsigned kTagShift = 48;
  static constexpr std::uint64_t kAddressMask = (std::uint64_t{1} << kTagShift) - 1;
  static std::uint64_t tag_of(std::uint64_t hash) { return hash & ~kAddressMask; }
  static std::uint64_t word(const Record* r, std::uint64_t hash) {
    return tag_of(hash) | reinterpret_cast<std::uintptr_t>(r);
  }
  static const Record* record_of(std::uint64_t word) {
    return reinterpret_cast<const Record*>(static_cast<std::uintptr_t>(word & kAddressMask));
  }

  // `capacity`: a power of two, at least 2.
  explicit SlotTable(std::size_t capacity)
      : mask(capacity - 1),
        block(std::make_unique_for_overwrite<std::uint64_t[]>(capacity + capacity / 2)),
        words(block.get()),
        low_hashes(reinterpret_cast<std::uint32_t*>(block.get() + capacity)) {
    // A view keeps the words' address in 48 bits (what user space gets on x86-64 and AArch64).
    if (((reinterpret_cast<std::uintptr_t>(block.get()) + (capacity + capacity / 2) * 8) & ~kAddressMask) != 0)
      throw std::bad_alloc();
    std::memset(words, 0, capacity * sizeof(std::uint64_t));
  }
  SlotTable(const SlotTable&) = delete;
  SlotTable& operator=(const SlotTable&) = delete;
  std::size_t capacity() const { return mask + 1; }
  std::uint64_t load(std::size_t i, std::memory_order order) const {
    return std::atomic_ref<std::uint64_t>(words[i]).load(order);
  }
  void store(std::size_t i, std::uint64_t word) { std::atomic_ref<std::uint64_t>(words[i]).store(word, std::memory_order_release); }

  const std::size_t mask;
  const std::unique_ptr<std::uint64_t[]> block;
  std::uint64_t* const words;
  std::uint32_t* const low_hashes;  // writer only; valid where the word is set
};

// What a reader needs of a shard's current table, in one word that the shard's writer replaces
// when the table grows: the address of its slot words in the low 48 bits, the log2 of its
// capacity above them. The views of all shards sit together (Shards::views), eight to a cache
// line, so a lookup reads one word that stays cached instead of a header per shard.
class SlotView {
 public:
  explicit SlotView(std::uint64_t packed) : packed_(packed) {}
  static std::uint64_t pack(const SlotTable& t) {
    return reinterpret_cast<std::uintptr_t>(t.words) |
           (static_cast<std::uint64_t>(std::countr_zero(t.capacity())) << SlotTable::kTagShift);
  }

  // The record of a text, null when the table does not hold it.
  const Record* find(std::string_view text, std::uint64_t hash) const {
    std::uint64_t* const w = words();
    const std::size_t m = mask();
    const std::uint64_t tag = SlotTable::tag_of(hash);
    for (std::size_t i = hash & m;; i = (i + 1) & m) {
      const std::uint64_t word = std::atomic_ref<std::uint64_t>(w[i]).load(std::memory_order_acquire);
      if (word == 0) return nullptr;
      if (SlotTable::tag_of(word) != tag) continue;
      const Record* r = SlotTable::record_of(word);
      if (r->length == text.size() && std::memcmp(r->text().data(), text.data(), text.size()) == 0) return r;
    }
  }
  // Starts fetching the slot a lookup of `hash` reads first, or (once that slot is at hand) the
  // record it holds.
  void prefetch_slot(std::uint64_t hash) const { __builtin_prefetch(&words()[hash & mask()]); }
  void prefetch_record(std::uint64_t hash) const {
    __builtin_prefetch(
        SlotTable::record_of(std::atomic_ref<std::uint64_t>(words()[hash & mask()]).load(std::memory_order_acquire)));
  }
  // Starts fetching, for writing, what inserting a text of `hash` stores into: its first slot and
  // that slot's hash word.
  void prefetch_insert(std::uint64_t hash) const {
    const std::size_t i = hash & mask();
    __builtin_prefetch(&words()[i], 1);
    __builtin_prefetch(reinterpret_cast<const std::uint32_t*>(words() + mask() + 1) + i, 1);
  }

 private:
  // Only ever loaded from (atomically where the writer may store concurrently).
  std::uint64_t* words() const {
    return reinterpret_cast<std::uint64_t*>(static_cast<std::uintptr_t>(packed_ & SlotTable::kAddressMask));
  }
  std::size_t mask() const { return (std::size_t{1} << (packed_ >> SlotTable::kTagShift)) - 1; }

  std::uint64_t packed_;
};

// A shared shard, built for concurrent use: lookups never lock (the common case while parsing:
// almost every text is already known), insertions take the shard's write lock, so two threads
// only ever wait for each other when they add texts to the same shard at the same moment.
// (An insertion is short; see WriteLock.)
//
// Ids to records: a segmented index list that never moves. Segment 0 holds indexes 0..4095,
// segment k >= 1 holds [2^(11+k), 2^(12+k)), so 14 segments cover the 2^25 indexes of a shard.
//
// Memory ordering. The writer fills a record and its place in the index list, stores the new
// entry count with a release store (`count_`), then stores each new slot's word (record address
// and hash tag together) with a release store. A reader that finds a record through an acquire load of
// a slot therefore sees the finished record, and every id it names (exact and folded) already
// resolves; a reader that resolves an id loads the count with acquire before it reads the index
// list. Growing builds a new, larger table under the write lock and publishes its view with
// a release store; a reader still probing the old table finds every text that was in it, and
// one that misses a newer text falls back to the write lock, where the lookup is repeated on the
// current table. Old tables stay alive until the shard dies, so no reader ever touches freed
// memory (together they take less room than the current one).
class alignas(64) ConcurrentShard {
 public:
  // 8192 slots (64 KiB) hold 4096 texts before the first growth: a shard of a large mod's table.
  static constexpr std::size_t kInitialSlots = 8192;
  static constexpr std::size_t kSegments = 14;

  ConcurrentShard() {
    tables_.push_back(std::make_unique<SlotTable>(kInitialSlots));
    segments_[0].store(new const Record*[segment_size(0)], std::memory_order_relaxed);
    segments_[0].load(std::memory_order_relaxed)[0] = &kEmptyRecord;
    count_.store(1, std::memory_order_relaxed);
  }
  ~ConcurrentShard() {
    for (auto& s : segments_) delete[] s.load(std::memory_order_relaxed);
  }
  ConcurrentShard(const ConcurrentShard&) = delete;
  ConcurrentShard& operator=(const ConcurrentShard&) = delete;

  // Before the shard is shared: `view` is where readers find the view of its current table.
  void attach(std::atomic<std::uint64_t>& view) {
    view_ = &view;
    view.store(SlotView::pack(*tables_.back()), std::memory_order_relaxed);
  }

  // Any thread, no lock: the record of an index, null when there is none (yet).
  const Record* get(std::size_t index) const {
    if (index >= count_.load(std::memory_order_acquire)) return nullptr;
    const auto [segment, offset] = locate(index);
    return segments_[segment].load(std::memory_order_relaxed)[offset];
  }
  std::size_t size() const { return count_.load(std::memory_order_acquire); }

  // Any thread, no lock: how many entries have their slots placed. A text a lookup did not find
  // after this count was read is still absent while the count is unchanged (checked under the
  // write lock, where it only changes by the holder's own insertions).
  std::size_t placed() const { return placed_.load(std::memory_order_acquire); }
  // Any thread, no lock: starts fetching, for writing, the line of the write lock.
  void prefetch_lock() const { __builtin_prefetch(&write_lock_, 1); }

  WriteLock& write_lock() { return write_lock_; }

  // The store that `insert_placed` works on; use it only while holding the write lock.
  class Writer {
   public:
    // `built`: the records for the texts `add` is called with, in that order (built beforehand by
    // `RecordBuilder`, so that copying texts and touching new memory happen outside the lock).
    Writer(ConcurrentShard& shard, Record* const* built, std::size_t count) : shard_(shard), built_(built), built_count_(count) {}
    struct Found {
      InternedText ids;
      std::string_view stored;
    };
    std::optional<Found> find(std::string_view text, std::uint64_t hash) const {
      if (const Record* r = SlotView(SlotView::pack(*shard_.tables_.back())).find(text, hash))
        return Found{r->ids, r->text()};
      return std::nullopt;
    }
    std::size_t size() const { return shard_.pending_; }
    std::string_view add(std::string_view text, std::uint64_t hash, InternedText ids) {
      if (taken_ >= built_count_ || built_[taken_]->length != text.size()) throw std::logic_error("string table record not built");
      Record* r = built_[taken_++];
      r->ids = ids;
      shard_.append(r);
      added_[added_count_++] = {r, hash};
      return r->text();
    }
    // Publishes the new entries, then their slots (see the class comment for the order).
    void publish() {
      shard_.count_.store(shard_.pending_, std::memory_order_release);
      shard_.reserve(added_count_);
      for (std::size_t i = 0; i < added_count_; ++i) shard_.place(added_[i].record, added_[i].hash);
      added_count_ = 0;
      shard_.placed_.store(shard_.pending_, std::memory_order_release);
    }

   private:
    struct Added {
      const Record* record = nullptr;
      std::uint64_t hash = 0;
    };
    ConcurrentShard& shard_;
    Record* const* built_;
    std::size_t built_count_;
    Added added_[2];  // one interning adds at most two entries
    std::size_t added_count_ = 0;
    std::size_t taken_ = 0;

   public:
    std::size_t used() const { return taken_; }  // records taken from `built`
  };

 private:
  static std::size_t segment_size(std::size_t segment) {
    return segment == 0 ? std::size_t{4096} : std::size_t{1} << (11 + segment);
  }
  static std::pair<std::size_t, std::size_t> locate(std::size_t index) {
    if (index < 4096) return {0, index};
    const std::size_t segment = static_cast<std::size_t>(std::bit_width(index)) - 12;
    return {segment, index - (std::size_t{1} << (11 + segment))};
  }

  // Writer only: a record at index `pending_`, not yet visible to readers.
  void append(const Record* record) {
    const auto [segment, offset] = locate(pending_);
    const Record** list = segments_[segment].load(std::memory_order_relaxed);
    if (list == nullptr) {
      list = new const Record*[segment_size(segment)];
      segments_[segment].store(list, std::memory_order_relaxed);  // made visible by the count
    }
    list[offset] = record;
    ++pending_;
  }
  // Writer only: room for `more` records at most half full, growing the table if needed.
  void reserve(std::size_t more) {
    const SlotTable& current = *tables_.back();
    if ((used_ + more) * 2 <= current.capacity()) return;
    auto bigger = std::make_unique<SlotTable>(current.capacity() * 2);
    for (std::size_t i = 0; i < current.capacity(); ++i) {
      if (const std::uint64_t w = current.load(i, std::memory_order_relaxed)) {
        store_word(*bigger, w, current.low_hashes[i]);
      }
    }
    tables_.push_back(std::move(bigger));
    view_->store(SlotView::pack(*tables_.back()), std::memory_order_release);
  }
  void place(const Record* r, std::uint64_t hash) {
    store_slot(*tables_.back(), r, hash);
    ++used_;
  }
  static void store_slot(SlotTable& t, const Record* r, std::uint64_t hash) {
    store_word(t, SlotTable::word(r, hash), static_cast<std::uint32_t>(hash));
  }
  // A slot word whose hash has the low 32 bits `low_hash` (capacities stay far below 2^32).
  static void store_word(SlotTable& t, std::uint64_t word, std::uint32_t low_hash) {
    std::size_t i = low_hash & t.mask;
    while (t.load(i, std::memory_order_relaxed) != 0) i = (i + 1) & t.mask;
    t.low_hashes[i] = low_hash;
    t.store(i, word);
  }

  // Read when an id is resolved; the count changes with every insertion.
  std::array<std::atomic<const Record**>, kSegments> segments_{};
  std::atomic<std::size_t> count_{0};
  // Writer side, on cache lines of its own so that insertions do not disturb lookups.
  alignas(64) WriteLock write_lock_;
  std::atomic<std::size_t> placed_{1};  // entries whose slots are placed (the writer stores it)
  std::size_t pending_ = 1;  // entries added, published or not
  std::size_t used_ = 0;     // records in the current table
  std::vector<std::unique_ptr<SlotTable>> tables_;  // the current one last
  std::atomic<std::uint64_t>* view_ = nullptr;      // where the current table's view is published
};

}  // namespace

struct Shards {
  Shards() {
    for (std::uint32_t s = 0; s < kShardCount; ++s) shard[s].attach(views[s]);
  }
  // Any thread, no lock: the view of shard `s`'s current table.
  SlotView view(std::uint32_t s) const { return SlotView(views[s].load(std::memory_order_acquire)); }

  alignas(64) std::array<std::atomic<std::uint64_t>, kShardCount> views{};
  std::array<ConcurrentShard, kShardCount> shard;
  std::uint64_t serial = 0;  // tells tables apart for the per-thread memos
  // The memory of all records: chunks that threads fill with the records they build.
  std::mutex chunks_lock;
  std::vector<std::unique_ptr<char[]>> chunks;
};

struct OverlaySlot {
  std::weak_ptr<StringOverlay> overlay;
  std::uint32_t generation = 0;
};

struct OverlayRegistry {
  mutable std::shared_mutex lock;
  std::vector<OverlaySlot> slots;
};

namespace detail {

std::size_t TextHash::operator()(std::string_view text) const noexcept {
  // 8 bytes at a time, multiply-xorshift mixing; good enough for hash-table use, not stable
  // across builds (nothing persists it).
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15ULL;
  std::uint64_t h = 0x243F6A8885A308D3ULL ^ (text.size() * k);
  const char* p = text.data();
  std::size_t n = text.size();
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * k;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    // The last n bytes as one word, the upper bytes zero (the word a copy of them into a zeroed
    // one gives), read with whole loads: a copy would be read back before its stores land.
    std::uint64_t w;
    if (text.size() >= 8) {
      std::memcpy(&w, p + n - 8, 8);
      w >>= 8 * (8 - n);
    } else if (n >= 4) {
      std::uint32_t low;
      std::uint32_t high;
      std::memcpy(&low, p, 4);
      std::memcpy(&high, p + n - 4, 4);
      w = low | (std::uint64_t{high} << (8 * (n - 4)));
    } else {
      const auto* b = reinterpret_cast<const unsigned char*>(p);
      w = std::uint64_t{b[0]} | (std::uint64_t{b[n / 2]} << (8 * (n / 2))) | (std::uint64_t{b[n - 1]} << (8 * (n - 1)));
    }
    h = (h ^ w) * k;
    h ^= h >> 29;
  }
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 32;
  return static_cast<std::size_t>(h);
}

std::string_view TextArena::store(std::string_view text) {
  if (text.empty()) return {};
  char* out = bump_allocate(chunks_, cursor_, left_, next_chunk_, text.size(), 1);
  std::memcpy(out, text.data(), text.size());
  return {out, text.size()};
}

}  // namespace detail

namespace {

// A default-constructed handle names no table; using it is a programming error.
void require_table(const StringTable& table) {
  if (!table.shards || !table.registry) throw std::logic_error("string table handle without a table");
}

constexpr std::uint64_t kShardMultiplier = 0xF1357AEA2E62A9C5ULL;

std::uint32_t shard_hash(std::string_view lowered) {
  std::uint64_t h = 0;
  for (unsigned char b : lowered) h = (h + b) * kShardMultiplier;
  return static_cast<std::uint32_t>((h >> 32) & 63);
}

// The shard of a text and, when the text is not its own folded form, that form. For ASCII
// texts the folded form is only built on demand (`materialize`): lookups that find the text
// never need it.
struct Placement {
  std::uint32_t shard;
  bool needs_fold;
  std::optional<std::string> folded;

  void materialize(std::string_view text) {
    if (needs_fold && !folded) folded = support::unicode::to_lower(text);
  }
};

constexpr std::uint64_t kShardMultiplier2 = kShardMultiplier * kShardMultiplier;
constexpr std::uint64_t kShardMultiplier3 = kShardMultiplier2 * kShardMultiplier;
constexpr std::uint64_t kShardMultiplier4 = kShardMultiplier3 * kShardMultiplier;

Placement place(std::string_view text) {
  // The ASCII case of `shard_hash` with the lower-casing folded in, four bytes a step: the four
  // steps (h + b) * K expand to h*K^4 + b0*K^4 + b1*K^3 + b2*K^2 + b3*K (wrapping), so only one
  // multiplication a step waits on the one before. Non-ASCII texts take the Unicode path below.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::uint64_t h = 0;
  unsigned seen = 0;   // every byte or-ed together: bit 7 set when a byte is not ASCII
  unsigned upper = 0;  // non-zero when an ASCII capital was lowered
  auto lower = [&](unsigned b) -> std::uint64_t {
    seen |= b;
    const unsigned capital = (b - 'A') < 26u;
    upper |= capital;
    return b + (capital << 5);
  };
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const std::uint64_t b0 = lower(s[i]), b1 = lower(s[i + 1]), b2 = lower(s[i + 2]), b3 = lower(s[i + 3]);
    h = (h + b0) * kShardMultiplier4 + b1 * kShardMultiplier3 + b2 * kShardMultiplier2 + b3 * kShardMultiplier;
  }
  for (; i < n; ++i) h = (h + lower(s[i])) * kShardMultiplier;
  if ((seen & 0x80u) == 0) return Placement{static_cast<std::uint32_t>((h >> 32) & 63), upper != 0, std::nullopt};
  std::string lowered = support::unicode::to_lower(text);
  Placement p{shard_hash(lowered), false, std::nullopt};
  if (lowered != text) {
    p.needs_fold = true;
    p.folded = std::move(lowered);
  }
  return p;
}

StringId shard_id(std::uint32_t shard, std::size_t index) {
  return (shard << 26) | static_cast<StringId>(index);
}

StringId overlay_id(const StringOverlay& overlay, std::size_t index) {
  return (overlay.generation() << 26) | kOverlayBit | (overlay.slot() << 17) | static_cast<StringId>(index);
}

const InternedText* find(const ShardData& data, std::string_view text) {
  auto it = data.map.find(text);
  return it == data.map.end() ? nullptr : &it->second;
}

// The store that `insert_placed` works on for a ShardData (an overlay's, or one a test builds).
class DataWriter {
 public:
  explicit DataWriter(ShardData& data) : data_(data) {}
  struct Found {
    InternedText ids;
    std::string_view stored;
  };
  std::optional<Found> find(std::string_view text, std::uint64_t /*hash*/) const {
    auto it = data_.map.find(text);
    if (it == data_.map.end()) return std::nullopt;
    return Found{it->second, it->first};
  }
  std::size_t size() const { return data_.entries.size(); }
  std::string_view add(std::string_view text, std::uint64_t /*hash*/, InternedText ids) {
    std::string_view stored = data_.arena.store(text);
    data_.entries.push_back(stored);
    data_.map.emplace(stored, ids);
    return stored;
  }
  void publish() {}

 private:
  ShardData& data_;
};

struct Inserted {
  InternedText id;
  std::string_view stored;  // the text as the shard stores it
};

// A text's folded form and its `text_hash`.
struct FoldedText {
  std::string_view text;
  std::uint64_t hash;
};

// Insertion into shard `shard` through a store (its writer's lock held) of a text the shard does
// not hold (whose `text_hash` is `hash`): the text at the next index and, when it is not its own
// folded form (`folded` set) and the folded text is new (`known_folded` none; else the folded id
// of the stored folded text), the folded text right after it. Fails before changing anything
// when the ids would not fit.
template <class Store>
Inserted insert_new(Store&& store, std::uint32_t shard, std::string_view text, std::uint64_t hash,
                    const FoldedText* folded, std::optional<StringId> known_folded) {
  const std::size_t n = store.size();
  if (n >= kShardIndexLimit) throw ShardExhausted();
  if (folded && !known_folded && n + 1 >= kShardIndexLimit) throw ShardExhausted();
  const StringId exact = shard_id(shard, n);
  StringId folded_id = exact;
  if (folded) folded_id = known_folded ? *known_folded : shard_id(shard, n + 1);
  const InternedText result{folded_id, exact};
  const std::string_view stored = store.add(text, hash, result);
  if (folded && !known_folded) store.add(folded->text, folded->hash, InternedText{folded_id, folded_id});
  store.publish();
  return {result, stored};
}

// As `insert_new` for a text the store may hold; looks the folded text up itself.
template <class Store>
Inserted insert_placed(Store&& store, std::uint32_t shard, std::string_view text, std::uint64_t hash,
                       const FoldedText* folded) {
  if (const auto known = store.find(text, hash)) return {known->ids, known->stored};
  std::optional<StringId> known_folded;
  if (folded) {
    if (const auto f = store.find(folded->text, folded->hash)) known_folded = f->ids.folded;
  }
  return insert_new(store, shard, text, hash, folded, known_folded);
}

template <class Store>
Inserted insert_placed(Store&& store, std::uint32_t shard, std::string_view text, std::uint64_t hash,
                       const std::optional<std::string>& folded) {
  if (!folded) return insert_placed(store, shard, text, hash, nullptr);
  const FoldedText f{*folded, text_hash(*folded)};
  return insert_placed(store, shard, text, hash, &f);
}

std::atomic<std::uint64_t> g_next_serial{1};

// A per-thread memo of shard ids of one table: a small direct-mapped cache of the texts a thread
// interned last. Shard ids never change, so a hit gives exactly what the shard would; hits take
// no lock and skip the shard hash, which keeps threads that intern the same hot names from
// contending on shard locks. A slot points at the text stored in the shard (immutable for the
// table's lifetime); slots of another table (serial) are never read, the memo is reset first.
class ThreadMemo {
 public:
  static constexpr std::size_t kSlots = 1u << 13;  // 256 KiB, stays in the core's cache

  const InternedText* find(std::uint64_t serial, std::string_view text, std::uint64_t h) const {
    if (serial != serial_) return nullptr;
    const Slot& s = slots_[h & (kSlots - 1)];
    if (s.tag == (h | 1) && s.len == text.size() && std::memcmp(s.data, text.data(), text.size()) == 0) return &s.id;
    return nullptr;
  }

  void insert(std::uint64_t serial, std::string_view stored, std::uint64_t h, InternedText id) {
    if (stored.size() > 0xFFFFFFFFu) return;
    if (serial != serial_) {
      if (slots_.empty()) slots_.resize(kSlots);
      std::fill(slots_.begin(), slots_.end(), Slot{});
      serial_ = serial;
    }
    slots_[h & (kSlots - 1)] = Slot{h | 1, stored.data(), static_cast<std::uint32_t>(stored.size()), id};
  }

 private:
  struct Slot {
    std::uint64_t tag = 0;  // 0: empty
    const char* data = nullptr;
    std::uint32_t len = 0;
    InternedText id;
  };

  std::uint64_t serial_ = 0;  // 0: no table yet (serials start at 1)
  std::vector<Slot> slots_;
};

thread_local ThreadMemo t_memo;

// The other direction: a per-thread memo of the texts of shard ids of one table. A shard's
// entries only ever grow and their texts live in the shard's arena for the table's lifetime, so
// a remembered text stays exact; hits take no lock, which keeps threads that read the same hot
// keys (every validation run asks for the texts of the common keywords) from bouncing the
// shard's reader count between cores.
class ResolveMemo {
 public:
  static constexpr std::size_t kSlots = 1u << 12;

  bool find(std::uint64_t serial, StringId id, std::string_view& text) const {
    if (serial != serial_) return false;
    const Slot& s = slots_[slot_of(id)];
    if (!s.used || s.id != id) return false;
    text = std::string_view(s.data, s.len);
    return true;
  }

  void insert(std::uint64_t serial, StringId id, std::string_view text) {
    if (text.size() > 0xFFFFFFFFu) return;
    if (serial != serial_) {
      if (slots_.empty()) slots_.resize(kSlots);
      std::fill(slots_.begin(), slots_.end(), Slot{});
      serial_ = serial;
    }
    slots_[slot_of(id)] = Slot{text.data(), static_cast<std::uint32_t>(text.size()), id, true};
  }

 private:
  struct Slot {
    const char* data = nullptr;
    std::uint32_t len = 0;
    StringId id = 0;
    bool used = false;
  };
  static std::size_t slot_of(StringId id) noexcept {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ULL) >> 52);
  }

  std::uint64_t serial_ = 0;  // 0: no table yet (serials start at 1)
  std::vector<Slot> slots_;
};

thread_local ResolveMemo t_resolve_memo;

// Where a thread builds the records of the texts it adds to a table: the free end of a chunk of
// that table, which only this thread fills. Building a record (copying the text, touching fresh
// memory, now and then allocating a chunk) thus happens outside any shard lock, which on a cold
// table would otherwise hold the lock through page faults and stall every thread waiting for
// that shard. Chunks belong to the table and die with it. A thread keeps its chunk ends of the
// last four tables it added to (told apart by serial, never reused, so the end kept for a dead
// table is never used again); a thread switching among more tables than that starts a new
// chunk for each switch.
class RecordBuilder {
 public:
  struct Mark {
    char* cursor;
    std::size_t left;
  };

  // Selects the table's chunk end for `build` and `rewind`.
  Mark mark(const Shards& shards) {
    if (current_ == nullptr || current_->serial != shards.serial) select(shards.serial);
    return {current_->cursor, current_->left};
  }
  // Gives back what was built since `m` (taken by `mark` for the same table, nothing built for
  // another table in between): the records were not needed.
  void rewind(Mark m) {
    current_->cursor = m.cursor;
    current_->left = m.left;
  }

  // A record of `text` without ids; call `mark` for the table first.
  Record* build(Shards& shards, std::string_view text) {
    if (text.size() > 0xFFFFFFFFu) throw std::length_error("string table text of 4 GiB or more");
    End& e = *current_;
    const std::size_t size = sizeof(Record) + text.size();
    const std::size_t pad = (alignof(Record) - (reinterpret_cast<std::uintptr_t>(e.cursor) & (alignof(Record) - 1))) &
                            (alignof(Record) - 1);
    char* raw;
    if (e.cursor != nullptr && size + pad <= e.left) {
      raw = e.cursor + pad;
      e.cursor = raw + size;
      e.left -= size + pad;
    } else if (size >= e.next_chunk / 2) {
      raw = new_chunk(shards, size);  // a chunk of its own; the current one stays in use
    } else {
      raw = new_chunk(shards, e.next_chunk);
      e.cursor = raw + size;
      e.left = e.next_chunk - size;
      if (e.next_chunk < kLastChunk) e.next_chunk *= 2;
    }
    auto* record = new (raw) Record{InternedText{}, static_cast<std::uint32_t>(text.size())};
    std::memcpy(raw + sizeof(Record), text.data(), text.size());
    return record;
  }

 private:
  static constexpr std::size_t kFirstChunk = 4096;
  static constexpr std::size_t kLastChunk = std::size_t{256} << 10;

  struct End {
    std::uint64_t serial = 0;  // 0: unused (serials start at 1)
    char* cursor = nullptr;
    std::size_t left = 0;
    std::size_t next_chunk = kFirstChunk;
    std::uint64_t last_use = 0;
  };

  void select(std::uint64_t serial) {
    End* pick = &ends_[0];
    for (End& e : ends_) {
      if (e.serial == serial) {
        pick = &e;
        break;
      }
      if (e.last_use < pick->last_use) pick = &e;
    }
    if (pick->serial != serial) *pick = End{serial};
    pick->last_use = ++clock_;
    current_ = pick;
  }

  static char* new_chunk(Shards& shards, std::size_t size) {
    auto chunk = std::make_unique_for_overwrite<char[]>(size);
    char* raw = chunk.get();
    // A slot keeps a record's address in 48 bits (what user space gets on x86-64 and AArch64).
    if ((reinterpret_cast<std::uintptr_t>(raw + size) & ~SlotTable::kAddressMask) != 0) throw std::bad_alloc();
    std::lock_guard guard(shards.chunks_lock);
    shards.chunks.push_back(std::move(chunk));
    return raw;
  }

  std::array<End, 4> ends_{};
  End* current_ = nullptr;
  std::uint64_t clock_ = 0;
};

thread_local RecordBuilder t_records;

// The shared shard's ids of a text (whose `text_hash` is `hash`), without a lock; none when the
// shard does not hold it.
std::optional<Inserted> find_shared(const StringTable& table, std::uint32_t shard, std::string_view text,
                                    std::uint64_t hash) {
  if (const Record* r = table.shards->view(shard).find(text, hash)) return Inserted{r->ids, r->text()};
  return std::nullopt;
}

Inserted insert_shared(const StringTable& table, std::uint32_t shard, std::string_view text, std::uint64_t hash,
                       const std::optional<std::string>& folded) {
  Shards& shards = *table.shards;
  ConcurrentShard& s = shards.shard[shard];
  // The records are built before the lock is taken; those the shard turns out not to need
  // (another thread added the text first, or the folded form is known) are given back.
  const RecordBuilder::Mark before = t_records.mark(shards);
  Record* built[2] = {t_records.build(shards, text), nullptr};
  const RecordBuilder::Mark after_text = t_records.mark(shards);
  std::size_t count = 1;
  if (folded) built[count++] = t_records.build(shards, *folded);
  std::size_t used = 0;
  Inserted result;
  {
    std::lock_guard guard(s.write_lock());
    ConcurrentShard::Writer writer(s, built, count);
    result = insert_placed(writer, shard, text, hash, folded);
    used = writer.used();
  }
  if (used == 0) t_records.rewind(before);
  else if (used < count) t_records.rewind(after_text);
  return result;
}

}  // namespace

std::size_t StringOverlay::size() const {
  std::shared_lock guard(lock);
  return data.entries.size();
}

StringTable new_table() {
  StringTable table;
  table.shards = std::make_shared<Shards>();
  table.shards->serial = g_next_serial.fetch_add(1, std::memory_order_relaxed);
  table.registry = std::make_shared<OverlayRegistry>();
  return table;
}

StringTable with_overlay(const StringTable& table) { return with_overlay_room(table, 0); }

StringTable with_overlay_room(const StringTable& table, std::size_t expected) {
  require_table(table);
  StringTable handle{table.shards, table.registry, nullptr};
  std::unique_lock guard(table.registry->lock);
  auto& slots = table.registry->slots;
  std::size_t slot = slots.size();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].overlay.expired()) {
      slot = i;
      slots[i].generation = (slots[i].generation + 1) & 63;
      break;
    }
  }
  if (slot == slots.size()) {
    if (slots.size() >= kMaxOverlays) return handle;
    slots.push_back(OverlaySlot{});
  }
  auto overlay = std::make_shared<StringOverlay>(static_cast<std::uint32_t>(slot), slots[slot].generation);
  if (expected != 0) {
    expected = std::min<std::size_t>(expected, kOverlayIndexLimit);
    overlay->data.entries.reserve(expected);
    overlay->data.map.reserve(expected);
  }
  slots[slot].overlay = overlay;
  handle.overlay = std::move(overlay);
  return handle;
}

std::uint32_t shard_of(std::string_view text) { return place(text).shard; }

std::optional<std::string> folded_form(std::string_view text) {
  Placement p = place(text);
  p.materialize(text);
  return std::move(p.folded);
}

InternedText shard_insert(ShardData& data, std::uint32_t shard, std::string_view text) {
  return insert_placed(DataWriter(data), shard & 63, text, 0, folded_form(text)).id;
}

InternedText intern(const StringTable& table, std::string_view text) {
  if (text.empty()) return {};
  require_table(table);
  if (table.overlay) return intern_with_overlay(table, text);
  const std::uint64_t h = detail::TextHash{}(text);
  const std::uint64_t serial = table.shards->serial;
  if (const InternedText* hit = t_memo.find(serial, text, h)) return *hit;
  Placement p = place(text);
  std::optional<Inserted> ins = find_shared(table, p.shard, text, h);
  if (!ins) {
    p.materialize(text);
    ins = insert_shared(table, p.shard, text, h, p.folded);
  }
  t_memo.insert(serial, ins->stored, h, ins->id);
  return ins->id;
}

namespace {

// How a text of `intern_all` is folded.
enum class Fold : std::uint8_t {
  None,     // it is its own folded form
  Ascii,    // ASCII with capitals: its folded form lowers them
  Unicode,  // non-ASCII with a different folded form (made again by `place`)
};

// A text of `intern_all` the shared shards did not hold at its lookup.
struct MissedText {
  std::size_t index;   // into the texts
  std::uint32_t shard;
  Fold fold;
  std::uint64_t hash;  // its text_hash
};

// The shard a thread's insertions start from. Threads start eight shards apart and all walk up,
// so threads adding their files' new texts at the same time do not queue behind one another on
// the same locks in turn; the order in which one call visits the shards does not matter for the
// ids (a text and its folded form share a shard, and each shard takes a call's texts in order).
std::uint32_t first_shard_of_thread() {
  static std::atomic<std::uint32_t> next_thread{0};
  thread_local const std::uint32_t first = [] {
    const std::uint32_t n = next_thread.fetch_add(1, std::memory_order_relaxed);
    return (n * 8 + n / 8) % kShardCount;
  }();
  return first;
}

// Adds the missed texts to their shards, each shard's texts under one hold of its write lock
// (taking the lock costs a transfer of its cache line from the core that held it last, which a
// file's new texts would otherwise pay one by one). Within a shard the texts go in the order they
// were given, so every id is the one interning them one by one gives.
//
// Everything that can is done before any lock is taken, for all the texts at once so that their
// memory reads overlap: each text is looked up again after its shard's placed count is read, its
// folded form made and looked up, its records built, and the slots the insertion will write are
// fetched. Under the lock a text whose shard's placed count is still the one read before is
// known to be absent, and its folded form as found, without looking them up again. A record the
// shard turns out not to need (another thread added the text first, an earlier text of the list
// added it or its folded form) stays unused in the table's chunk unless none of the call's
// records was used.
void insert_missed(const StringTable& table, std::span<const std::string_view> texts, std::span<InternedText> out,
                   std::vector<MissedText>& missed) {
  Shards& shards = *table.shards;
  // Stable counting sort by shard.
  std::array<std::uint32_t, kShardCount + 1> starts{};
  for (const MissedText& m : missed) ++starts[m.shard + 1];
  for (std::size_t s = 0; s < kShardCount; ++s) starts[s + 1] += starts[s];
  thread_local std::vector<MissedText> sorted;
  sorted.resize(missed.size());
  {
    std::array<std::uint32_t, kShardCount + 1> next = starts;
    for (const MissedText& m : missed) sorted[next[m.shard]++] = m;
  }
  struct Prepared {
    std::size_t seen = 0;  // the shard's placed count read before the last lookup of the text
    bool done = false;     // found by that lookup, its ids written
    bool has_folded = false;
    std::uint32_t folded_begin = 0;  // the folded form: folds[folded_begin, folded_end)
    std::uint32_t folded_end = 0;
    std::uint64_t folded_hash = 0;
    std::optional<StringId> known_folded;  // the folded id when the shard held the folded form
    Record* built[2] = {nullptr, nullptr};
    std::size_t count = 0;
  };
  thread_local std::vector<Prepared> prepared;
  thread_local std::string folds;
  prepared.assign(sorted.size(), Prepared{});
  folds.clear();
  const auto folded_text = [](const Prepared& p) {
    return std::string_view(folds).substr(p.folded_begin, p.folded_end - p.folded_begin);
  };

  for (std::size_t k = 0; k < sorted.size(); ++k) {
    const MissedText& m = sorted[k];
    Prepared& p = prepared[k];
    const ConcurrentShard& shard = shards.shard[m.shard];
    if (k == 0 || sorted[k - 1].shard != m.shard) shard.prefetch_lock();
    const std::string_view text = texts[m.index];
    p.seen = shard.placed();
    const SlotView view = shards.view(m.shard);  // read after the count
    if (const Record* r = view.find(text, m.hash)) {
      out[m.index] = r->ids;
      p.done = true;
      continue;
    }
    view.prefetch_insert(m.hash);
    if (m.fold == Fold::None) continue;
    p.has_folded = true;
    p.folded_begin = static_cast<std::uint32_t>(folds.size());
    if (m.fold == Fold::Ascii) {
      for (const char c : text) folds.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else {
      folds += *place(text).folded;
    }
    p.folded_end = static_cast<std::uint32_t>(folds.size());
    p.folded_hash = text_hash(folded_text(p));
    view.prefetch_slot(p.folded_hash);
  }

  const RecordBuilder::Mark before = t_records.mark(shards);
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    Prepared& p = prepared[k];
    if (p.done) continue;
    p.built[p.count++] = t_records.build(shards, texts[sorted[k].index]);
    if (!p.has_folded) continue;
    // A folded form the shard already holds needs no record (entries are never removed).
    const SlotView view = shards.view(sorted[k].shard);
    if (const Record* f = view.find(folded_text(p), p.folded_hash)) {
      p.known_folded = f->ids.folded;
    } else {
      p.built[p.count++] = t_records.build(shards, folded_text(p));
      view.prefetch_insert(p.folded_hash);
    }
  }

  std::size_t used = 0;
  const std::uint32_t first = first_shard_of_thread();
  for (std::uint32_t step = 0; step < kShardCount; ++step) {
    const std::uint32_t s = (first + step) % kShardCount;
    const std::size_t begin = starts[s];
    const std::size_t end = starts[s + 1];
    bool pending = false;
    for (std::size_t k = begin; k < end && !pending; ++k) pending = !prepared[k].done;
    if (!pending) continue;
    ConcurrentShard& shard = shards.shard[s];
    std::lock_guard guard(shard.write_lock());
    for (std::size_t k = begin; k < end; ++k) {
      const MissedText& m = sorted[k];
      Prepared& p = prepared[k];
      if (p.done) continue;
      const FoldedText folded{folded_text(p), p.folded_hash};
      const FoldedText* f = p.has_folded ? &folded : nullptr;
      ConcurrentShard::Writer writer(shard, p.built, p.count);
      // Unchanged placed count: nothing was added since the text and its folded form were looked up.
      out[m.index] = (shard.placed() == p.seen ? insert_new(writer, s, texts[m.index], m.hash, f, p.known_folded)
                                               : insert_placed(writer, s, texts[m.index], m.hash, f))
                         .id;
      used += writer.used();
    }
  }
  if (used == 0) t_records.rewind(before);
  // The lists stay with the thread for its next call; those of a very large one are let go.
  constexpr std::size_t kKept = 1u << 16;
  if (sorted.capacity() > kKept) std::vector<MissedText>().swap(sorted);
  if (prepared.capacity() > kKept) std::vector<Prepared>().swap(prepared);
  if (folds.capacity() > kKept * 16) std::string().swap(folds);
}

}  // namespace

void intern_all(const StringTable& table, std::span<const std::string_view> texts, std::span<InternedText> out) {
  require_table(table);
  const std::size_t total = std::min(texts.size(), out.size());
  if (table.overlay) {
    for (std::size_t i = 0; i < total; ++i) out[i] = intern(table, texts[i]);
    return;
  }
  thread_local std::vector<MissedText> missed;
  missed.clear();
  constexpr std::size_t kBatch = 16;
  std::uint32_t shards[kBatch];
  Fold folds[kBatch];
  std::uint64_t hashes[kBatch];
  std::uint64_t views[kBatch];
  for (std::size_t base = 0; base < total; base += kBatch) {
    const std::size_t n = std::min(kBatch, total - base);
    for (std::size_t k = 0; k < n; ++k) {
      const Placement p = place(texts[base + k]);
      shards[k] = p.shard;
      folds[k] = p.folded ? Fold::Unicode : p.needs_fold ? Fold::Ascii : Fold::None;
      hashes[k] = text_hash(texts[base + k]);
      views[k] = table.shards->views[shards[k]].load(std::memory_order_acquire);
      SlotView(views[k]).prefetch_slot(hashes[k]);
    }
    for (std::size_t k = 0; k < n; ++k) SlotView(views[k]).prefetch_record(hashes[k]);
    for (std::size_t k = 0; k < n; ++k) {
      const std::string_view text = texts[base + k];
      if (text.empty()) {
        out[base + k] = {};
        continue;
      }
      if (const Record* r = SlotView(views[k]).find(text, hashes[k])) {
        out[base + k] = r->ids;
        continue;
      }
      missed.push_back(MissedText{base + k, shards[k], folds[k], hashes[k]});
    }
  }
  if (missed.empty()) return;
  insert_missed(table, texts, out, missed);
  if (missed.capacity() > (1u << 16)) std::vector<MissedText>().swap(missed);
}

InternedText intern_with_overlay(const StringTable& table, std::string_view text) {
  if (text.empty()) return {};
  require_table(table);
  const std::uint64_t h = detail::TextHash{}(text);
  const std::uint64_t serial = table.shards->serial;
  if (const InternedText* hit = t_memo.find(serial, text, h)) return *hit;
  Placement p = place(text);
  // A text the memo does not know is often new (a name of this file): its slot, and that of its
  // lower-cased form, are both fetched before either is read, so the two misses overlap.
  const SlotView view = table.shards->view(p.shard);
  view.prefetch_slot(h);
  std::uint64_t folded_hash = 0;
  if (table.overlay && p.needs_fold) {
    p.materialize(text);
    if (p.folded) {
      folded_hash = text_hash(*p.folded);
      view.prefetch_slot(folded_hash);
    }
  }
  if (const auto known = find_shared(table, p.shard, text, h)) {
    t_memo.insert(serial, known->stored, h, known->id);
    return known->id;
  }
  p.materialize(text);
  std::optional<StringId> folded_id;
  if (table.overlay && p.folded) {
    if (folded_hash == 0) folded_hash = text_hash(*p.folded);
    if (const auto f = find_shared(table, p.shard, *p.folded, folded_hash)) folded_id = f->id.folded;
  }
  if (!table.overlay) {
    const Inserted ins = insert_shared(table, p.shard, text, h, p.folded);
    t_memo.insert(serial, ins.stored, h, ins.id);
    return ins.id;
  }

  StringOverlay& overlay = *table.overlay;
  {
    std::unique_lock guard(overlay.lock);
    ShardData& data = overlay.data;
    if (const InternedText* known = find(data, text)) return *known;
    if (!folded_id && p.folded) {
      if (const InternedText* f = find(data, *p.folded)) folded_id = f->folded;
    }
    const std::size_t needed = (p.folded && !folded_id) ? 2 : 1;
    const std::size_t i = data.entries.size();
    if (i + needed <= kOverlayIndexLimit) {
      std::string_view stored = data.arena.store(text);
      const StringId exact = overlay_id(overlay, i);
      data.entries.push_back(stored);
      StringId folded = exact;
      if (p.folded) {
        if (folded_id) {
          folded = *folded_id;
        } else {
          std::string_view stored_folded = data.arena.store(*p.folded);
          folded = overlay_id(overlay, i + 1);
          data.entries.push_back(stored_folded);
          data.map.emplace(stored_folded, InternedText{folded, folded});
        }
      }
      InternedText result{folded, exact};
      data.map.emplace(stored, result);
      return result;
    }
  }
  // A full overlay spills into the shared table.
  return insert_shared(table, p.shard, text, h, p.folded).id;
}

std::shared_ptr<StringOverlay> overlay_for_id(const StringTable& table, StringId id) {
  if (!is_overlay_id(id)) return nullptr;
  const std::uint32_t slot = (id >> 17) & 0xFF;
  const std::uint32_t generation = id >> 26;
  if (table.overlay && table.overlay->slot() == slot && table.overlay->generation() == generation) {
    return table.overlay;
  }
  if (!table.registry) return nullptr;
  std::shared_lock guard(table.registry->lock);
  const auto& slots = table.registry->slots;
  if (slot >= slots.size() || slots[slot].generation != generation) return nullptr;
  return slots[slot].overlay.lock();
}

namespace detail {

bool visit_text(const StringTable& table, StringId id, TextVisitor visitor, void* context) {
  if (is_overlay_id(id)) {
    // The handle's own overlay is used through the handle, which keeps it alive, without taking
    // a reference of its own (a count every thread reading the document would write to).
    const std::uint32_t slot = (id >> 17) & 0xFF;
    const std::uint32_t generation = id >> 26;
    std::shared_ptr<StringOverlay> other;
    const StringOverlay* overlay = table.overlay.get();
    if (overlay == nullptr || overlay->slot() != slot || overlay->generation() != generation) {
      other = overlay_for_id(table, id);
      overlay = other.get();
    }
    if (overlay == nullptr) return false;
    std::shared_lock guard(overlay->lock);
    const std::size_t index = id & (kOverlayIndexLimit - 1);
    if (index >= overlay->data.entries.size()) return false;
    visitor(context, overlay->data.entries[index]);
    return true;
  }
  if (!table.shards) return false;
  const std::uint64_t serial = table.shards->serial;
  std::string_view text;
  if (!t_resolve_memo.find(serial, id, text)) {
    const Record* record = table.shards->shard[(id >> 26) & 63].get(id & (kShardIndexLimit - 1));
    if (record == nullptr) return false;
    text = record->text();
    t_resolve_memo.insert(serial, id, text);
  }
  visitor(context, text);
  return true;
}

}  // namespace detail

std::optional<std::string> resolve(const StringTable& table, StringId id) {
  return with_text(table, id, [](std::string_view text) { return std::string(text); });
}

StringTableStats stats(const StringTable& table) {
  require_table(table);
  StringTableStats result;
  for (const ConcurrentShard& shard : table.shards->shard) {
    // Every entry but the empty one is a key of the shard's lookup, so both byte sums agree.
    const std::size_t n = shard.size();
    result.entries += n;
    for (std::size_t i = 1; i < n; ++i) result.text_bytes += shard.get(i)->length;
  }
  result.map_bytes = result.text_bytes;
  std::shared_lock guard(table.registry->lock);
  for (const OverlaySlot& slot : table.registry->slots) {
    if (auto overlay = slot.overlay.lock()) {
      ++result.overlays;
      result.overlay_entries += overlay->size();
    }
  }
  return result;
}

}  // namespace qelvok::string_table
