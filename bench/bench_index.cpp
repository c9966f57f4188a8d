// Type index: merge and removal of one file's instances in a large index, instance lookups
// (with heap allocations counted), and the cost of one copy-on-write clone.
//
// The index holds 200,000 instances in 400 files of 500 instances each; one such file is about
// 50 KB of script (a hundred bytes per definition). Counters: "allocs/lookup" is the number of
// heap allocations per lookup; "peak_rss_MB" the process's peak resident size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>

#include "index/type_index.hpp"

#include "allocation_counter.hpp"

namespace {

using namespace qelvok::index;
using namespace qelvok::index::type_index;

constexpr int kFiles = 400;
constexpr int kPerFile = 500;

TypeCollection file_collection(int file) {
  TypeCollection c;
  auto& events = c["event"];
  auto& decisions = c["decision"];
  auto& hidden = c["event.hidden"];
  for (int i = 0; i < kPerFile; ++i) {
    std::string name = "Mod_Name_" + std::to_string(file) + "_" + std::to_string(i);
    FoundInstance f{name, {name + "_desc"}, name + "_title", static_cast<std::uint32_t>(i * 4 + 4), 1,
                    static_cast<std::uint32_t>(i * 4 + 1), 0};
    if (i % 5 == 0) hidden.push_back(f);
    (i % 2 == 0 ? events : decisions).push_back(std::move(f));
  }
  return c;
}

std::string file_path(int file) { return "common/mod/file_" + std::to_string(file) + ".txt"; }

TypeIndex& big_index() {
  static TypeIndex index = [] {
    TypeIndex built;
    for (int f = 0; f < kFiles; ++f) built.merge(file_path(f), file_collection(f));
    for (int v = 0; v < 20000; ++v) add_variable(built.variables, "var_" + std::to_string(v));
    for (int p = 0; p < 20000; ++p) add_path(built.known_files, "gfx/icons/icon_" + std::to_string(p) + ".dds");
    (void)built.tracked_names_snapshot();
    return built;
  }();
  return index;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

using Clock = std::chrono::steady_clock;

// Merge of one new 500-instance file (timed) into the 200,000-instance index; the removal that
// restores the index is not timed.
void BM_MergeOneFile(benchmark::State& state) {
  TypeIndex& index = big_index();
  const TypeCollection prepared = file_collection(kFiles + 1);
  const std::string path = file_path(kFiles + 1);
  for (auto _ : state) {
    TypeCollection c = prepared;
    const auto start = Clock::now();
    index.merge(path, std::move(c));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    index.remove_file(path);
  }
  state.counters["instances"] = static_cast<double>(kFiles * kPerFile);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_MergeOneFile)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Removal of one 500-instance file (timed): the last merged one (nothing moves), or one in the
// middle of the lists (every removed place is filled by a moved instance).
void BM_RemoveOneFile(benchmark::State& state) {
  TypeIndex& index = big_index();
  const bool middle = state.range(0) != 0;
  const int file = middle ? kFiles / 2 : kFiles + 1;
  const TypeCollection prepared = middle ? file_collection(file) : file_collection(kFiles + 1);
  const std::string path = file_path(file);
  if (!middle) index.merge(path, prepared);
  for (auto _ : state) {
    const auto start = Clock::now();
    index.remove_file(path);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    index.merge(path, prepared);
  }
  if (!middle) index.remove_file(path);
  (void)index.tracked_names_snapshot();
}
BENCHMARK(BM_RemoveOneFile)->Arg(0)->Arg(1)->ArgName("middle")->UseManualTime()->Unit(benchmark::kMicrosecond);

template <class F>
void lookup_bench(benchmark::State& state, F&& lookup) {
  const TypeIndex& index = big_index();
  std::uint64_t lookups = 0;
  const std::uint64_t before = g_allocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lookup(index, lookups));
    ++lookups;
  }
  state.counters["allocs/lookup"] =
      static_cast<double>(g_allocations - before) / static_cast<double>(lookups ? lookups : 1);
}

const std::string kLowerHit = "mod_name_123_40";
const std::string kMixedHit = "Mod_Name_123_40";
const std::string kMiss = "no_such_name_at_all";

void BM_HasInstanceCi(benchmark::State& state) {
  lookup_bench(state, [](const TypeIndex& index, std::uint64_t i) {
    return index.has_instance_ci("event", (i & 1) ? kLowerHit : kMiss);
  });
}
BENCHMARK(BM_HasInstanceCi);

void BM_HasInstanceCiCapitals(benchmark::State& state) {
  lookup_bench(state, [](const TypeIndex& index, std::uint64_t) { return index.has_instance_ci("event", kMixedHit); });
}
BENCHMARK(BM_HasInstanceCiCapitals);

void BM_CountInstancesNamed(benchmark::State& state) {
  lookup_bench(state, [](const TypeIndex& index, std::uint64_t) { return index.count_instances_named("event", kMixedHit); });
}
BENCHMARK(BM_CountInstancesNamed);

void BM_IsAnyInstanceName(benchmark::State& state) {
  lookup_bench(state, [](const TypeIndex& index, std::uint64_t) { return index.is_any_instance_name(kMixedHit); });
}
BENCHMARK(BM_IsAnyInstanceName);

void BM_HasVariable(benchmark::State& state) {
  lookup_bench(state, [](const TypeIndex& index, std::uint64_t i) {
    return has_variable(index.variables, (i & 1) ? "root.Var_123@x" : "var_999999");
  });
}
BENCHMARK(BM_HasVariable);

void BM_PathExists(benchmark::State& state) {
  lookup_bench(state, [](const TypeIndex& index, std::uint64_t i) {
    return path_exists(index.known_files, (i & 1) ? "GFX\\icons\\icon_77.dds" : "gfx/icons/none.dds");
  });
}
BENCHMARK(BM_PathExists);

// One copy-on-write clone of the 200,000-instance index (a reader holds the old one).
void BM_CopyOnWriteClone(benchmark::State& state) {
  SharedIndex holder(big_index());
  for (auto _ : state) {
    auto reader = holder.snapshot();
    TypeIndex& copy = holder.make_mut();
    benchmark::DoNotOptimize(&copy);
    state.PauseTiming();
    reader.reset();
    holder = SharedIndex(big_index());
    state.ResumeTiming();
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_CopyOnWriteClone)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
