// File manager: listing a generated tree of 100,000 script files (warm; the target is under 1 s
// per listing), and text decoding throughput over the corpus (UTF-8, target at least 1 GB/s) and
// over the corpus turned into Windows-1252 by one stray byte (target at least 300 MB/s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "file_manager/text_file.hpp"
#include "file_manager/walk.hpp"

namespace {

namespace fs = std::filesystem;
namespace fm = qelvok::file_manager;

// 100 folders of 1,000 files make the 100,000 files of the listing.
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

// The tree is written once, on the first call, and shared by later ones. BM_ListScriptFiles calls
// this before its loop, so the writing is not timed.
const fs::path& listing_tree() {
  static const fs::path root = [] {
    const fs::path dir = fs::temp_directory_path() / ("qelvok-bench-listing-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, which would change the file
    // count.
    fs::remove_all(dir);
    for (int f = 0; f < kFolders; ++f) {
      const fs::path folder = dir / "common" / ("folder_" + std::to_string(f));
      fs::create_directories(folder);
      // Each temporary stream closes its file at once, so open descriptors don't pile up.
      for (int i = 0; i < kFilesPerFolder; ++i) std::ofstream(folder / ("file_" + std::to_string(i) + ".txt")) << "a = b\n";
    }
    // atexit takes a plain function pointer, so the lambda can't capture dir and builds the same
    // path again.
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("qelvok-bench-listing-" + std::to_string(::getpid()))); });
    return dir;
  }();
  return root;
}

void BM_ListScriptFiles(benchmark::State& state) {
  auto settings = fm::default_scan_settings();
  settings.root = listing_tree();
  settings.max_files = 0;
  std::size_t files = 0;
  for (auto _ : state) {
    auto listed = fm::collect_script_files(settings);
    if (!listed.ok()) {
      // A failed listing stops the loop, so its time isn't reported as a result.
      state.SkipWithError(listed.error().fmt().c_str());
      break;
    }
    files = listed.value().size();
    benchmark::DoNotOptimize(files);
  }
  state.counters["files"] = static_cast<double>(files);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files));
}
BENCHMARK(BM_ListScriptFiles)->Unit(benchmark::kMillisecond);

std::string corpus_bytes() {
  const char* env = std::getenv("QELVOK_BENCH_CORPUS");
  const fs::path root = env ? fs::path(env) : fs::path(QELVOK_SOURCE_DIR) / ".." / "shared" / "corpus";
  std::vector<fs::path> paths;
  std::error_code ec;
  // Errors go to ec and end the walk instead of throwing; a root that can't be opened gives an
  // empty corpus.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) paths.push_back(it->path());
  }
  // Directory order is unspecified, so sorting gives the same buffer on each run over the same
  // files.
  std::sort(paths.begin(), paths.end());
  std::string all;
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    const auto text = fm::decode_text(buf.str()).first;  // keep the buffer valid UTF-8
    all += text;
  }
  return all;
}

const std::string& corpus() {
  static const std::string c = corpus_bytes();
  return c;
}

void BM_DecodeUtf8(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) {
    auto decoded = fm::decode_text(text);
    benchmark::DoNotOptimize(decoded.first.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeUtf8)->Unit(benchmark::kMillisecond);

void BM_DecodeWindows1252(benchmark::State& state) {
  // A copy, so that the added byte doesn't reach the shared corpus that BM_DecodeUtf8 reads.
  std::string text = corpus();
  // 0xFF never occurs in UTF-8. At the very end, it lets a check from the front pass over the
  // whole text before it fails.
  text.push_back('\xFF');
  for (auto _ : state) {
    auto decoded = fm::decode_text(text);
    benchmark::DoNotOptimize(decoded.first.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeWindows1252)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
