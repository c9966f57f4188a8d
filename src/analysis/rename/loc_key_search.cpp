/*
 * Tests whether a text holds at least one of a set of keys, to spare other texts a closer read.
 * The constructor lower-cases the keys once, and each query then tries them in turn until one is
 * found.
 */
#include "analysis/rename/loc_key_search.hpp"

#include <cstddef>

#include "analysis/rename/word_search.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::rename {

namespace {

bool key_bytes_at(std::string_view text, std::size_t at, std::string_view lower) {
  for (std::size_t k = 0; k < lower.size(); ++k) {
    // Does no bounds check: `at` must leave at least `lower.size()` bytes in the text.
    if (support::ascii_lower(text[at + k]) != lower[k]) return false;
  }
  return true;
}

bool holds_key_bytes(std::string_view text, std::string_view lower) { return any_candidate(text, lower, key_bytes_at); }

}  // namespace

KeyTextSearch::KeyTextSearch(const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    // An empty key would match at any position and let every text through.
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
