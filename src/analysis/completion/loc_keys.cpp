#include "analysis/completion/loc_keys.hpp"

#include <algorithm>

#include "analysis/completion/filter.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::completion::loc_keys {

namespace {

enum class AsciiMatch : std::uint8_t { No, Yes, Unknown };

// Whether the lower-cased ASCII needle is a subsequence of the key, ASCII case ignored; Unknown
// when a non-ASCII byte of the key comes before the match is complete (its lower case may hold
// ASCII letters).
inline AsciiMatch ascii_subsequence(std::string_view key, std::string_view needle) noexcept {
  if (needle.empty()) return AsciiMatch::Yes;
  std::size_t waiting = 0;
  for (const char ch : key) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return AsciiMatch::Unknown;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    if (c == static_cast<unsigned char>(needle[waiting]) && ++waiting == needle.size()) return AsciiMatch::Yes;
  }
  return AsciiMatch::No;
}

}  // namespace

std::uint64_t character_mask(std::string_view text) noexcept {
  std::uint64_t mask = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned shift = c & 0x3F;
    if (c >= 'A' && c <= 'Z') shift += 32;
    mask |= std::uint64_t{1} << (shift & 63);
  }
  return mask;
}

void CandidateSet::add(std::string_view key) {
  const std::uint8_t flag = support::ascii_istarts_with(key, typed_) ? 0 : 1;
  if (full()) {
    const auto& largest = *entries_.rbegin();
    if (!(flag < largest.first || (flag == largest.first && key < std::string_view(largest.second)))) return;
    if (!entries_.emplace(flag, std::string(key)).second) return;
    entries_.erase(std::prev(entries_.end()));
    return;
  }
  entries_.emplace(flag, std::string(key));
}

void CandidateSet::offer(std::string_view key) {
  if (filter::matches_typed(key, typed_)) add(key);
}

support::TextSet CandidateSet::keys() const {
  support::TextSet out;
  out.reserve(entries_.size());
  for (const auto& [flag, key] : entries_) out.insert(key);
  return out;
}

void add_from_index(CandidateSet& set, const SortedKeys& index, std::string_view typed) {
  const std::string needle = support::ascii_lower(typed);
  // The first key not smaller than the needle.
  std::size_t lo = 0, hi = index.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (index.key_at(mid) < std::string_view(needle)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  for (std::size_t i = lo; i < index.size() && !set.full(); ++i) {
    const std::string_view key = index.key_at(i);
    if (!key.starts_with(needle)) break;
    set.add(key);
  }
  if (set.full()) return;
  // The mask pass: the masks are scanned in contiguous blocks, collecting the keys whose mask
  // holds every bit of the typed word's; only those survivors are matched. An ASCII typed word is
  // matched inline against ASCII keys, byte by byte with ASCII case ignored; anything else goes
  // through the shared Unicode-aware test.
  bool ascii = true;
  for (const char c : typed) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  const std::uint64_t wanted = ascii ? character_mask(typed) : 0;
  const std::uint64_t* masks = index.masks.data();
  const std::size_t n = index.size();
  constexpr std::size_t kBlock = 512;
  std::uint32_t survivors[kBlock];
  for (std::size_t base = 0; base < n && !set.full(); base += kBlock) {
    const std::size_t end = std::min(n, base + kBlock);
    // Most blocks hold no survivor: a branch-free pass over the block finds out first.
    std::uint64_t missing = ~std::uint64_t{0};
    for (std::size_t i = base; i < end; ++i) missing &= wanted & ~masks[i];
    if (missing != 0) continue;
    std::size_t count = 0;
    for (std::size_t i = base; i < end; ++i) {
      survivors[count] = static_cast<std::uint32_t>(i - base);
      count += (masks[i] & wanted) == wanted;
    }
    for (std::size_t k = 0; k < count && !set.full(); ++k) {
      const std::string_view key = index.key_at(base + survivors[k]);
      const AsciiMatch match = ascii ? ascii_subsequence(key, needle) : AsciiMatch::Unknown;
      if (match == AsciiMatch::Yes || (match == AsciiMatch::Unknown && filter::matches_typed(key, typed))) set.add(key);
    }
  }
}

}  // namespace qelvok::analysis::completion::loc_keys
