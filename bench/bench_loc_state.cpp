// Workspace localisation state: the rebuild of 2,000 generated workspace localisation files
// (20 entries each, some referencing base-game keys) with the base-game bundle already cached,
// and the key corpus of 1,000,000 keys.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "localization/index.hpp"
#include "lsp/loc_state/loc_corpus.hpp"
#include "lsp/loc_state/loc_rebuild.hpp"
#include "lsp/core/state.hpp"

namespace {

namespace fs = std::filesystem;
namespace loc = qelvok::lsp::scan::loc;

// Parent folders come first, since an ofstream does not create them. The temporary stream closes
// at the end of the statement, so the file is complete on return.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string file_text(const std::string& prefix, int file, int entries, bool with_refs) {
  // The text opens with a UTF-8 byte order mark. The last hex escape stops at the l, which is no
  // hex digit; a header starting with a to f would be read into it.
  std::string text = "\xEF\xBB\xBFl_english:\n";
  for (int e = 0; e < entries; ++e) {
    text += " " + prefix + std::to_string(file) + "_" + std::to_string(e) + ":0 \"Some text";
    // Entry 5 of file 3 refers to (3 * 7 + 5) % 1000 = 26, so $base_26_0$. The modulus equals the
    // number of base files written below, so every reference names a generated key.
    if (with_refs) text += " $base_" + std::to_string((file * 7 + e) % 1000) + "_0$";
    text += " [Root.GetName]\"\n";
  }
  return text;
}

void BM_RebuildWithCachedBaseGame(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("qelvok-bench-loc-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path mod = dir / "mod";
  const fs::path game = dir / "game";
  std::vector<fs::path> files;
  for (int i = 0; i < 2000; ++i) {
    files.push_back(mod / "localisation" / "english" / ("mod_" + std::to_string(i) + "_l_english.yml"));
    write(files.back(), file_text("mod_", i, 20, true));
  }
  for (int i = 0; i < 1000; ++i) {
    write(game / "localisation" / "english" / ("base_" + std::to_string(i) + "_l_english.yml"),
          file_text("base_", i, 20, false));
  }
  auto server = qelvok::lsp::ServerState::create();
  {
    std::unique_lock lock(server->settings_mutex);
    server->settings.roots.workspace_folders = {mod};
    server->settings.roots.base_game_dir = game;
  }
  loc::LocRebuildInputs inputs;
  inputs.server = server.get();
  inputs.discovered.workspace_files = files;
  inputs.budget = loc::kLocScanBudget;
  if (!loc::rebuild_workspace_loc(inputs)) {  // fills the base-game cache
    state.SkipWithError("rebuild failed");
    return;
  }
  std::size_t diagnostics = 0;
  for (auto _ : state) {
    auto build = loc::rebuild_workspace_loc(inputs);
    // Reset in each round, so that the counter reports the last rebuild and not a sum over all
    // rounds.
    diagnostics = 0;
    for (const auto& [path, list] : build.value().diagnostics_by_path) diagnostics += list.size();
    benchmark::DoNotOptimize(build);
  }
  // One item is one workspace file, so the 2000 has to follow the file count above.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2000);
  state.counters["diagnostics"] = static_cast<double>(diagnostics);
  fs::remove_all(dir);
}
BENCHMARK(BM_RebuildWithCachedBaseGame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeyCorpusOneMillionKeys(benchmark::State& state) {
  qelvok::localization::KeySet keys;
  keys.reserve(1000000);
  // 64-bit arithmetic: the product passes 2^31.
  for (std::uint64_t i = 0; i < 1000000; ++i) {
    // 7919 and 1000003 share no factor, so the million products leave a million different
    // remainders, in scattered order: i = 127 gives 1005713 % 1000003 = 5710, the key
    // event_5710_desc.
    keys.insert(qelvok::localization::SharedKey("event_" + std::to_string(i * 7919 % 1000003) + "_desc"));
  }
  for (auto _ : state) {
    auto corpus = loc::build_loc_key_corpus(keys);
    benchmark::DoNotOptimize(corpus);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000000);
}
BENCHMARK(BM_KeyCorpusOneMillionKeys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
