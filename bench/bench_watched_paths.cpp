// Created-folder expansion of the watched-file batch: one created folder holding 10,000 entries
// in all (50 folders of 199 script files each), walked and checked file by file; the target is
// under 200 ms per expansion.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "lsp/access/authorised_roots.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/watch/watched_paths.hpp"
#include "lsp/core/state.hpp"

namespace {

namespace fs = std::filesystem;
namespace lsp = qelvok::lsp;

// Builds the folder tree once, registers its mod folder as the workspace root, then times
// expand_created_folders on the one created folder.
void BM_ExpandCreatedFolder10000Entries(benchmark::State& state) {
  const fs::path base = fs::temp_directory_path() / ("qelvok-bench-watched-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const fs::path created = base / "mod" / "common" / "created";
  // Each folder counts as an entry beside its files: 50 times (1 + 199) is 10,000 entries, of
  // which 9,950 are files.
  for (int d = 0; d < 50; ++d) {
    const fs::path dir = created / ("folder_" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < 199; ++f) std::ofstream(dir / ("file_" + std::to_string(f) + ".txt")) << "a = b\n";
  }
  // Resolved only now because canonical needs the folder to exist. The root and the created
  // folder's URI both start from this path, so the folder lies under the authorised root.
  const fs::path root = fs::canonical(base / "mod");
  auto server = lsp::ServerState::create();
  {
    std::unique_lock lock(server->settings_mutex);
    auto& roots = server->settings.roots;
    roots.workspace_folders = {root};
    roots.root_uri = std::make_shared<const std::string>(lsp::paths::path_to_uri_string(root));
    roots.root_key = lsp::paths::root_key(*roots.root_uri);
    lsp::config::refresh_authorized_roots(roots);
  }
  const std::string folder = lsp::paths::path_to_uri_string(root / "common" / "created");
  // The same one-folder set is passed for both set arguments of the expansion.
  const qelvok::support::TextSet claimed{folder};
  std::size_t files = 0;
  for (auto _ : state) {
    auto expanded = lsp::scan::watched::expand_created_folders(*server, claimed, claimed);
    // The loop has to be left after SkipWithError. Control then still reaches the clean-up at the
    // end, and the files counter keeps its value from the last full walk, or 0.
    if (expanded.overflow) {
      state.SkipWithError("walk overflowed");
      break;
    }
    files = expanded.changes.size();
    benchmark::DoNotOptimize(expanded);
  }
  state.counters["files"] = static_cast<double>(files);
  // Items are directory entries, folders included, so this rate is not the same as files per
  // second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10000);
  fs::remove_all(base);
}
BENCHMARK(BM_ExpandCreatedFolder10000Entries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
