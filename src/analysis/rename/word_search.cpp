#include "analysis/rename/word_search.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/text.hpp"
#include "support/unicode.hpp"

namespace qelvok::analysis::rename {

namespace {

constexpr auto kAsciiWord = [] {
  std::array<bool, 128> table{};
  for (int c = 0; c < 128; ++c) {
    table[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  return table;
}();

bool ascii_word(unsigned char c) { return kAsciiWord[c]; }

// Windows-1252's characters for the bytes 0x80 to 0x9F (U+FFFD for the five it leaves undefined);
// from 0xA0 on its bytes are the code points of the same value.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

char32_t windows1252(unsigned char c) { return c < 0xA0 ? kWindows1252High[c - 0x80] : c; }

// Whether a character beyond ASCII continues a word as the parser continues a key: a letter or
// a digit (Alphabetic, or general category Nd, Nl or No). White space (U+00A0, U+3000, ...) and
// every other character end one. The Basic Multilingual Plane is looked up in a table built once.
bool word_code_point(char32_t c) {
  static const auto table = [] {
    std::vector<std::uint64_t> bits(0x10000 / 64);
    for (char32_t p = 0x80; p < 0x10000; ++p) {
      if (support::unicode::is_alphabetic(p) || support::unicode::is_numeric(p)) bits[p / 64] |= std::uint64_t{1} << (p % 64);
    }
    return bits;
  }();
  if (c < 0x80) return ascii_word(static_cast<unsigned char>(c));
  if (c < 0x10000) return ((table[c / 64] >> (c % 64)) & 1) != 0;
  return support::unicode::is_alphabetic(c) || support::unicode::is_numeric(c);
}

// One character of a raw text: whether it is part of a word, and its length in bytes. Bytes from
// 0x80 on are read as UTF-8; a byte that begins no well-formed sequence is read as Windows-1252,
// the other encoding mod files come in.
struct TextChar {
  bool word;
  std::uint32_t length;
};

TextChar char_at(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return {ascii_word(c), 1};
  const auto decoded = support::unicode::decode_utf8(text, at);
  if (decoded.length == 1) return {word_code_point(windows1252(c)), 1};
  return {word_code_point(decoded.code_point), decoded.length};
}

// Whether the character that ends right before `at` (> 0) is part of a word, and its length.
TextChar char_before(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at - 1]);
  if (c < 0x80) return {ascii_word(c), 1};
  if (c < 0xC0) {
    // A continuation byte: the sequence it ends begins at the nearest lead byte at most 3 back.
    for (std::uint32_t k = 2; k <= 4 && k <= at; ++k) {
      const auto lead = static_cast<unsigned char>(text[at - k]);
      if (lead < 0x80) break;
      if (lead < 0xC0) continue;
      const auto decoded = support::unicode::decode_utf8(text, at - k);
      if (decoded.length == k) return {word_code_point(decoded.code_point), k};
      break;
    }
  }
  return {word_code_point(windows1252(c)), 1};
}

// Whether the word (lower-cased) stands whole at `at`.
bool whole_at(std::string_view text, std::size_t at, std::string_view lower) {
  const std::size_t n = lower.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (support::ascii_lower(text[at + k]) != lower[k]) return false;
  }
  if (at > 0 && char_before(text, at).word) return false;
  return at + n == text.size() || !char_at(text, at + n).word;
}

bool find_word(std::string_view text, std::string_view lower) { return any_candidate(text, lower, whole_at); }

// Calls `each` with every word of the text (a run of word characters), ASCII-lower-cased, until it
// answers true.
template <class Each>
bool any_word(std::string_view text, std::string& buffer, const Each& each) {
  std::size_t at = 0;
  while (at < text.size()) {
    // ASCII is told by its byte alone; only bytes from 0x80 on are decoded.
    while (at < text.size()) {
      const auto b = static_cast<unsigned char>(text[at]);
      if (b < 0x80) {
        if (kAsciiWord[b]) break;
        ++at;
        continue;
      }
      const TextChar c = char_at(text, at);
      if (c.word) break;
      at += c.length;
    }
    const std::size_t start = at;
    while (at < text.size()) {
      const auto b = static_cast<unsigned char>(text[at]);
      if (b < 0x80) {
        if (!kAsciiWord[b]) break;
        ++at;
        continue;
      }
      const TextChar c = char_at(text, at);
      if (!c.word) break;
      at += c.length;
    }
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
    // The prefix's last run of word characters and the suffix's first.
    std::size_t from = prefix.size();
    for (TextChar c{}; from > 0 && (c = char_before(prefix, from)).word;) from -= c.length;
    std::size_t to = 0;
    for (TextChar c{}; to < suffix.size() && (c = char_at(suffix, to)).word;) to += c.length;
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
  // A name is found between affixes only as word characters.
  for (const auto& name : names) {
    std::size_t at = 0;
    for (TextChar c{}; at < name.size() && (c = char_at(name, at)).word;) at += c.length;
    if (!name.empty() && at == name.size()) names_.insert(support::ascii_lower(name));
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
