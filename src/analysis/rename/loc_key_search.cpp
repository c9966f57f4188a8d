#include "analysis/rename/loc_key_search.hpp"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/text.hpp"

namespace qelvok::analysis::rename {

namespace {

bool key_bytes_at(std::string_view text, std::size_t at, std::string_view lower) {
  for (std::size_t k = 0; k < lower.size(); ++k) {
    if (support::ascii_lower(text[at + k]) != lower[k]) return false;
  }
  return true;
}

// Candidates are the places whose first and last bytes equal the key's with bit 0x20 set on both
// sides (a superset of the ASCII case-folded matches); each is then compared in full.
bool holds_key_bytes(std::string_view text, std::string_view lower) {
  const std::size_t n = lower.size();
  if (text.size() < n) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char first = static_cast<unsigned char>(lower.front()) | 0x20;
  const unsigned char last = static_cast<unsigned char>(lower.back()) | 0x20;
  const std::size_t end = text.size() - n + 1;  // candidate starts lie below `end`
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i want_first = _mm_set1_epi8(static_cast<char>(first));
  const __m128i want_last = _mm_set1_epi8(static_cast<char>(last));
  for (; i + 16 <= end; i += 16) {
    const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), fold);
    const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + n - 1)), fold);
    auto mask = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, want_first), _mm_cmpeq_epi8(b, want_last))));
    while (mask != 0) {
      if (key_bytes_at(text, i + static_cast<std::size_t>(__builtin_ctz(mask)), lower)) return true;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < end; ++i) {
    if ((bytes[i] | 0x20) == first && (bytes[i + n - 1] | 0x20) == last && key_bytes_at(text, i, lower)) return true;
  }
  return false;
}

}  // namespace

KeyTextSearch::KeyTextSearch(const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    if (!key.empty()) lower_.push_back(support::ascii_lower(key));
  }
}

bool KeyTextSearch::holds_any(std::string_view text) const {
  for (const auto& key : lower_) {
    if (holds_key_bytes(text, key)) return true;
  }
  return false;
}

}  // namespace qelvok::analysis::rename
