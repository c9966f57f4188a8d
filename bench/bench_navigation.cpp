// Navigation's computation:
// - the reference search's text scan where the names are absent (target >= 1 GB/s) and where
//   they occur on every line (target >= 200 MB/s);
// - the workspace-symbol match and candidate heap over 500,000 names (target p95 < 150 ms).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "analysis/graph/symbol_heap.hpp"
#include "analysis/navigation/symbol_match.hpp"
#include "analysis/navigation/text_scan.hpp"

namespace {

namespace anav = qelvok::analysis::navigation;
// Both line variants are 47 bytes long, so the two scans read texts of equal size, about 714,000
// lines. The loop stops at the first whole line that reaches 32 MiB, never inside one.
std::string scan_text(bool hits) {
  std::string text;
  while (text.size() < 32 * 1024 * 1024) {
    text += hits ? "    call = my_effect_name # and more text here\n" : "    call = other_effect_x # and more text here\n";
  }
  return text;
}

void BM_ScanTextNamesAbsent(benchmark::State& state) {
  // Static, because the library may call the function several times while it settles the iteration
  // count, and the text needs building only once.
  static const std::string text = scan_text(false);
  const std::vector<std::string> names{"my_effect_name"};
  for (auto _ : state) benchmark::DoNotOptimize(anav::scan_text_for_names(names, text, "utf-16"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanTextNamesAbsent)->Unit(benchmark::kMillisecond);

void BM_ScanTextNamesOnEveryLine(benchmark::State& state) {
  static const std::string text = scan_text(true);
  const std::vector<std::string> names{"my_effect_name"};
  for (auto _ : state) benchmark::DoNotOptimize(anav::scan_text_for_names(names, text, "utf-16"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanTextNamesOnEveryLine)->Unit(benchmark::kMillisecond);

void BM_WorkspaceSymbolMatch(benchmark::State& state) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    // All 500,000 numbers differ, as 7919 and 1000003 share no factor; they come unsorted, for
    // example i = 200 gives 583797.
    for (std::uint64_t i = 0; i < 500000; ++i) out.push_back("entity_name_" + std::to_string(i * 7919 % 1000003));
    return out;
  }();
  // The two registered arguments choose the query: 0 the empty one, 1 name_12.
  const std::string query = state.range(0) == 0 ? "" : "name_12";
  for (auto _ : state) {
    qelvok::analysis::graph::CandidateHeap heap(500);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto cls = anav::match_symbol_name(names[i], query);
      // Names without a match class drop out before a candidate and its strings are built.
      if (!cls) continue;
      qelvok::analysis::graph::SymbolCandidate c;
      c.match_class = *cls;
      c.name = names[i];
      c.container = "file:///mod/common/x.txt";
      c.first_key = static_cast<std::uint32_t>(i);
      // Once 500 candidates are held, a new one has to order before the heap's top to get in; the
      // others are dropped here without a push.
      if (heap.full() && !qelvok::analysis::graph::candidate_less(c, heap.top())) continue;
      qelvok::analysis::graph::push_top_candidate(heap, std::move(c));
    }
    benchmark::DoNotOptimize(heap.take_sorted());
  }
  state.counters["names"] = static_cast<double>(names.size());
}
BENCHMARK(BM_WorkspaceSymbolMatch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
