/*
 * Picks the accepted name nearest to a rejected word and builds the quick fix that proposes it.
 * Each offered candidate passes a cheap length filter, is folded to lower case, then goes through
 * a row-by-row edit distance that gives up early. BestMatch keeps the best candidate, its distance
 * and a tie flag between offers, so the result is asked for after the last one.
 */
#include "validation/rule_core/suggest.hpp"

#include <algorithm>

#include "support/unicode.hpp"
#include "validation/diagnostic.hpp"
#include "support/text.hpp"

namespace qelvok::validation::rule_core::suggest {

namespace {

// Code points: bytes that are not UTF-8 continuation bytes.
std::size_t code_point_count(std::string_view text) noexcept {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::size_t length_difference(std::size_t a, std::size_t b) noexcept { return a > b ? a - b : b - a; }

using support::ascii_iequals;


}  // namespace

void fold_code_points(std::string_view text, std::vector<char32_t>& buffer) {
  buffer.clear();
  for (std::size_t i = 0; i < text.size();) {
    const auto d = support::unicode::decode_utf8(text, i);
    char32_t c = d.code_point;
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    buffer.push_back(c);
    i += d.length;
  }
}

std::optional<std::uint64_t> bounded_edit_distance(const std::vector<char32_t>& a, const std::vector<char32_t>& b,
                                                   std::vector<std::uint64_t>& row_a,
                                                   std::vector<std::uint64_t>& row_b) {
  // Each insertion or deletion changes the length by one, so the distance is at least the length
  // difference: lengths 4 and 7 are rejected without filling a row.
  if (length_difference(a.size(), b.size()) > kCutOff) return std::nullopt;
  std::vector<std::uint64_t>* previous = &row_a;
  std::vector<std::uint64_t>* current = &row_b;
  previous->resize(b.size() + 1);
  current->resize(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) (*previous)[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::vector<std::uint64_t>& row = *current;
    const std::vector<std::uint64_t>& above = *previous;
    row[0] = i;
    std::uint64_t smallest = row[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::uint64_t substitution = above[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      // Deletion, insertion or substitution, whichever is cheapest. For "ab" against "b", row 0 is
      // 0 1, row 1 becomes 1 1 and row 2 becomes 2 1, giving distance 1.
      row[j] = std::min({above[j] + 1, row[j - 1] + 1, substitution});
      smallest = std::min(smallest, row[j]);
    }
    // No cell falls below the smallest value of the row above it, so later rows cannot come back
    // under the cut-off.
    if (smallest > kCutOff) return std::nullopt;
    std::swap(previous, current);
  }
  const std::uint64_t distance = (*previous)[b.size()];
  if (distance > kCutOff) return std::nullopt;
  return distance;
}

// The word and the best candidate are held as views, so their text must outlive this object and
// its result.
BestMatch::BestMatch(std::string_view word) : word_(word), word_length_(code_point_count(word)) {}

void BestMatch::offer(std::string_view candidate) {
  const std::size_t length = code_point_count(candidate);
  if (length < 3 || length_difference(length, word_length_) > kCutOff) return;
  if (!word_folded_) {
    fold_code_points(word_, folded_word_);
    word_folded_ = true;
  }
  fold_code_points(candidate, folded_candidate_);
  const auto distance = bounded_edit_distance(folded_word_, folded_candidate_, row_a_, row_b_);
  if (!distance) return;
  if (!best_ || *distance < best_distance_) {
    best_ = candidate;
    best_distance_ = *distance;
    // A closer name settles earlier ties: distances 2, 2, 1 leave no ambiguity.
    ambiguous_ = false;
  } else if (*distance == best_distance_) {
    // A spelling that differs only in ASCII case is no rival; the first one offered stays.
    if (!ascii_iequals(*best_, candidate)) ambiguous_ = true;
  }
}

std::optional<std::string_view> BestMatch::result() const {
  if (!best_ || ambiguous_) return std::nullopt;
  return best_;
}

std::string suggestion_title(std::string_view candidate) {
  return i18n::fill_placeholders(i18n::ui_text(i18n::UiTextKey::ActionDidYouMean), {candidate});
}

QuickFix suggestion_fix(std::string_view candidate, std::string replacement, Position start, Position end) {
  QuickFix fix = replace_fix(suggestion_title(candidate), std::move(replacement), start, end);
  fix.suggestion = true;
  return fix;
}

}  // namespace qelvok::validation::rule_core::suggest
