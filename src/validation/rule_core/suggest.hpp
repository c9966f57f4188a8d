#pragma once
// "Did you mean" suggestions: the closest accepted name to a key or value that was not accepted,
// by a bounded edit distance over code points with ASCII letters folded. Short names (fewer
// than 3 code points) are never suggested, and two different names equally close give none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "validation/diagnostic.hpp"

namespace qelvok::validation::rule_core::suggest {

// Distances above this are never computed to the end.
inline constexpr std::uint64_t kCutOff = 2;

// Fills `buffer` (its previous content replaced) with the code points of `text`, the ASCII
// letters A-Z mapped to a-z and every other code point unchanged.
void fold_code_points(std::string_view text, std::vector<char32_t>& buffer);

// The Levenshtein distance of `a` and `b` when it is at most 2, else none; stops as soon as a
// row's smallest value exceeds 2. The two row buffers are reused between calls.
std::optional<std::uint64_t> bounded_edit_distance(const std::vector<char32_t>& a, const std::vector<char32_t>& b,
                                                   std::vector<std::uint64_t>& row_a,
                                                   std::vector<std::uint64_t>& row_b);

// Incremental form of `best_match`: offer the candidates in order, then ask for the result.
class BestMatch {
 public:
  explicit BestMatch(std::string_view word);
  void offer(std::string_view candidate);
  // The best candidate when there is one and no other name is equally close.
  std::optional<std::string_view> result() const;

 private:
  std::string_view word_;
  std::size_t word_length_;
  bool word_folded_ = false;
  std::vector<char32_t> folded_word_;
  std::vector<char32_t> folded_candidate_;
  std::vector<std::uint64_t> row_a_;
  std::vector<std::uint64_t> row_b_;
  std::optional<std::string_view> best_;
  std::uint64_t best_distance_ = 0;
  bool ambiguous_ = false;
};

// The candidate (unchanged) closest to `word`; none when nothing is within distance 2 or the
// closest is ambiguous. `candidates` is any range of texts, searched in its order.
template <class Range>
std::optional<std::string_view> best_match(std::string_view word, const Range& candidates) {
  BestMatch match(word);
  for (const auto& candidate : candidates) match.offer(std::string_view(candidate));
  return match.result();
}

// The title of a suggestion: "Did you mean '{}'?" in the UI locale, filled with the candidate.
std::string suggestion_title(std::string_view candidate);

// The quick fix of a suggestion: the range replaced by `replacement`, titled for `candidate`,
// and marked as a guess so that no fix-all applies it.
QuickFix suggestion_fix(std::string_view candidate, std::string replacement, Position start, Position end);

}  // namespace qelvok::validation::rule_core::suggest
