#pragma once
// The process-wide interner of names.
//
// Every key and value text taken from scripts, rules files and localisation is interned once and
// afterwards handled as a 32-bit StringId. A token keeps two ids (InternedText): the id of its
// lower-cased ("folded") form and the id of the text as written, so exact and case-insensitive
// comparisons are both integer comparisons.
//
// Id layout (bit 25 tells the two forms apart):
//   shard id   (bit 25 clear): bits 26-31 shard number 0..63, bits 0-24 index in the shard.
//   overlay id (bit 25 set):   bits 26-31 slot generation 0..63, bits 17-24 overlay slot 0..255,
//                              bits 0-16 index in the overlay.
// Id 0 is the empty text, and so is every shard id with index 0.
//
// A handle (StringTable) is cheap to copy. A handle made by `with_overlay` carries a private
// StringOverlay: texts the shared shards do not hold yet go into it, so texts of a document being
// edited do not accumulate in the shared table. At most 256 overlays live at once; an overlay
// holds at most 0x20000 entries and spills into the shared shards when full.
//
// Thread safety: every function may be called from any thread, on the same handle too. Lookups
// and id resolution in the shared shards take no lock; adding a text takes its shard's short
// write lock (the adding thread builds the text's record before it takes it). The overlay
// registry and each overlay have their own reader/writer lock; interning holds one lock at a
// time. Repeated interning on a thread is answered from a small per-thread memo of shared ids
// (what the shard holds, so the result is the same) without taking a lock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

namespace qelvok::string_table {

using StringId = std::uint32_t;

inline constexpr std::uint32_t kShardCount = 64;
inline constexpr StringId kOverlayBit = 1u << 25;
inline constexpr std::uint32_t kShardIndexLimit = 0x2000000;  // 2^25 entries per shard
inline constexpr std::uint32_t kOverlayIndexLimit = 0x20000;   // 2^17 entries per overlay
inline constexpr std::uint32_t kMaxOverlays = 256;

// The message of the failure raised when a shard has no id left.
inline constexpr std::string_view kShardExhaustedMessage =
    "StringTable shard id space exhausted (the top slot bit tags overlay ids)";

// Thrown by interning when a shard already holds 0x2000000 entries; the table is unchanged and
// stays usable.
class ShardExhausted : public std::runtime_error {
 public:
  ShardExhausted() : std::runtime_error(std::string(kShardExhaustedMessage)) {}
};

// (folded id, exact id), folded first. Equal ids when the text is its own folded form.
struct InternedText {
  StringId folded = 0;
  StringId exact = 0;
  friend bool operator==(const InternedText&, const InternedText&) = default;
};

inline constexpr bool is_overlay_id(StringId id) noexcept { return (id & kOverlayBit) != 0; }

struct StringTableStats {
  std::uint64_t entries = 0;          // entries of all shards, the 64 empty entries included
  std::uint64_t text_bytes = 0;       // byte lengths of all shard entries
  std::uint64_t map_bytes = 0;        // byte lengths of all shard map keys
  std::uint64_t overlays = 0;         // overlays alive
  std::uint64_t overlay_entries = 0;  // entries of all live overlays
  friend bool operator==(const StringTableStats&, const StringTableStats&) = default;
};

namespace detail {
struct TextHash {
  using is_avalanching = void;
  std::size_t operator()(std::string_view text) const noexcept;
};

// Append-only storage of texts; views handed out stay valid as long as the arena lives.
class TextArena {
 public:
  std::string_view store(std::string_view text);

 private:
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* cursor_ = nullptr;
  std::size_t left_ = 0;
  std::size_t next_chunk_ = 4096;
};
}  // namespace detail

// The entries and map of one shard (or of an overlay). Entries are never changed or removed.
struct ShardData {
  std::vector<std::string_view> entries;
  boost::unordered_flat_map<std::string_view, InternedText, detail::TextHash> map;
  detail::TextArena arena;
};

struct Shards;
struct OverlayRegistry;

// A private extension of the table for one job; see the header comment.
class StringOverlay {
 public:
  StringOverlay(std::uint32_t slot, std::uint32_t generation) : slot_(slot), generation_(generation) {}
  StringOverlay(const StringOverlay&) = delete;
  StringOverlay& operator=(const StringOverlay&) = delete;

  std::uint32_t slot() const noexcept { return slot_; }
  std::uint32_t generation() const noexcept { return generation_; }
  std::size_t size() const;  // entry count, read under the overlay's lock

  mutable std::shared_mutex lock;
  ShardData data;  // entry 0 is an ordinary entry here

 private:
  std::uint32_t slot_;
  std::uint32_t generation_;
};

// A handle on one table: the shared shards, the overlay registry and an optional own overlay.
struct StringTable {
  std::shared_ptr<Shards> shards;
  std::shared_ptr<OverlayRegistry> registry;
  std::shared_ptr<StringOverlay> overlay;
};

// A new table: 64 shards each holding only the empty text, an empty registry, no overlay.
// (Named `new` where the table is described; `new` is a C++ keyword.)
StringTable new_table();

// A new handle on the same shards and registry with a fresh overlay, or without overlay when
// 256 overlays are alive.
StringTable with_overlay(const StringTable& table);

// Interning. Both give the same result; `intern_with_overlay` first looks the text up in the
// shared shard under a read lock (a text the shared table holds always gets its shared ids).
// Throws ShardExhausted when a shard has no id left.
InternedText intern_with_overlay(const StringTable& table, std::string_view text);
InternedText intern(const StringTable& table, std::string_view text);

// A copy of the text of an id; none when the id does not resolve (index beyond the list,
// overlay dead or of another generation).
std::optional<std::string> resolve(const StringTable& table, StringId id);

// The overlay an overlay id belongs to, while it lives.
std::shared_ptr<StringOverlay> overlay_for_id(const StringTable& table, StringId id);

StringTableStats stats(const StringTable& table);

// Internal steps of interning, public for tests.
std::uint32_t shard_of(std::string_view text);
// Folded form of a text; `std::nullopt` when the text is its own folded form.
std::optional<std::string> folded_form(std::string_view text);
// Inserts into shard `shard` (its write lock held by the caller).
InternedText shard_insert(ShardData& data, std::uint32_t shard, std::string_view text);

namespace detail {
using TextVisitor = void (*)(void* context, std::string_view text);
bool visit_text(const StringTable& table, StringId id, TextVisitor visitor, void* context);
}  // namespace detail

// Calls `visitor(std::string_view)` with the stored text of an id while the lock that guards it
// is held (no copy) and returns its result; none when the id does not resolve. The visitor must
// not intern or resolve through the same table.
template <class Visitor>
auto with_text(const StringTable& table, StringId id, Visitor&& visitor)
    -> std::optional<std::invoke_result_t<Visitor&, std::string_view>> {
  using Result = std::invoke_result_t<Visitor&, std::string_view>;
  if constexpr (std::is_void_v<Result>) {
    static_assert(!std::is_void_v<Result>, "with_text needs a visitor that returns a value");
  } else {
    struct Context {
      Visitor* visitor;
      std::optional<Result> result;
    } context{&visitor, std::nullopt};
    detail::visit_text(
        table, id,
        [](void* raw, std::string_view text) {
          auto* ctx = static_cast<Context*>(raw);
          ctx->result.emplace((*ctx->visitor)(text));
        },
        &context);
    return std::move(context.result);
  }
}

}  // namespace qelvok::string_table
