// Parser throughput over the corpus: full trees, comments kept, every key and value interned.
//   BM_ParseCold/threads:N  a new string table per pass (every text is inserted once)
//   BM_ParseWarm/threads:N  one table for all passes (lookups only after the first)
// With N threads the files of one pass are shared out by a oneTBB arena of N threads (the
// data-parallel pool the server uses; its threads live across passes) that use one table.
// Counters: tree_bytes_per_source_byte (memory of the trees of one pass / corpus bytes),
// cpu_ms_per_pass, best_pass_ms, peak_rss_mb.
//   BM_InternAll/threads:N  interning alone: each file's distinct key and value texts (as the
//                           parse cache hands them over) go through one `intern_all` call, a
//                           new table per pass; inserts counts the texts a pass adds
//   BM_InternAllWarm/threads:N  the same calls on a table that holds every text already
// QELVOK_BENCH_PARSER_COPIES=N (default 1) parses N copies of the corpus; in copy k >= 1 every
// word with an underscore gets the suffix "_c<k>", so a copy brings names of its own, as a large
// mod does (5 copies of hoi4-lotr: about 65 MB, 7,600 files, 480,000 distinct texts).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <map>
#include <unordered_set>
#include <memory>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "parser/parser.hpp"
#include "string_table/intern_all.hpp"

namespace {

namespace fs = std::filesystem;
using qelvok::parser::ParsedFile;

struct Corpus {
  std::vector<std::string> texts;
  std::size_t bytes = 0;
};

bool word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool word_char(char c) { return word_start(c) || (c >= '0' && c <= '9') || c == '_' || c == '.'; }

// The text with "_c<k>" appended to every word (a letter, then letters, digits, '_' or '.')
// that holds an underscore.
std::string renamed_copy(const std::string& text, int k) {
  const std::string suffix = "_c" + std::to_string(k);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t i = 0;
  while (i < text.size()) {
    if (!word_start(text[i]) || (i > 0 && word_char(text[i - 1]))) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && word_char(text[end])) ++end;
    out.append(text, i, end - i);
    if (text.find('_', i) < end) out.append(suffix);
    i = end;
  }
  return out;
}

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    const char* env = std::getenv("QELVOK_BENCH_CORPUS");
    const fs::path root = env ? fs::path(env) : fs::path(QELVOK_SOURCE_DIR) / ".." / "shared" / "corpus";
    std::error_code ec;
    std::vector<fs::path> paths;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_regular_file(ec)) paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
      std::ifstream in(p, std::ios::binary);
      std::ostringstream buf;
      buf << in.rdbuf();
      out.texts.push_back(buf.str());
    }
    const char* copies_env = std::getenv("QELVOK_BENCH_PARSER_COPIES");
    const int copies = copies_env ? std::clamp(std::atoi(copies_env), 1, 100) : 1;
    const std::size_t originals = out.texts.size();
    for (int k = 1; k < copies; ++k) {
      for (std::size_t i = 0; i < originals; ++i) out.texts.push_back(renamed_copy(out.texts[i], k));
    }
    for (const auto& t : out.texts) out.bytes += t.size();
    return out;
  }();
  return c;
}

