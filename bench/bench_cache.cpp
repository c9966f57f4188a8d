// On-disk caches.
//   BM_Parse1MB / BM_CacheLoad1MB        one 1 MB script: parse it, or load its tree from the
//                                        parse cache (read, decompress, validate, convert; through
//                                        the folder opened once, as the scan looks up); the
//                                        target is a load at least 3x faster than the parse. The
//                                        entry key (the text's FNV-1a hash) is taken before the
//                                        timed load, as the scan takes it for every file record
//                                        whether the tree is parsed or loaded.
//   BM_CacheReadTree1MB                  only the read and decompression of that load's ".qzb".
//   BM_ParseCorpus / BM_CacheLoadCorpus  the same over every file of the corpus.
//   BM_CacheReadCorpus                   only the reads a load with errors makes (its ".qzb" and
//                                        ".qze" files, each opened relative to the opened folder,
//                                        read whole and its header checked, as a lookup does): the
//                                        floor under BM_CacheLoadCorpus that the file system sets.
//   BM_VanillaLoad500k                   loading a base-game cache file of 500,000 instances;
//                                        the target is at most 1 s.
//   BM_VanillaLoad500kPeakMemory         one such load on a heap given back to the system: its
//                                        own peak above the memory resident before it
//                                        (load_peak_mb). The target, at most twice the memory,
//                                        is taken against the instances the load returns
//                                        (payload_mb, load_peak_x_payload <= 2): the target's
//                                        "about 100 MB decompressed" for 500,000 instances is
//                                        the size of that data, while this file's body is far
//                                        more compact (texts stored once, fixed-size numbers),
//                                        so its ratio (load_peak_x_body) says how compact the
//                                        file is, not how much a load needs.
// The corpus comes from QELVOK_BENCH_CORPUS (default ../shared/corpus).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cache/entry_read.hpp"
#include "cache/workspace.hpp"
#include "index/vanilla_cache.hpp"
#include "parser/parser.hpp"

namespace {

namespace fs = std::filesystem;
namespace ws = qelvok::cache::workspace;
namespace st = qelvok::string_table;

const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path p = fs::temp_directory_path() / ("qelvok-bench-cache-" + std::to_string(::getpid()));
    fs::create_directories(p);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("qelvok-bench-cache-" + std::to_string(::getpid())), ec);
    });
    return p;
  }();
  return dir;
}

std::vector<std::string> corpus_texts() {
  const char* env = std::getenv("QELVOK_BENCH_CORPUS");
  const fs::path root = env ? fs::path(env) : fs::path(QELVOK_SOURCE_DIR) / ".." / "shared" / "corpus";
  std::vector<fs::path> paths;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec) && it->path().extension() == ".txt") paths.push_back(it->path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> out;
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    out.push_back(buf.str());
  }
  return out;
}

// About 1 MB of script built from corpus files, or generated when there is no corpus.
const std::string& one_megabyte() {
  static const std::string text = [] {
    std::string out;
    for (const std::string& t : corpus_texts()) {
      if (out.size() >= 1'000'000) break;
      out += t;
      out += '\n';
    }
    for (int i = 0; out.size() < 1'000'000; ++i)
      out += "item_" + std::to_string(i) + " = { value = " + std::to_string(i) + " name = \"Item\" flag = yes }\n";
    return out;
  }();
  return text;
}

constexpr ws::SettingsSignature kSig = 0x5eed;

void store_all(const std::vector<std::string>& texts, const st::StringTable& strings) {
  (void)ws::open(scratch(), kSig);
  for (const std::string& t : texts)
    ws::store(scratch(), kSig, ws::entry_key(t), qelvok::parser::parse_string_without_comments(t, strings), nullptr,
              strings);
}

