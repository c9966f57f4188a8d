#pragma once
// Localisation-key candidates for the typed word: at most 1000 keys, those that begin with it
// first, then those that contain its characters in order.
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "support/text_map.hpp"

namespace qelvok::analysis::completion::loc_keys {

inline constexpr std::size_t kCandidateCap = 1000;

// The keys of a localisation rebuild, sorted by bytes and packed: key i spans
// [offsets[i], offsets[i + 1]) of `bytes`, with one character mask per key.
struct SortedKeys {
  std::span<const char> bytes;
  std::span<const std::size_t> offsets;
  std::span<const std::uint64_t> masks;

  std::size_t size() const noexcept { return masks.size(); }
  std::string_view key_at(std::size_t i) const noexcept {
    return std::string_view(bytes.data() + offsets[i], offsets[i + 1] - offsets[i]);
  }
};

// The OR over the bytes of 1 << (byte & 0x3F), an upper-case letter setting its lower-case
// letter's bit.
std::uint64_t character_mask(std::string_view text) noexcept;

// The best 1000 (flag, key) pairs offered so far: flag 0 for a key that begins with the typed
// word (ASCII case ignored), 1 otherwise; ordered by flag, then bytes.
class CandidateSet {
 public:
  explicit CandidateSet(std::string_view typed) : typed_(typed) {}
  // Adds the key with its flag (no match test).
  void add(std::string_view key);
  // Adds the key when it matches the typed word.
  void offer(std::string_view key);
  std::size_t size() const noexcept { return entries_.size(); }
  bool full() const noexcept { return entries_.size() >= kCandidateCap; }
  support::TextSet keys() const;

 private:
  std::string_view typed_;
  std::set<std::pair<std::uint8_t, std::string>> entries_;
};

// The prefix pass and the mask pass over the sorted keys.
void add_from_index(CandidateSet& set, const SortedKeys& index, std::string_view typed);

}  // namespace qelvok::analysis::completion::loc_keys