template <class T>
std::size_t vector_bytes(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

std::size_t tree_bytes(const ParsedFile& f) {
  std::size_t n = sizeof(ParsedFile) + vector_bytes(f.entries) + vector_bytes(f.bare_values) +
                  vector_bytes(f.comments) + vector_bytes(f.children) + vector_bytes(f.block_children) +
                  vector_bytes(f.errors);
  for (const auto& e : f.errors) n += e.message.capacity() > 15 ? e.message.capacity() + 1 : 0;
  if (f.comment_text) n += f.comment_text->capacity() + 1 + 32;
  return n;
}

// CPU time of the whole process (all threads), user + system, in seconds.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Parses every file once on `threads` threads through `table` into `trees` (kept, as a scan
// keeps them, and dropped by the caller outside the timed region); returns the trees' memory.
std::size_t parse_pass(const qelvok::string_table::StringTable& table, int threads, std::vector<ParsedFile>& trees) {
  const auto& texts = corpus().texts;
  trees.clear();
  trees.resize(texts.size());
  auto one = [&](std::size_t i) { trees[i] = qelvok::parser::parse_string(texts[i], table); };
  if (threads == 1) {
    for (std::size_t i = 0; i < texts.size(); ++i) one(i);
  } else {
    static tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 64);
    static std::map<int, std::unique_ptr<tbb::task_arena>> arenas;  // threads live across passes
    auto& arena_ptr = arenas[threads];
    if (!arena_ptr) arena_ptr = std::make_unique<tbb::task_arena>(threads);
    arena_ptr->execute([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, texts.size(), 1), [&](const auto& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) one(i);
      });
    });
  }
  std::size_t bytes = 0;
  for (const auto& f : trees) bytes += tree_bytes(f);
  return bytes;
}

// CPU time of all passes and wall time of the fastest pass.
struct PassTimes {
  double cpu = 0;
  double best = 0;  // 0 until a pass ran
};

// Runs one timed pass and adds its process CPU time and wall time to `times`.
std::size_t timed_pass(const qelvok::string_table::StringTable& table, int threads, std::vector<ParsedFile>& trees,
                       PassTimes& times) {
  const double before = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  const std::size_t bytes = parse_pass(table, threads, trees);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  times.cpu += process_cpu_seconds() - before;
  if (times.best == 0 || wall < times.best) times.best = wall;
  return bytes;
}

// cpu_ms_per_pass: CPU time of all threads for one pass. On a machine shared with other work the
// wall-clock rate of N threads says little; equal CPU per pass for 1 and N threads means the
// threads do not slow each other down. best_pass_ms: wall time of the fastest pass, the one least
// disturbed by other work on the machine.
void report(benchmark::State& state, std::size_t tree, const PassTimes& times) {
  state.counters["cpu_ms_per_pass"] = times.cpu * 1000.0 / static_cast<double>(state.iterations());
  state.counters["best_pass_ms"] = times.best * 1000.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus().texts.size()));
  state.counters["tree_bytes_per_source_byte"] = static_cast<double>(tree) / static_cast<double>(corpus().bytes);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_ParseCold(benchmark::State& state) {
  if (corpus().texts.empty()) {
    state.SkipWithError("corpus not found (QELVOK_BENCH_CORPUS)");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  std::vector<ParsedFile> trees;
  // One untimed pass first, so that a pass does not pay for the process's first touch of the
  // memory that trees take (on a large corpus that alone would outweigh parsing).
  parse_pass(qelvok::string_table::new_table(), threads, trees);
  std::size_t tree = 0;
  PassTimes times;
  qelvok::string_table::StringTable table;
  for (auto _ : state) {
    state.PauseTiming();
    trees.clear();
    table = qelvok::string_table::new_table();  // the previous one is dropped untimed
    state.ResumeTiming();
    tree = timed_pass(table, threads, trees, times);
  }
  report(state, tree, times);
}

void BM_ParseWarm(benchmark::State& state) {
  if (corpus().texts.empty()) {
    state.SkipWithError("corpus not found (QELVOK_BENCH_CORPUS)");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  auto table = qelvok::string_table::new_table();
  std::vector<ParsedFile> trees;
  std::size_t tree = parse_pass(table, 1, trees);
  PassTimes times;
  for (auto _ : state) {
    state.PauseTiming();
    trees.clear();
    state.ResumeTiming();
    tree = timed_pass(table, threads, trees, times);
  }
  report(state, tree, times);
  const auto st = qelvok::string_table::stats(table);
  state.counters["table_entries"] = static_cast<double>(st.entries);
  state.counters["table_text_mb"] = static_cast<double>(st.text_bytes) / 1e6;
}

// Per file, its distinct key and value texts in the order they first appear, end to end in one
// string, and where each ends.
struct TextList {
  std::string pool;
  std::vector<std::uint32_t> ends;
};

const std::vector<TextList>& file_texts() {
  static const std::vector<TextList> lists = [] {
    std::vector<TextList> out;
    auto table = qelvok::string_table::new_table();
    for (const std::string& text : corpus().texts) {
      const ParsedFile file = qelvok::parser::parse_string(text, table);
      TextList& list = out.emplace_back();
      std::unordered_set<qelvok::string_table::StringId> seen;
      auto add = [&](qelvok::string_table::InternedText id) {
        if (id.exact == 0 || !seen.insert(id.exact).second) return;
        list.pool += *qelvok::string_table::resolve(table, id.exact);
        list.ends.push_back(static_cast<std::uint32_t>(list.pool.size()));
      };
      auto add_value = [&](const qelvok::parser::Value& v) {
        if (const auto* t = std::get_if<qelvok::parser::Token>(&v)) add(t->text);
        if (const auto* q = std::get_if<qelvok::parser::Quoted>(&v)) add(q->text);
      };
      for (const auto& e : file.entries) {
        add(e.key);
        add_value(e.value);
      }
      for (const auto& b : file.bare_values) add_value(b.value);
    }
    return out;
  }();
  return lists;
}

// One `intern_all` call per file on `threads` threads through `table`. The file's texts are
// copied first (the parse cache's reader has just decompressed them when it interns them).
void intern_pass(const qelvok::string_table::StringTable& table, int threads) {
  const auto& lists = file_texts();
  auto one = [&](std::size_t i) {
    thread_local std::string pool;
    thread_local std::vector<std::string_view> views;
    thread_local std::vector<qelvok::string_table::InternedText> out;
    pool = lists[i].pool;
    views.clear();
    std::uint32_t start = 0;
    for (const std::uint32_t end : lists[i].ends) {
      views.push_back(std::string_view(pool).substr(start, end - start));
      start = end;
    }
    out.resize(views.size());
    qelvok::string_table::intern_all(table, views, out);
  };
  static tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 64);
  static std::map<int, std::unique_ptr<tbb::task_arena>> arenas;
  auto& arena_ptr = arenas[threads];
  if (!arena_ptr) arena_ptr = std::make_unique<tbb::task_arena>(threads);
  arena_ptr->execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, lists.size(), 1), [&](const auto& r) {
      for (std::size_t i = r.begin(); i < r.end(); ++i) one(i);
    });
  });
}

