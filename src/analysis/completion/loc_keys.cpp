#include "analysis/completion/loc_keys.hpp"

#include <algorithm>

#include "analysis/completion/filter.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::completion::loc_keys {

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
  bool ascii = true;
  for (const char c : typed) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  const std::uint64_t wanted = ascii ? character_mask(typed) : 0;
  for (std::size_t i = 0; i < index.size() && !set.full(); ++i) {
    if ((index.masks[i] & wanted) != wanted) continue;
    const std::string_view key = index.key_at(i);
    if (filter::matches_typed(key, typed)) set.add(key);
  }
}

}  // namespace qelvok::analysis::completion::loc_keys
