#include "analysis/rename/word_search.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/text.hpp"

namespace qelvok::analysis::rename {

namespace {

bool word_byte(unsigned char c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Whether the word (lower-cased) stands whole at `at`.
bool whole_at(std::string_view text, std::size_t at, std::string_view lower) {
  const std::size_t n = lower.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (support::ascii_lower(text[at + k]) != lower[k]) return false;
  }
  if (at > 0 && word_byte(static_cast<unsigned char>(text[at - 1]))) return false;
  return at + n == text.size() || !word_byte(static_cast<unsigned char>(text[at + n]));
}

bool find_word(std::string_view text, std::string_view lower) { return any_candidate(text, lower, whole_at); }

// Calls `each` with every run of word bytes of the text, ASCII-lower-cased, until it answers true.
template <class Each>
bool any_word(std::string_view text, std::string& buffer, const Each& each) {
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && !word_byte(static_cast<unsigned char>(text[at]))) ++at;
    const std::size_t start = at;
    while (at < text.size() && word_byte(static_cast<unsigned char>(text[at]))) ++at;
    if (at == start) break;
    buffer.assign(text.substr(start, at - start));
    support::ascii_lower_in_place(buffer);
    if (each(std::string_view(buffer))) return true;
  }
  return false;
}

}  // namespace

support::TextSet word_probes(const support::TextSet& names) {
  support::TextSet probes;
  std::string buffer;
  for (const auto& name : names) {
    std::string longest;
    any_word(name, buffer, [&longest](std::string_view word) {
      if (word.size() > longest.size()) longest = word;
      return false;
    });
    if (!longest.empty()) probes.insert(std::move(longest));
  }
  return probes;
}

bool holds_probe(std::string_view text, const support::TextSet& probes) {
  if (probes.empty()) return false;
  std::string buffer;
  return any_word(text, buffer, [&probes](std::string_view word) { return probes.contains(word); });
}

AffixedNames::AffixedNames(const support::TextSet& names,
                           const std::vector<std::pair<std::string, std::string>>& affixes)
    : by_first_(256), by_last_(256) {
  for (const auto& [prefix, suffix] : affixes) {
    // The prefix's last run of word bytes and the suffix's first.
    std::size_t from = prefix.size();
    while (from > 0 && word_byte(static_cast<unsigned char>(prefix[from - 1]))) --from;
    std::size_t to = 0;
    while (to < suffix.size() && word_byte(static_cast<unsigned char>(suffix[to]))) ++to;
    Affix affix{support::ascii_lower(std::string_view(prefix).substr(from)),
                support::ascii_lower(std::string_view(suffix).substr(0, to))};
    if (affix.prefix.empty() && affix.suffix.empty()) continue;
    const bool known = std::any_of(affixes_.begin(), affixes_.end(), [&affix](const Affix& other) {
      return other.prefix == affix.prefix && other.suffix == affix.suffix;
    });
    if (known) continue;
    const auto index = static_cast<std::uint32_t>(affixes_.size());
    if (!affix.prefix.empty()) {
      by_first_[static_cast<unsigned char>(affix.prefix.front())].push_back(index);
    } else {
      by_last_[static_cast<unsigned char>(affix.suffix.back())].push_back(index);
    }
    affixes_.push_back(std::move(affix));
  }
  // A name is found between affixes only as word bytes.
  for (const auto& name : names) {
    const bool one_word = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return word_byte(static_cast<unsigned char>(c));
    });
    if (one_word) names_.insert(support::ascii_lower(name));
  }
}

bool AffixedNames::matches(std::string_view word) const {
  if (word.empty() || empty()) return false;
  const auto holds = [&](const std::vector<std::uint32_t>& indices) {
    for (const std::uint32_t i : indices) {
      const Affix& affix = affixes_[i];
      if (word.size() <= affix.prefix.size() + affix.suffix.size()) continue;
      if (!word.starts_with(affix.prefix) || !word.ends_with(affix.suffix)) continue;
      const std::string_view middle =
          word.substr(affix.prefix.size(), word.size() - affix.prefix.size() - affix.suffix.size());
      if (names_.contains(middle)) return true;
    }
    return false;
  };
  return holds(by_first_[static_cast<unsigned char>(word.front())]) ||
         holds(by_last_[static_cast<unsigned char>(word.back())]);
}

bool holds_probe(std::string_view text, const support::TextSet& probes, const AffixedNames& affixed) {
  if (affixed.empty()) return holds_probe(text, probes);
  std::string buffer;
  return any_word(text, buffer,
                  [&](std::string_view word) { return probes.contains(word) || affixed.matches(word); });
}

WordSearch::WordSearch(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!words[i].empty()) words_.push_back(Word{support::ascii_lower(words[i]), i});
  }
}

std::optional<std::size_t> WordSearch::first_found(std::string_view text) const {
  for (const Word& word : words_) {
    if (find_word(text, word.lower)) return word.index;
  }
  return std::nullopt;
}

bool holds_whole_word(std::string_view text, std::string_view word) {
  return find_word(text, support::ascii_lower(word));
}

// Candidates are the places whose first and last bytes equal the word's with bit 0x20 set on
// both sides (a superset of the ASCII case-folded matches); each is then compared in full.
bool any_candidate(std::string_view text, std::string_view lower,
                   bool (*accept)(std::string_view text, std::size_t at, std::string_view lower)) {
  const std::size_t n = lower.size();
  if (n == 0 || text.size() < n) return false;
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
      if (accept(text, i + static_cast<std::size_t>(__builtin_ctz(mask)), lower)) return true;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < end; ++i) {
    if ((bytes[i] | 0x20) == first && (bytes[i + n - 1] | 0x20) == last && accept(text, i, lower)) return true;
  }
  return false;
}

}  // namespace qelvok::analysis::rename
