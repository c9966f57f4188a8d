#include "analysis/graph/symbol_heap.hpp"

#include <algorithm>

namespace qelvok::analysis::graph {

bool candidate_less(const SymbolCandidate& a, const SymbolCandidate& b) noexcept {
  if (a.match_class != b.match_class) return a.match_class < b.match_class;
  if (const int c = a.name.compare(b.name); c != 0) return c < 0;
  if (const int c = a.container.compare(b.container); c != 0) return c < 0;
  if (a.first_key != b.first_key) return a.first_key < b.first_key;
  return a.second_key < b.second_key;
}

namespace {

void sift_up(std::vector<SymbolCandidate>& items, std::size_t i) {
  while (i > 0) {
    const std::size_t parent = (i - 1) / 2;
    if (!candidate_less(items[parent], items[i])) break;  // stops below an equal or later parent
    std::swap(items[parent], items[i]);
    i = parent;
  }
}

}  // namespace

void push_top_candidate(CandidateHeap& heap, SymbolCandidate candidate) {
  auto& items = heap.items;
  // A full heap keeps its candidates when this one comes after the worst of them: pushing it
  // would only move it to the root and remove it again.
  if (heap.limit > 0 && items.size() >= heap.limit && candidate_less(items.front(), candidate)) return;
  items.push_back(std::move(candidate));
  sift_up(items, items.size() - 1);
  if (items.size() <= heap.limit) return;
  // Remove the root: the last candidate moves into its place, the hole walks down to a leaf
  // (always taking the later child, the right one on a tie), then the candidate moves up.
  SymbolCandidate last = std::move(items.back());
  items.pop_back();
  if (items.empty()) return;
  std::size_t hole = 0;
  const std::size_t n = items.size();
  while (true) {
    const std::size_t left = 2 * hole + 1;
    if (left >= n) break;
    const std::size_t right = left + 1;
    std::size_t later = left;
    if (right < n && !candidate_less(items[right], items[left])) later = right;
    items[hole] = std::move(items[later]);
    hole = later;
  }
  items[hole] = std::move(last);
  sift_up(items, hole);
}

std::vector<SymbolCandidate> CandidateHeap::take_sorted() {
  std::vector<SymbolCandidate> out = std::move(items);
  items.clear();
  std::sort(out.begin(), out.end(), candidate_less);
  return out;
}

}  // namespace qelvok::analysis::graph
