// A watched batch of 200 changed script files applied incrementally: each file is stat'ed, read
// on the blocking pool, parsed, indexed, validated against the pipeline test rules and its
// (dropped) diagnostics published, then the dependents and views are refreshed. The files are
// the first 200 script files of the corpus (QELVOK_BENCH_CORPUS), copied into events/ of a
// temporary mod. The target is under 2 s per batch.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jsonrpc/connection.hpp"
#include "lsp/access/authorised_roots.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/config/rules_reload.hpp"
#include "lsp/watch/watched_batch.hpp"
#include "lsp/watch/watched_files_state.hpp"
#include "lsp/core/state.hpp"
#include "rules/load.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
namespace lsp = qelvok::lsp;

// The environment variable wins when it is set. Otherwise the corpus is looked for in a shared
// folder beside the source directory.
fs::path corpus_dir() {
  const char* env = std::getenv("QELVOK_BENCH_CORPUS");
  return env != nullptr ? fs::path(env) : fs::path(QELVOK_SOURCE_DIR) / "../shared/corpus";
}

// Sets up a temporary mod and a server state with roots and rules, then times
// process_watched_batch on the same 200 URIs in each iteration.
void BM_WatchedBatch200Files(benchmark::State& state) {
  std::vector<fs::path> sources;
  for (const auto& entry : fs::recursive_directory_iterator(corpus_dir())) {
    if (entry.is_regular_file() && entry.path().extension() == ".txt") sources.push_back(entry.path());
  }
  // Directory iteration has no specified order, so sorting is what makes the first 200 files the
  // same ones on each run over the same corpus.
  std::sort(sources.begin(), sources.end());
  if (sources.size() < 200) {
    state.SkipWithError("the corpus holds fewer than 200 script files");
    return;
  }
  const fs::path root = fs::temp_directory_path() / ("qelvok-bench-watched-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "events");
  // canonical needs an existing path, so it follows create_directories. The file URIs and the
  // workspace root are both built from the resolved path and so agree even when the temporary
  // directory is reached through a symbolic link.
  const fs::path canonical_root = fs::canonical(root);
  qelvok::support::TextSet changes;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < 200; ++i) {
    // Files from different corpus folders may share a name, and copy_file fails on an existing
    // target, so each copy is named by its index.
    const fs::path target = canonical_root / "events" / ("f" + std::to_string(i) + ".txt");
    fs::copy_file(sources[i], target);
    bytes += fs::file_size(target);
    changes.insert(lsp::paths::path_to_uri_string(target));
  }

  qelvok::rt::Runtime runtime;
  auto server = lsp::ServerState::create();
  {
    std::unique_lock lock(server->settings_mutex);
    auto& roots = server->settings.roots;
    roots.workspace_folders = {canonical_root};
    roots.root_uri = std::make_shared<const std::string>(lsp::paths::path_to_uri_string(canonical_root));
    // The key is derived from root_uri, which therefore has to be set first. The authorised roots
    // are refreshed last, when the other root fields are in place, all under the settings lock.
    roots.root_key = lsp::paths::root_key(*roots.root_uri);
    lsp::config::refresh_authorized_roots(roots);
  }
  auto handle = std::make_shared<lsp::ServerHandle>(lsp::ServerHandle{
      qelvok::jsonrpc::Client(std::make_shared<qelvok::jsonrpc::detail::Connection>(std::chrono::milliseconds(100))),
      server});
  // Loaded with the server's own string table, the one the server state keeps using once the rules
  // are installed.
  auto loaded = qelvok::rules::load_rules(QELVOK_SOURCE_DIR "/tests/fixtures/pipeline/rules", server->strings,
                                          qelvok::rules::kRulesScanBudget);
  lsp::config::install_rules(*handle, std::move(loaded.rules), 1);
  // This benchmark calls no workspace scan, so the flag is set by hand.
  server->workspace_index_ready.store(true);

  for (auto _ : state) {
    state.PauseTiming();
    {
      // The files do not change between iterations. Emptying the recorded stats, outside the timed
      // part, lets each iteration start without what the one before it stored.
      std::lock_guard lock(server->watched_files->stats_mutex);
      server->watched_files->watched_stats.clear();
    }
    state.ResumeTiming();
    // The coroutine reaches handle and changes through the lambda object, which lives until
    // block_on returns.
    runtime.block_on([&]() -> qelvok::rt::Task<void> {
      auto batch = lsp::scan::watched::process_watched_batch(handle, changes, {});
      co_await std::move(batch);
    });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 200);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  std::error_code ec;
  // With an error code a failed clean-up does not throw.
  fs::remove_all(root, ec);
}
// Wall time is used because work done on the blocking pool would not show in the main thread's CPU
// time. Five fixed iterations make 1,000 files processed.
BENCHMARK(BM_WatchedBatch200Files)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
