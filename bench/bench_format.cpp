// Formatting throughput over the script files of the corpus (QELVOK_BENCH_CORPUS, default
// ../shared/corpus beside the checkout): whole documents, default options; and one generated
// 3 MB event file.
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

// One generated event file of 4,700 lines of 13 nested blocks each (about 3 MB), formatted from its
// text (argument 0) or from the tree already parsed of it (argument 1), as the server does for an
// open document.
void BM_FormatBigDocument(benchmark::State& state) {
  std::string text = "country_event = {\n    id = bench.1\n    immediate = {\n";
  for (int n = 0; n < 4700; ++n) {
    text += "        " + std::to_string(n) + " = {";
    for (int b = 0; b < 13; ++b) text += " set_key = { lhs = Name_" + std::to_string(n) + "_xxxx value = 12.5 }";
    text += " }\n";
  }
  text += "    }\n}\n";
  const qelvok::string_table::StringTable table = qelvok::string_table::new_table();
  const qelvok::parser::ParsedFile tree = qelvok::parser::parse_string(text, table);
  const qelvok::parser::FormatOptions options;
  for (auto _ : state) {
    auto result = state.range(0) == 0 ? qelvok::parser::format::format_text(text, table, options)
                                      : qelvok::parser::format::format_parsed_text(text, tree, table, options);
    if (!std::holds_alternative<std::string>(result)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FormatBigDocument)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// For reference: one parse of the same files (formatting parses its input, unless it has the
// tree already, and checks its output with a syntax-only pass).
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
