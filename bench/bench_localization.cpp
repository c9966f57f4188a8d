// Localisation benchmarks.
//   BM_ParseYaml             the YAML-like parser on one thread over a generated 16 MiB file with
//                            references, commands and chains (MB/s as bytes_per_second)
//   BM_ParseCorpus           the same over the corpus's localisation files, when there are any
//   BM_LoadAndIndex/8        about 5,000 files / 300 MB / 1M keys, generated once into a temporary
//                            folder, read and parsed by the loading pipeline on 8 threads and
//                            indexed (target under 3 s)
//   BM_CheckEntries/8        the file and entry checks of those 1M entries on 8 threads (under 2 s)
//   BM_ValidateDocument      one open 20,000-entry document validated: parsed, its keys compared
//                            with the recorded ones, checked and cached (under 100 ms)
// QELVOK_LOC_BENCH_SCALE (default 1) scales the generated file set.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

#include "analysis/localisation_document.hpp"
#include "localization/checks.hpp"
#include "localization/index.hpp"
#include "localization/pipeline.hpp"
#include "localization/service.hpp"
#include "localization/yaml_parser.hpp"
#include "support/text.hpp"

namespace {

namespace fs = std::filesystem;
namespace loc = qelvok::localization;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One entry line of about `width` bytes, with a reference and a command now and then.
void append_entry(std::string& out, std::size_t file, std::size_t n, std::size_t width) {
  const std::size_t start = out.size();
  out += " bench_key_";
  out += std::to_string(file);
  out += '_';
  out += std::to_string(n);
  out += ":0 \"";
  switch (n % 4) {
    case 0: out += "The $bench_key_0_1$ of [Root.GetName] reads "; break;
    case 1: out += "[GetDateText(Root.GetAge, 'x')] and [Owner.GetAdj|U] then "; break;
    case 2: out += "Plain text with a £ and an é, nothing else "; break;
    default: out += "Some §Ycoloured§! text with $VALUE|Y$ "; break;
  }
  while (out.size() - start + 2 < width) out += "lorem ipsum dolor sit amet "[(out.size() - start) % 27];
  out += "\"\n";
}

std::string generated_file(std::size_t file, std::size_t entries, std::size_t width) {
  std::string out = "\xEF\xBB\xBFl_english:\n";
  out.reserve(entries * (width + 2) + 32);
  for (std::size_t n = 0; n < entries; ++n) append_entry(out, file, n, width);
  return out;
}

void BM_ParseYaml(benchmark::State& state) {
  const std::string text = generated_file(0, 16 * 1024 * 1024 / 100, 100);
  for (auto _ : state) {
    auto parsed = loc::yaml_parser::parse(text, "bench_l_english.yml");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_ParseYaml)->Unit(benchmark::kMillisecond);

void BM_ParseCorpus(benchmark::State& state) {
  const char* env = std::getenv("QELVOK_BENCH_CORPUS");
  const fs::path root = env ? fs::path(env) : fs::path(QELVOK_SOURCE_DIR) / ".." / "shared" / "corpus";
  std::vector<std::pair<std::string, std::string>> files;
  std::size_t bytes = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto ext = it->path().extension().string();
    if (!it->is_regular_file(ec) || (ext != ".yml" && ext != ".csv")) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    bytes += buf.str().size();
    files.emplace_back(it->path().string(), buf.str());
  }
  if (files.empty()) {
    state.SkipWithError("no localisation files in the corpus");
    return;
  }
  for (auto _ : state) {
    for (const auto& [path, text] : files) {
      auto parsed = loc::service::parse_loc_document(path, text, 1);
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_ParseCorpus)->Unit(benchmark::kMillisecond);

// The generated file set: 5,000 files of 200 entries of about 300 bytes.
struct FileSet {
  fs::path dir;
  std::vector<fs::path> paths;
  std::uint64_t bytes = 0;
  ~FileSet() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

const FileSet& file_set() {
  static const FileSet set = [] {
    FileSet out;
    double scale = 1.0;
    if (const char* env = std::getenv("QELVOK_LOC_BENCH_SCALE")) scale = std::max(0.001, std::atof(env));
    const auto files = static_cast<std::size_t>(5000 * scale);
    out.dir = fs::temp_directory_path() / ("qelvok_loc_bench_" + std::to_string(::getpid()));
    fs::create_directories(out.dir);
    for (std::size_t f = 0; f < files; ++f) {
      const std::string text = generated_file(f, 200, 300);
      const fs::path path = out.dir / ("file_" + std::to_string(f) + "_l_english.yml");
      std::ofstream(path, std::ios::binary) << text;
      out.bytes += text.size();
      out.paths.push_back(path);
    }
    return out;
  }();
  return set;
}

std::vector<loc::LocalisationFile> load_all(const FileSet& set) {
  std::atomic<std::uint64_t> used{0};
  auto outcomes = loc::pipeline::load_loc_files(set.paths, {0, 0, 0}, used, std::nullopt);
  std::vector<loc::LocalisationFile> files;
  files.reserve(outcomes.size());
  for (auto& outcome : outcomes)
    if (auto* list = std::get_if<std::vector<loc::LocalisationFile>>(&outcome.result))
      for (auto& file : *list) files.push_back(std::move(file));
  return files;
}

void BM_LoadAndIndex(benchmark::State& state) {
  const FileSet& set = file_set();
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  std::size_t keys = 0;
  double load_ms = 0;
  double index_ms = 0;
  for (auto _ : state) {
    arena.execute([&] {
      const auto start = std::chrono::steady_clock::now();
      auto files = load_all(set);
      const auto loaded = std::chrono::steady_clock::now();
      auto index = loc::service::build_index(files, std::nullopt);
      const auto indexed = std::chrono::steady_clock::now();
      load_ms += std::chrono::duration<double, std::milli>(loaded - start).count();
      index_ms += std::chrono::duration<double, std::milli>(indexed - loaded).count();
      keys = index.all_keys.size();
      benchmark::DoNotOptimize(index);
    });
  }
  // Wall time of each step, averaged over the iterations (the rest is freeing files and index).
  state.counters["load_ms"] = load_ms / static_cast<double>(state.iterations());
  state.counters["index_ms"] = index_ms / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set.bytes));
  state.counters["files"] = static_cast<double>(set.paths.size());
  state.counters["keys"] = static_cast<double>(keys);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_LoadAndIndex)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CheckEntries(benchmark::State& state) {
  const FileSet& set = file_set();
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  std::vector<loc::LocalisationFile> files;
  arena.execute([&] { files = load_all(set); });
  const auto index = loc::service::build_index(files, std::nullopt);
  std::size_t entries = 0;
  for (const auto& file : files) entries += file.entries.size();
  std::size_t findings = 0;
  for (auto _ : state) {
    arena.execute([&] {
      auto out = loc::validation::validate_all_files(files, std::nullopt, index.all_keys, {});
      findings = out.size();
      benchmark::DoNotOptimize(out);
    });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries));
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_CheckEntries)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ValidateDocument(benchmark::State& state) {
  // What an open document's validation does besides locking and publishing: parse, the keys it
  // defines and how they changed, the checks against the keys of every tracked file, the cache.
  const std::string text = generated_file(0, 20000, 120);
  const std::string path = "/mod/localisation/english/doc_l_english.yml";
  namespace doc = qelvok::analysis::loc;
  const doc::KeySet recorded = doc::document_keys(path, text);
  doc::KeySet tracked;
  for (const auto& key : recorded) tracked.insert(qelvok::support::ascii_lower(key));
  std::size_t findings = 0;
  for (auto _ : state) {
    auto files = doc::parse_document(path, text).value();
    auto change = doc::key_changes(&recorded, doc::collect_keys(files));
    auto out = doc::check_files(files, path, nullptr, &tracked, nullptr);
    findings = out.size();
    auto cache = doc::build_cache(1, text.size(), std::move(files));
    benchmark::DoNotOptimize(change);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(cache);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_ValidateDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
