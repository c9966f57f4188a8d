#include "string_table/string_table.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "support/unicode.hpp"

namespace qelvok::string_table {

struct Shards {
  std::array<Shard, kShardCount> shard;
  std::uint64_t serial = 0;  // tells tables apart for the per-thread memo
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
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * k;
    h ^= h >> 29;
  }
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 32;
  return static_cast<std::size_t>(h);
}

std::string_view TextArena::store(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > left_) {
    if (text.size() >= next_chunk_ / 2) {
      // A large text gets a chunk of its own; the current chunk stays in use.
      chunks_.push_back(std::make_unique<char[]>(text.size()));
      std::memcpy(chunks_.back().get(), text.data(), text.size());
      return {chunks_.back().get(), text.size()};
    }
    chunks_.push_back(std::make_unique<char[]>(next_chunk_));
    cursor_ = chunks_.back().get();
    left_ = next_chunk_;
    if (next_chunk_ < (1u << 20)) next_chunk_ *= 2;
  }
  std::memcpy(cursor_, text.data(), text.size());
  std::string_view stored(cursor_, text.size());
  cursor_ += text.size();
  left_ -= text.size();
  return stored;
}

}  // namespace detail

namespace {

// A default-constructed handle names no table; using it is a programming error.
void require_table(const StringTable& table) {
  if (!table.shards || !table.registry) throw std::logic_error("string table handle without a table");
}

bool ascii_only(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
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

Placement place(std::string_view text) {
  if (ascii_only(text)) {
    std::uint64_t h = 0;
    bool upper = false;
    for (unsigned char b : text) {
      if (b >= 'A' && b <= 'Z') {
        b = static_cast<unsigned char>(b + 32);
        upper = true;
      }
      h = (h + b) * kShardMultiplier;
    }
    return Placement{static_cast<std::uint32_t>((h >> 32) & 63), upper, std::nullopt};
  }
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

// The stored key of a text of the map (the view the memo may keep).
using MapEntry = std::pair<const std::string_view, InternedText>;
const MapEntry* find_entry(const ShardData& data, std::string_view text) {
  auto it = data.map.find(text);
  return it == data.map.end() ? nullptr : &*it;
}

struct Inserted {
  InternedText id;
  std::string_view stored;  // the text as the shard stores it
};

Inserted insert_placed(ShardData& data, std::uint32_t shard, std::string_view text,
                       const std::optional<std::string>& folded) {
  if (const MapEntry* known = find_entry(data, text)) return {known->second, known->first};
  const std::size_t n = data.entries.size();
  if (n >= kShardIndexLimit) throw ShardExhausted();
  const InternedText* known_folded = folded ? find(data, *folded) : nullptr;
  if (folded && known_folded == nullptr && n + 1 >= kShardIndexLimit) throw ShardExhausted();
  std::string_view stored = data.arena.store(text);
  const StringId exact = shard_id(shard, n);
  data.entries.push_back(stored);
  StringId folded_id = exact;
  if (folded) {
    if (known_folded != nullptr) {
      folded_id = known_folded->folded;
    } else {
      std::string_view stored_folded = data.arena.store(*folded);
      folded_id = shard_id(shard, n + 1);
      data.entries.push_back(stored_folded);
      data.map.emplace(stored_folded, InternedText{folded_id, folded_id});
    }
  }
  InternedText result{folded_id, exact};
  data.map.emplace(stored, result);
  return {result, stored};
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

Inserted insert_shared(const StringTable& table, std::uint32_t shard, std::string_view text,
                       const std::optional<std::string>& folded) {
  Shard& s = table.shards->shard[shard];
  std::unique_lock guard(s.lock);
  return insert_placed(s.data, shard, text, folded);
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
  for (Shard& shard : table.shards->shard) {
    // Room for a typical workspace's first names, so a scan does not rehash step by step.
    shard.data.entries.reserve(4096);
    shard.data.map.reserve(4096);
    shard.data.entries.push_back(std::string_view{});
  }
  table.registry = std::make_shared<OverlayRegistry>();
  return table;
}

StringTable with_overlay(const StringTable& table) {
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
  return insert_placed(data, shard & 63, text, folded_form(text)).id;
}

InternedText intern(const StringTable& table, std::string_view text) {
  if (text.empty()) return {};
  require_table(table);
  if (table.overlay) return intern_with_overlay(table, text);
  const std::uint64_t h = detail::TextHash{}(text);
  const std::uint64_t serial = table.shards->serial;
  if (const InternedText* hit = t_memo.find(serial, text, h)) return *hit;
  Placement p = place(text);
  p.materialize(text);
  const Inserted ins = insert_shared(table, p.shard, text, p.folded);
  t_memo.insert(serial, ins.stored, h, ins.id);
  return ins.id;
}

InternedText intern_with_overlay(const StringTable& table, std::string_view text) {
  if (text.empty()) return {};
  require_table(table);
  const std::uint64_t h = detail::TextHash{}(text);
  const std::uint64_t serial = table.shards->serial;
  if (const InternedText* hit = t_memo.find(serial, text, h)) return *hit;
  Placement p = place(text);
  Shard& shard = table.shards->shard[p.shard];
  {
    std::shared_lock guard(shard.lock);
    if (const MapEntry* known = find_entry(shard.data, text)) {
      t_memo.insert(serial, known->first, h, known->second);
      return known->second;
    }
  }
  p.materialize(text);
  std::optional<StringId> folded_id;
  if (table.overlay && p.folded) {
    std::shared_lock guard(shard.lock);
    if (const InternedText* f = find(shard.data, *p.folded)) folded_id = f->folded;
  }
  if (!table.overlay) {
    const Inserted ins = insert_shared(table, p.shard, text, p.folded);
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
  return insert_shared(table, p.shard, text, p.folded).id;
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
    std::shared_ptr<StringOverlay> overlay = overlay_for_id(table, id);
    if (!overlay) return false;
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
    const Shard& shard = table.shards->shard[(id >> 26) & 63];
    const std::size_t index = id & (kShardIndexLimit - 1);
    {
      std::shared_lock guard(shard.lock);
      if (index >= shard.data.entries.size()) return false;
      text = shard.data.entries[index];
    }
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
  for (const Shard& shard : table.shards->shard) {
    std::shared_lock guard(shard.lock);
    result.entries += shard.data.entries.size();
    for (std::string_view e : shard.data.entries) result.text_bytes += e.size();
    for (const auto& [key, value] : shard.data.map) result.map_bytes += key.size();
  }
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