void intern_bench(benchmark::State& state, bool warm) {
  if (corpus().texts.empty()) {
    state.SkipWithError("corpus not found (QELVOK_BENCH_CORPUS)");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  std::size_t texts = 0;
  for (const auto& list : file_texts()) texts += list.ends.size();
  auto table = qelvok::string_table::new_table();
  intern_pass(table, threads);  // untimed: first touch of the process's memory, or the warm fill
  const std::uint64_t inserts = qelvok::string_table::stats(table).entries - qelvok::string_table::kShardCount;
  PassTimes times;
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      table = qelvok::string_table::new_table();  // the previous one is dropped untimed
      state.ResumeTiming();
    }
    const double before = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    intern_pass(table, threads);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    times.cpu += process_cpu_seconds() - before;
    if (times.best == 0 || wall < times.best) times.best = wall;
  }
  const double passes = static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_pass"] = times.cpu * 1000.0 / passes;
  state.counters["best_pass_ms"] = times.best * 1000.0;
  state.counters["texts"] = static_cast<double>(texts);
  state.counters["inserts"] = static_cast<double>(warm ? 0 : inserts);
  state.counters["cpu_ns_per_text"] = times.cpu * 1e9 / passes / static_cast<double>(texts);
}

void BM_InternAll(benchmark::State& state) { intern_bench(state, false); }
void BM_InternAllWarm(benchmark::State& state) { intern_bench(state, true); }

BENCHMARK(BM_ParseCold)->Arg(1)->Arg(8)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseWarm)->Arg(1)->Arg(8)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InternAll)->Arg(1)->Arg(8)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InternAllWarm)->Arg(1)->Arg(8)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
