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

// 0: equal ignoring ASCII case; 1: `typed` is an ASCII-case-insensitive prefix; 2: otherwise.
std::uint8_t match_rank(std::string_view text, std::string_view typed);

// Sorts by match rank of the filter keys (when `typed` is not empty), then by sort key; stable.
void sort_by_match(Items& items, std::string_view typed);

// Keeps the items whose filter key matches, in match order.
Items retain_matching(Items items, std::string_view typed);

struct Limited {
  Items items;
  bool incomplete = false;
  std::string strategy;  // "complete" or "filtered"
};

// The whole list when the tree is clean and current, nothing was omitted and it holds at most
// `complete_max` items; otherwise the matching items, at most `cap`, incomplete.
Limited limit_items(CompletionBatch batch, std::string_view typed, bool no_parse_errors, bool tree_current,
                    std::uint64_t complete_max, std::uint64_t cap);

}  // namespace qelvok::analysis::completion::filter