void BM_Parse1MB(benchmark::State& state) {
  const std::string& text = one_megabyte();
  const st::StringTable strings = st::new_table();
  for (auto _ : state) benchmark::DoNotOptimize(qelvok::parser::parse_string_without_comments(text, strings));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CacheLoad1MB(benchmark::State& state) {
  const std::string& text = one_megabyte();
  const st::StringTable strings = st::new_table();
  store_all({text}, strings);
  const std::uint64_t key = ws::entry_key(text);
  const ws::EntryFolder folder(scratch(), kSig);
  for (auto _ : state) {
    auto tree = ws::load_entry(folder, key, strings, true);
    if (!tree) state.SkipWithError("cache miss");
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CacheReadTree1MB(benchmark::State& state) {
  const std::string& text = one_megabyte();
  const st::StringTable strings = st::new_table();
  store_all({text}, strings);
  const ws::EntryFolder folder(scratch(), kSig);
  const std::uint64_t key = ws::entry_key(text);
  qelvok::support::Bytes body;
  for (auto _ : state)
    if (ws::read_tree(folder, key, body)) state.SkipWithError("read failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["body_kb"] = static_cast<double>(body.size()) / 1e3;
}

void BM_ParseCorpus(benchmark::State& state) {
  static const std::vector<std::string> texts = corpus_texts();
  const st::StringTable strings = st::new_table();
  std::size_t bytes = 0;
  for (auto _ : state)
    for (const std::string& t : texts) {
      benchmark::DoNotOptimize(qelvok::parser::parse_string_without_comments(t, strings));
      bytes += t.size();
    }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["files"] = static_cast<double>(texts.size());
}

void BM_CacheLoadCorpus(benchmark::State& state) {
  static const std::vector<std::string> texts = corpus_texts();
  const st::StringTable strings = st::new_table();
  store_all(texts, strings);
  std::vector<std::uint64_t> keys;
  for (const std::string& t : texts) keys.push_back(ws::entry_key(t));
  const ws::EntryFolder folder(scratch(), kSig);
  std::size_t bytes = 0;
  for (auto _ : state)
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto tree = ws::load_entry(folder, keys[i], strings, true);
      if (!tree) state.SkipWithError("cache miss");
      benchmark::DoNotOptimize(tree);
      bytes += texts[i].size();
    }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_CacheReadCorpus(benchmark::State& state) {
  static const std::vector<std::string> texts = corpus_texts();
  const st::StringTable strings = st::new_table();
  store_all(texts, strings);
  std::vector<std::string> names;
  for (const std::string& t : texts) {
    char name[24];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(ws::entry_key(t)));
    for (const char* ext : {".qzb", ".qze"}) names.push_back(name + std::string(ext));
  }
  // The way a lookup reads them: relative to the opened folder, into the thread's buffer.
  const ws::EntryFolder folder(scratch(), kSig);
  namespace detail = qelvok::cache::workspace::detail;
  static constexpr std::uint8_t kTree[4] = {'Q', 'Z', 'B', 0};
  static constexpr std::uint8_t kErrors[4] = {'Q', 'Z', 'E', 0};
  detail::ReadBuffer buffer;
  std::size_t read = 0;
  for (auto _ : state)
    for (std::size_t i = 0; i < names.size(); ++i) {
      const bool tree = i % 2 == 0;
      const detail::FileHeader header{tree ? kTree : kErrors, tree ? ws::kTreeVersion : ws::kErrorsVersion,
                                      tree ? ws::kBadTreeHeader : ws::kBadErrorsHeader};
      if (detail::read_entry_file(folder.descriptor(), folder.path(), names[i].c_str(),
                                  tree ? ws::kTreeReadCap : ws::kErrorsReadCap, header, buffer))
        state.SkipWithError("read failed");
      read += buffer.bytes().size();
    }
  state.SetBytesProcessed(static_cast<std::int64_t>(read));
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// A field of /proc/self/status ("VmRSS", "VmHWM") in MB, or 0.
double status_mb(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0 && line.size() > field.size() && line[field.size()] == ':')
      return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
  }
  return 0;
}

// The decompressed size of a base-game cache file's body (the zstd frame after the 5-byte header).
double body_decompressed_mb(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() <= 5) return 0;
  const auto size = ZSTD_getFrameContentSize(bytes.data() + 5, bytes.size() - 5);
  return size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR ? 0 : static_cast<double>(size) / 1e6;
}

// Writes the benchmark's base-game cache file of 500,000 instances. False when the write failed.
bool write_vanilla_500k(const fs::path& file) {
  namespace vc = qelvok::index::vanilla_cache;
  qelvok::index::type_index::InstanceMap instances;
  for (int i = 0; i < 500'000; ++i) {
    qelvok::index::type_index::TypeInstance inst;
    inst.file = qelvok::index::SharedText("common/type_" + std::to_string(i % 200) + "/file_" +
                                          std::to_string(i % 5000) + ".txt");
    inst.name = "instance_name_" + std::to_string(i);
    if (i % 2) inst.primary_loc_key = "instance_name_" + std::to_string(i) + "_desc";
    inst.line = static_cast<std::uint32_t>(i);
    instances["type_" + std::to_string(i % 200)].push_back(std::move(inst));
  }
  auto written = vc::write(instances, "bench", "x", {}, file);
  return !std::holds_alternative<qelvok::support::IoError>(written);
}

void BM_VanillaLoad500k(benchmark::State& state) {
  namespace vc = qelvok::index::vanilla_cache;
  const fs::path file = scratch() / "vanilla-bench-x.qzv";
  if (!write_vanilla_500k(file)) {
    state.SkipWithError("write failed");
    return;
  }
  const double before = peak_rss_mb();
  for (auto _ : state) {
    auto loaded = vc::load(file);
    if (!std::holds_alternative<vc::BaseGamePayload>(loaded)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["rss_before_mb"] = before;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

// The same load's own peak memory: the memory of building the instances is given back and the
// peak resident mark reset ("5" to clear_refs) before one load, so the mark after it is the
// load's alone. The load starts on a heap given back to the system, as in a new server.
void BM_VanillaLoad500kPeakMemory(benchmark::State& state) {
  namespace vc = qelvok::index::vanilla_cache;
  const fs::path file = scratch() / "vanilla-bench-peak.qzv";
  if (!write_vanilla_500k(file)) {
    state.SkipWithError("write failed");
    return;
  }
  malloc_trim(0);
  const double resident_before = status_mb("VmRSS");
  if (!(std::ofstream("/proc/self/clear_refs") << "5")) {
    state.SkipWithError("cannot reset the peak resident mark");
    return;
  }
  double retained = 0;
  for (auto _ : state) {
    auto loaded = vc::load(file);
    if (!std::holds_alternative<vc::BaseGamePayload>(loaded)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
    retained = status_mb("VmRSS") - resident_before;  // the payload, still alive
  }
  const double load_peak = status_mb("VmHWM") - resident_before;
  const double decompressed = body_decompressed_mb(file);
  state.counters["body_decompressed_mb"] = decompressed;
  state.counters["load_peak_mb"] = load_peak;
  state.counters["load_peak_x_body"] = decompressed > 0 ? load_peak / decompressed : 0;
  // What the load holds beyond the payload it returns.
  state.counters["payload_mb"] = retained;
  state.counters["load_peak_x_payload"] = retained > 0 ? load_peak / retained : 0;
}

BENCHMARK(BM_Parse1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheLoad1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheReadTree1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheLoadCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheReadCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VanillaLoad500k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VanillaLoad500kPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
