// The localisation tables and the base-game cache in the server:
// - 10,000 files removed from a key-location index of 1,000,000 locations (100,000 files of 10
//   keys each); the target is under 1 s for all of them, sweeps included;
// - the same for the text table;
// - a base-game cache hit: loading a cache file of 100,000 instances and installing it into the
//   server state; the target is under 200 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "index/vanilla_cache.hpp"
#include "lsp/loc/loc_locations.hpp"
#include "lsp/loc/loc_text.hpp"
#include "lsp/vanilla/vanilla.hpp"
#include "lsp/core/state.hpp"

namespace {

namespace lsp = qelvok::lsp;
namespace vc = qelvok::index::vanilla_cache;
using qelvok::index::SharedText;

constexpr int kFiles = 100000;
constexpr int kKeysPerFile = 10;
constexpr int kRemoved = 10000;

std::string uri(int file) { return "file:///mod/localisation/file_" + std::to_string(file) + "_l_english.yml"; }

// Removal uses up the table, so each iteration fills a new one with the timer paused; only the
// removals are measured.
void BM_LocationsRemoveFiles(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    lsp::LocLocations table;
    for (int f = 0; f < kFiles; ++f) {
      const SharedText path(uri(f));
      for (int k = 0; k < kKeysPerFile; ++k)
        table.insert_key(SharedText("key_" + std::to_string(f) + "_" + std::to_string(k)), path, k, true);
    }
    state.ResumeTiming();
    // Steps of 7 stay below kFiles (9999 * 7 = 69993), so the removals hit 10,000 different files,
    // every one of them present, spread over the table instead of lying in one run.
    for (int f = 0; f < kRemoved; ++f) table.remove_file(uri(f * 7 % kFiles));
    benchmark::DoNotOptimize(table.total_keys);
    state.PauseTiming();
    // The 90,000 remaining files are freed while the timer is paused. It has to run again before
    // the iteration ends, since the next one starts by pausing it.
    table = lsp::LocLocations();
    state.ResumeTiming();
  }
  state.counters["locations"] = kFiles * kKeysPerFile;
  state.counters["removals"] = kRemoved;
}
// The count is fixed because the library would choose it from measured time alone, and the untimed
// filling takes its share of every iteration.
BENCHMARK(BM_LocationsRemoveFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TextsRemoveFiles(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    lsp::LocText table;
    for (int f = 0; f < kFiles; ++f) {
      const std::string path = uri(f);
      for (int k = 0; k < kKeysPerFile; ++k)
        table.insert(SharedText("key_" + std::to_string(f) + "_" + std::to_string(k)), path,
                     qelvok::localization::Language::English, "Some text");
    }
    state.ResumeTiming();
    // The same file order as in the location benchmark, so that the two tables' times can be
    // compared.
    for (int f = 0; f < kRemoved; ++f) table.remove_file(uri(f * 7 % kFiles));
    benchmark::DoNotOptimize(table.total_entries);
    state.PauseTiming();
    table = lsp::LocText();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TextsRemoveFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BaseGameCacheHit(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / ("qelvok-bench-vanilla-" + std::to_string(::getpid()) + ".qzv");
  {
    qelvok::index::type_index::InstanceMap instances;
    for (int t = 0; t < 100; ++t) {
      auto& list = instances["type_" + std::to_string(t)];
      const SharedText file("file:///game/common/type_" + std::to_string(t) + "/00_file.txt");
      for (int i = 0; i < 1000; ++i) {
        qelvok::index::type_index::TypeInstance instance;
        instance.file = file;
        instance.name = "instance_" + std::to_string(t) + "_" + std::to_string(i);
        instance.line = static_cast<std::uint32_t>(i * 3 + 1);
        instance.end_line = instance.line + 2;
        list.push_back(std::move(instance));
      }
    }
    vc::write(instances, "stellaris", "identity", vc::BaseGamePayloadLists{}, path);
  }
  for (auto _ : state) {
    // Each load is installed into a server state of its own, created and released outside the
    // measured time.
    state.PauseTiming();
    auto state_record = lsp::ServerState::create();
    state.ResumeTiming();
    auto loaded = vc::load(path);
    // A load that gave no payload makes std::get throw, so a failed read ends the run instead of
    // being timed as a hit.
    auto& payload = std::get<vc::BaseGamePayload>(loaded);
    benchmark::DoNotOptimize(lsp::scan::vanilla::install_base_game_index(*state_record, std::move(payload), "fp"));
    state.PauseTiming();
    state_record.reset();
    state.ResumeTiming();
  }
  std::filesystem::remove(path);
  state.counters["instances"] = 100000;
}
BENCHMARK(BM_BaseGameCacheHit)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
