#pragma once
// The bounded heap of the workspace-symbol search: it keeps the best candidates seen, at most
// its limit of them, throwing the worst away as better ones arrive.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelvok::analysis::graph {

// One candidate. The order: match class, then name, then container (bytewise, a prefix first),
// then first key, then second key; smaller is better. `payload` takes no part in the order.
struct SymbolCandidate {
  std::uint8_t match_class = 0;
  std::string name;
  std::string container;
  std::uint32_t first_key = 0;
  std::uint32_t second_key = 0;
  std::optional<std::string> payload;
  std::uint32_t kind = 0;  // the search's symbol kind; not ordered
};

// a comes before b in the candidate order.
bool candidate_less(const SymbolCandidate& a, const SymbolCandidate& b) noexcept;

// A max-heap in the candidate order (the worst candidate at the root) with its limit.
struct CandidateHeap {
  std::vector<SymbolCandidate> items;
  std::size_t limit = 500;

  explicit CandidateHeap(std::size_t limit_ = 500) : limit(limit_) { items.reserve(limit_ + 1); }
  bool full() const noexcept { return items.size() >= limit; }
  // The worst candidate held; the heap must not be empty.
  const SymbolCandidate& top() const noexcept { return items.front(); }
  // The held candidates, best first (the heap is left empty).
  std::vector<SymbolCandidate> take_sorted();
};

// Pushes the candidate and, when the heap then holds more than its limit, drops the worst.
void push_top_candidate(CandidateHeap& heap, SymbolCandidate candidate);

}  // namespace qelvok::analysis::graph
