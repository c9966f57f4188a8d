#pragma once
// The typed-text filter every completion path shares, the match order of a finished list and
// the limit that decides whether an answer is whole or filtered.
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/completion/items.hpp"

namespace qelvok::analysis::completion::filter {

// Whether `typed` is a case-insensitive subsequence of `label` (full Unicode lower-casing; an
// allocation-free byte walk when both are ASCII). An empty `typed` matches everything.
bool matches_typed(std::string_view label, std::string_view typed);

// The part of the typed word a label is matched against: a label without a '.' completes the last
// link of a scope chain, so it meets only what follows the word's last '.' ("root.ow" gives "ow");
// any other label meets the whole word.
std::string_view typed_for_label(std::string_view label, std::string_view typed) noexcept;

// How the typed word meets the labels: whole, or as a scope chain (`typed_for_label`), as the
// words of script files are read.
enum class Chains : bool { Whole, ScopeChains };

// 0: equal ignoring ASCII case; 1: `typed` is an ASCII-case-insensitive prefix; 2: otherwise.
std::uint8_t match_rank(std::string_view text, std::string_view typed);

// Sorts by match rank of the filter keys (when `typed` is not empty), then by sort key; stable.
void sort_by_match(Items& items, std::string_view typed, Chains chains = Chains::Whole);

// Keeps the items whose filter key matches, in match order.
Items retain_matching(Items items, std::string_view typed, Chains chains = Chains::Whole);

struct Limited {
  Items items;
  bool incomplete = false;
  std::string strategy;  // "complete" or "filtered"
};

// The whole list when the tree is clean and current, nothing was omitted and it holds at most
// `complete_max` items; otherwise the matching items (the typed word read as a scope chain), at
// most `cap`, incomplete.
Limited limit_items(CompletionBatch batch, std::string_view typed, bool no_parse_errors, bool tree_current,
                    std::uint64_t complete_max, std::uint64_t cap);

}  // namespace qelvok::analysis::completion::filter
