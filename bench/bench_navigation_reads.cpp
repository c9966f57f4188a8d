// Navigation:
// - the disk phase of a text snapshot: 10,000 files of 10 KB read in parallel (target < 1 s on 8
//   cores) under the budget of one request, beside a plain sequential read of the same bytes;
// - a localisation-key reference sweep over the script files (.txt) of the real-mod corpus swept
//   five times (about 6,100 files and 37 MB with the default corpus), beside a plain read of the
//   same files. (Find references of a scripted effect over the whole mod copied five times, target
//   < 1 s warm, is measured through the server in bench_navigation_server.)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "analysis/navigation/text_scan.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/navigation/sweep.hpp"
#include "lsp/navigation/text_snapshot.hpp"

namespace {

namespace fs = std::filesystem;
namespace anav = qelvok::analysis::navigation;
namespace nav = qelvok::lsp::navigation;
namespace access = qelvok::lsp::access;

// The fallback is relative, so it depends on the directory the benchmark is started from.
fs::path corpus_dir() {
  const char* env = std::getenv("QELVOK_BENCH_CORPUS");
  return env ? fs::path(env) : fs::path("../shared/corpus");
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Builds the files on construction and deletes them on destruction. The text repeats a 45-byte
// piece until it reaches 10 KiB, which gives 228 pieces or 10,260 bytes a file and about 103 MB in
// all.
struct GeneratedTree {
  fs::path root;
  std::vector<std::string> uris;
  std::uint64_t bytes = 0;
  GeneratedTree() {
    root = fs::temp_directory_path() / ("qelvok-bench-nav-" + std::to_string(::getpid()));
    fs::create_directories(root);
    std::string text;
    while (text.size() < 10 * 1024) text += "some_key = { value = other_thing # comment\n}\n";
    for (int i = 0; i < 10000; ++i) {
      // A hundred folders of a hundred files each: file 1234 becomes d34/f1234.txt.
      const fs::path file = root / ("d" + std::to_string(i % 100)) / ("f" + std::to_string(i) + ".txt");
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << text;
      uris.push_back("file://" + file.string());
      bytes += text.size();
    }
  }
  ~GeneratedTree() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// One tree serves both disk benchmarks: it is written by whichever runs first and deleted at
// program exit, so both read the same bytes.
GeneratedTree& generated() {
  static GeneratedTree tree;
  return tree;
}

void BM_SnapshotDiskPhase(benchmark::State& state) {
  auto& tree = generated();
  auto roots = std::make_shared<const access::RootList>(access::RootList{fs::canonical(tree.root)});
  for (auto _ : state) {
    // The budget covers one request, so each iteration, being one request, gets its own.
    access::TextReadBudget budget(access::kNavigationReadBudget);
    auto read = nav::load_disk_texts_budgeted(tree.uris, roots, budget);
    // The error is tested first, because std::get<0> throws when the variant holds another
    // alternative. A short read is refused too, as the byte rate below assumes that every file was
    // read.
    if (std::holds_alternative<nav::NavigationError>(read) ||
        std::get<0>(read).size() != tree.uris.size()) {
      state.SkipWithError("the snapshot did not read every file");
      return;
    }
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree.bytes));
  state.counters["files"] = static_cast<double>(tree.uris.size());
}
// Wall time counts here: the files are read in parallel, and the CPU time of the calling thread
// would miss the other threads' work.
BENCHMARK(BM_SnapshotDiskPhase)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainReadSameFiles(benchmark::State& state) {
  auto& tree = generated();
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (const auto& uri : tree.uris) total += read_file(uri.substr(7)).size();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree.bytes));
}
BENCHMARK(BM_PlainReadSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// Gathers the .txt files of the corpus once and lists each five times. Without a corpus everything
// stays empty, and the benchmarks test uris for that before they use the rest.
struct CorpusCopies {
  std::vector<std::string> uris;
  std::vector<fs::path> paths;
  access::SharedRoots roots;
  std::uint64_t bytes = 0;
  CorpusCopies() {
    const fs::path corpus = corpus_dir();
    if (!fs::exists(corpus)) return;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
      if (entry.is_regular_file() && entry.path().extension() == ".txt") files.push_back(entry.path());
    }
    // Five renamed copies: the same files under five URIs each (the sweep reads every one).
    for (int copy = 0; copy < 5; ++copy) {
      for (const auto& file : files) {
        // uris and paths grow in step, and bytes counts a file at every listing, so the sweep and
        // the plain read report rates over the same amount of data.
        uris.push_back(qelvok::lsp::paths::path_to_uri_string(fs::canonical(file)));
        paths.push_back(file);
        bytes += fs::file_size(file);
      }
    }
    roots = std::make_shared<const access::RootList>(access::RootList{fs::canonical(corpus)});
  }
};

void BM_ReferenceSweepCorpusTimesFive(benchmark::State& state) {
  // Built on the first call, so walking the corpus stays out of the measured loop.
  static const CorpusCopies corpus;
  if (corpus.uris.empty()) {
    state.SkipWithError("no corpus");
    return;
  }
  const std::vector<std::string> names{"has_country_flag"};
  for (auto _ : state) {
    access::TextReadBudget budget(access::kNavigationReadBudget);
    // The worker ignores its first argument and scans only the text. It holds names by reference,
    // so names has to outlive the sweep.
    auto worker = [&](std::string_view, std::string_view text) { return anav::scan_text_for_names(names, text, "utf-16"); };
    auto swept = nav::sweep_documents({}, corpus.uris, corpus.roots, budget, worker);
    if (std::holds_alternative<nav::NavigationError>(swept)) {
      state.SkipWithError(std::get<nav::NavigationError>(swept).message.c_str());
      return;
    }
    benchmark::DoNotOptimize(swept);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes));
  state.counters["files"] = static_cast<double>(corpus.uris.size());
}
BENCHMARK(BM_ReferenceSweepCorpusTimesFive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainReadCorpusTimesFive(benchmark::State& state) {
  static const CorpusCopies corpus;
  if (corpus.uris.empty()) {
    state.SkipWithError("no corpus");
    return;
  }
  for (auto _ : state) {
    std::uint64_t total = 0;
    // Reads through paths directly, leaving out URI handling, budget and scan.
    for (const auto& path : corpus.paths) total += read_file(path).size();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes));
}
BENCHMARK(BM_PlainReadCorpusTimesFive)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
