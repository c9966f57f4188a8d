// The localisation phase of a scan at server start with a large base game configured: a
// generated base game of 190 localisation files in four languages (about 142,000 entries, 125,000
// distinct keys, 14 MB of realistic lines) and a small mod of 4 localisation files, rebuilt by
// `rebuild_workspace_loc` as the scan runs it, with the base game's key lists installed as a
// base-game cache load leaves them and no base-game bundle kept yet (every start). The target is
// under 150 ms on 8 threads. A second case rebuilds with the bundle kept (a later scan of the
// same session). Like the server, the benchmark restarts itself once with the server's malloc
// settings (a heap backed by huge pages) unless GLIBC_TUNABLES already names them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "localization/index.hpp"
#include "localization/pipeline.hpp"
#include "lsp/core/state.hpp"
#include "lsp/loc_state/loc_rebuild.hpp"
#include "lsp/loc_state/loc_state.hpp"
#include "lsp/vanilla/vanilla_state.hpp"
#include "support/heap_pages.hpp"

namespace {

namespace fs = std::filesystem;
namespace loc = qelvok::lsp::scan::loc;

constexpr int kEnglishFiles = 110;
constexpr int kEnglishEntries = 1000;
constexpr int kTranslatedFiles = 80;  // french, german and russian in turn
constexpr int kTranslatedEntries = 400;

// A small deterministic generator, so every run writes the same base game.
struct Lcg {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

constexpr const char* kWords[] = {"the",     "army",    "of",      "our",       "nation",   "has",     "been",
                                  "defeated", "[Root.GetName]", "gains", "a",   "new",      "ally",    "in",
                                  "$COUNTRY$", "war",   "economy", "£gold£",    "province", "rebels",  "marches",
                                  "toward",  "capital", "§Yfood§!", "trade",    "route",    "opens",   "with",
                                  "[From.GetLeader.GetFirstName]", "and", "peace", "treaty", "signed"};
constexpr const char* kPrefixes[] = {"event_",  "decision_", "modifier_", "tech_", "building_",
                                     "trait_",  "policy_",   "edict_",    "opinion_", "GAME_RULE_"};

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string key_name(int id) {
  return std::string(kPrefixes[id % 10]) + std::to_string(id / 10) + ((id % 3) == 0 ? "_desc" : "");
}

// Values of real-looking lengths: mostly short names, some sentences, a few long event texts.
std::string value_text(Lcg& rng) {
  const std::uint32_t roll = rng.below(100);
  const std::uint32_t words = roll < 65 ? 2 + rng.below(5) : roll < 95 ? 12 + rng.below(20) : 60 + rng.below(80);
  std::string out;
  for (std::uint32_t w = 0; w < words; ++w) {
    if (w != 0) out += (w % 17 == 0) ? "\\n\\n" : " ";
    out += kWords[rng.below(std::size(kWords))];
  }
  return out;
}

std::string file_text(const std::string& language, Lcg& rng, int first_id, int entries, bool translated) {
  std::string text = "\xEF\xBB\xBFl_" + language + ":\n";
  for (int e = 0; e < entries; ++e) {
    int id = first_id + e;
    // Translations: half of them translate English keys, half are keys of their own; 1 % of the
    // English keys are redefined by a later file.
    if (translated) id = (e % 2 == 0) ? static_cast<int>(rng.below(kEnglishFiles * kEnglishEntries)) : 1000000 + id;
    else if (rng.below(100) == 0 && id > 1000) id -= 1000;
    if (e % 50 == 0) text += " # " + value_text(rng) + "\n";
    text += " " + key_name(id) + ":" + std::to_string(rng.below(3)) + " \"" + value_text(rng) + "\"\n";
  }
  return text;
}

struct Generated {
  fs::path dir;
  fs::path game;
  std::vector<fs::path> workspace_files;
  std::uint64_t bytes = 0;
};

Generated generate() {
  Generated out;
  out.dir = fs::temp_directory_path() / ("qelvok-bench-base-loc-" + std::to_string(::getpid()));
  fs::remove_all(out.dir);
  out.game = out.dir / "game";
  Lcg rng{38};
  const auto put = [&](const fs::path& path, const std::string& text) {
    write(path, text);
    out.bytes += text.size();
  };
  for (int f = 0; f < kEnglishFiles; ++f) {
    put(out.game / "localisation" / "english" / ("base_" + std::to_string(f) + "_l_english.yml"),
        file_text("english", rng, f * kEnglishEntries, kEnglishEntries, false));
  }
  const char* const languages[] = {"french", "german", "russian"};
  for (int f = 0; f < kTranslatedFiles; ++f) {
    const std::string language = languages[f % 3];
    put(out.game / "localisation" / language / ("base_" + std::to_string(f) + "_l_" + language + ".yml"),
        file_text(language, rng, f * kTranslatedEntries, kTranslatedEntries, true));
  }
  const fs::path mod = out.dir / "mod";
  for (int f = 0; f < 4; ++f) {
    std::string text = "\xEF\xBB\xBFl_english:\n";
    for (int e = 0; e < 50; ++e) {
      // Some mod keys override base-game keys; some values refer to base-game keys.
      const std::string key = e % 5 == 0 ? key_name(f * 977 + e) : "mod_" + std::to_string(f) + "_" + std::to_string(e);
      text += " " + key + ":0 \"" + value_text(rng) + " $" + key_name(e * 31) + "$\"\n";
    }
    out.workspace_files.push_back(mod / "localisation" / "english" / ("mod_" + std::to_string(f) + "_l_english.yml"));
    write(out.workspace_files.back(), text);
  }
  return out;
}

// The base game's key lists by language, as base-game indexing stores them in its cache.
qelvok::index::vanilla_cache::TextLists base_game_key_lists(const fs::path& game) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(game))
    if (entry.is_regular_file()) paths.push_back(entry.path());
  std::atomic<std::uint64_t> used{0};
  auto outcomes = qelvok::localization::pipeline::load_loc_files(paths, {}, used, std::nullopt);
  std::vector<qelvok::localization::LocalisationFile> files;
  for (auto& outcome : outcomes)
    if (auto* loaded = std::get_if<std::vector<qelvok::localization::LocalisationFile>>(&outcome.result))
      for (auto& file : *loaded) files.push_back(std::move(file));
  return qelvok::localization::service::keys_by_language(files);
}

