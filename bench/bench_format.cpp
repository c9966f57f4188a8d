// Formatting throughput over the script files of the corpus (QELVOK_BENCH_CORPUS, default
// ../shared/corpus beside the checkout): whole documents, default options.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "parser/formatter.hpp"
#include "parser/parser.hpp"

namespace {

namespace fs = std::filesystem;

struct Corpus {
  std::vector<std::string> texts;
  std::size_t bytes = 0;
};

bool is_script_extension(std::string ext) {
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".txt" || ext == ".gui" || ext == ".gfx" || ext == ".sfx" || ext == ".asset" ||
         ext == ".map";
}

const Corpus& corpus() {
  static const Corpus loaded = [] {
    Corpus c;
    const char* env = std::getenv("QELVOK_BENCH_CORPUS");
    const fs::path root = env != nullptr ? fs::path(env) : fs::path(QELVOK_SOURCE_DIR) / ".." / "shared" / "corpus";
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file() || !is_script_extension(it->path().extension().string())) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      c.bytes += text.str().size();
      c.texts.push_back(std::move(text).str());
    }
    return c;
  }();
  return loaded;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void BM_FormatCorpus(benchmark::State& state) {
  const Corpus& c = corpus();
  if (c.texts.empty()) {
    state.SkipWithError("no corpus files (set QELVOK_BENCH_CORPUS)");
    return;
  }
  const qelvok::string_table::StringTable table = qelvok::string_table::new_table();
  const qelvok::parser::FormatOptions options;
  std::size_t refused = 0;
  for (auto _ : state) {
    refused = 0;
    for (const std::string& text : c.texts) {
      auto result = qelvok::parser::format::format_text(text, table, options);
      refused += std::holds_alternative<qelvok::parser::ParseFailure>(result) ? 1 : 0;
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.texts.size()));
  state.counters["files"] = static_cast<double>(c.texts.size());
  state.counters["refused"] = static_cast<double>(refused);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_FormatCorpus)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// For reference: one parse of the same files (formatting parses twice: its input and its output).
void BM_ParseCorpus(benchmark::State& state) {
  const Corpus& c = corpus();
  const qelvok::string_table::StringTable table = qelvok::string_table::new_table();
  for (auto _ : state) {
    for (const std::string& text : c.texts) {
      auto file = qelvok::parser::parse_string(text, table);
      benchmark::DoNotOptimize(file);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.texts.size()));
}
BENCHMARK(BM_ParseCorpus)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