void run_phase(benchmark::State& state, bool bundle_kept) {
  const Generated generated = generate();
  auto server = qelvok::lsp::ServerState::create();
  {
    std::unique_lock lock(server->settings_mutex);
    server->settings.roots.workspace_folders = {generated.dir / "mod"};
    server->settings.roots.base_game_dir = generated.game;
  }
  const auto key_lists = base_game_key_lists(generated.game);
  loc::LocRebuildInputs inputs;
  inputs.server = server.get();
  inputs.discovered.workspace_files = generated.workspace_files;
  inputs.budget = loc::kLocScanBudget;
  inputs.fetch_known_names = true;
  const auto install = [&] {
    {
      std::lock_guard lock(server->indexing_inputs_mutex);
      server->base_game->loc_keys = key_lists;
    }
    if (!bundle_kept) {
      std::lock_guard lock(server->workspace_loc->base_game_loc_cache_mutex);
      server->workspace_loc->base_game_loc_cache.reset();
    }
  };
  install();
  if (bundle_kept && !loc::rebuild_workspace_loc(inputs)) {
    state.SkipWithError("rebuild failed");
    return;
  }
  std::size_t keys = 0;
  for (auto _ : state) {
    state.PauseTiming();
    install();
    state.ResumeTiming();
    auto build = loc::rebuild_workspace_loc(inputs);
    if (!build) {
      state.SkipWithError("rebuild failed");
      break;
    }
    keys = build.value().index.all_keys.size();
    state.PauseTiming();
    build = loc::WorkspaceLocBuild{};  // freed outside the timing, as the server frees it off its path
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bundle_kept ? 0 : static_cast<std::int64_t>(state.iterations() * generated.bytes));
  state.counters["files"] = kEnglishFiles + kTranslatedFiles;
  state.counters["keys"] = static_cast<double>(keys);
  state.counters["MB"] = static_cast<double>(generated.bytes) / 1e6;
  fs::remove_all(generated.dir);
}

void BM_BaseGameLocPhaseAtStart(benchmark::State& state) { run_phase(state, false); }
BENCHMARK(BM_BaseGameLocPhaseAtStart)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_BaseGameLocPhaseBundleKept(benchmark::State& state) { run_phase(state, true); }
BENCHMARK(BM_BaseGameLocPhaseBundleKept)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

// The phase runs in the server's process, whose heap is backed by huge pages (the server restarts
// itself with those malloc settings before it starts): the benchmark runs under the same ones.
int main(int argc, char** argv) {
  qelvok::support::heap_pages::restart_with_huge_pages(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
