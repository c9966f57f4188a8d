// Rules loading over a generated rules tree, and post-processing at the node budget.
//   BM_LoadRules/threads:N   load_rules of a generated tree of 300 files (about 15 MB) with a
//                            oneTBB arena of N threads; counters files, MB, peak_rss_mb and
//                            cpu_s_per_load (CPU time of all threads)
//   BM_PostProcessAtBudget   post_process of a rule set whose single-alias expansion takes the
//                            whole 1,000,000-node budget (markers and ignore fields included)
//   BM_LoadRulesMemory/...   the memory of one load, as multiples of the source bytes: peak_x
//                            (highest resident bytes during the load above those before it),
//                            retained_x (resident bytes kept while the loaded rules live) and
//                            heap_x (heap bytes in use while they live), the highest of the
//                            iterations, and the bytes of one rule entry and of its options.
//                            The target is under 10 for each multiple. Run over the generated tree and over the corpus's script
//                            files (QELVOK_BENCH_CORPUS) copied as rules files, as a user might
//                            point the rules directory at a mod.
// The generated trees live in temporary directories removed at exit.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <tbb/task_arena.h>

#include "parser/parser.hpp"
#include "rules/converter.hpp"
#include "rules/load.hpp"
#include "rules/post_process.hpp"
#include "string_table/string_table.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qelvok;

constexpr int kFiles = 300;
constexpr std::size_t kBytesPerFile = 50 * 1024;

// User and system time of the whole process (every thread), in seconds.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// One generated rules file: types, enums, values, aliases, single aliases and root rules with
// nested blocks and directive comments, until it holds about kBytesPerFile bytes.
std::string rules_file(int f) {
  const std::string n = std::to_string(f);
  std::string out;
  out += "types = {\n";
  for (int t = 0; t < 5; ++t) {
    const std::string name = "t" + n + "_" + std::to_string(t);
    out += "    ## type_key_filter = { a b }\n    type[" + name + "] = {\n        path = \"game/common/" +
           name + "\"\n        subtype[big] = { size = int[10..inf] }\n"
           "        localisation = {\n            ## required\n            name = \"$\"\n"
           "            desc = \"$_desc\"\n        }\n    }\n";
  }
  out += "}\nenums = {\n    ### Generated values\n    enum[e" + n + "] = {";
  for (int v = 0; v < 60; ++v) out += " v" + std::to_string(v);
  out += " }\n}\nvalues = {\n    value[variable] = { var" + n + "@root }\n}\n";
  out += "single_alias[sa" + n + "] = {\n    x = int\n    y = <t" + n + "_0>\n";
  if (f % 5 != 0) out += "    prev = single_alias_right[sa" + std::to_string(f - 1) + "]\n";
  out += "}\n";
  int i = 0;
  while (out.size() < kBytesPerFile) {
    const std::string id = n + "_" + std::to_string(i++);
    out += "## cardinality = 0..1\n## scope = { country province }\n### An effect\n"
           "alias[effect:eff" + id + "] = {\n"
           "    amount = float[-10.0..10.0]\n"
           "    ## cardinality = 0..inf\n"
           "    target = scope[country]\n"
           "    flag = value_set[flags" + n + "]\n"
           "    kind = enum[e" + n + "]\n"
           "    colour = colour_field\n"
           "    limit = {\n        alias_name[trigger] = alias_match_left[trigger]\n    }\n"
           "    clause = single_alias_right[sa" + n + "]\n"
           "}\n"
           "alias[trigger:trg" + id + "] = int_value_field\n"
           "root" + id + " = {\n"
           "    ## cardinality = 1..inf\n"
           "    option = {\n        name = localisation\n        trigger = { alias_name[trigger] = alias_match_left[trigger] }\n"
           "        effect = { alias_name[effect] = alias_match_left[effect] }\n    }\n"
           "    ref = <t" + n + "_1.big>\n    ignore_me = ignore_field\n}\n";
  }
  return out;
}

const fs::path& generated_tree() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("qelvok-bench-rules-" + std::to_string(::getpid()));
    fs::remove_all(d);
    for (int f = 0; f < kFiles; ++f) {
      fs::path p = d / ("group" + std::to_string(f % 10)) / ("rules_" + std::to_string(f) + ".qzt");
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << rules_file(f);
    }
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("qelvok-bench-rules-" + std::to_string(::getpid()))); });
    return d;
  }();
  return dir;
}

std::uint64_t tree_bytes() {
  std::uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(generated_tree())) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

void BM_LoadRules(benchmark::State& state) {
  const fs::path& dir = generated_tree();
  const std::uint64_t bytes = tree_bytes();
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  std::size_t findings = 0;
  const double cpu_before = process_cpu_seconds();
  for (auto _ : state) {
    auto table = string_table::new_table();
    rules::LoadedRules loaded;
    arena.execute([&] { loaded = rules::load_rules(dir, table, rules::kRulesScanBudget); });
    findings = loaded.findings.size();
    benchmark::DoNotOptimize(loaded.rules.aliases.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["files"] = kFiles;
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["findings"] = static_cast<double>(findings);
  // CPU seconds of all threads per load: the work done, whatever else runs on the machine.
  state.counters["cpu_s_per_load"] =
      (process_cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_LoadRules)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// s1 holds 1,000 leaves (1,001 nodes); s2 refers to it 999 times, which takes 999,999 nodes of
// the budget; every root rule refers to s2 and stays a reference. Markers sit in s1.
rules::RuleSet budget_rules() {
  std::string text = "single_alias[s1] = {\n";
  for (int i = 0; i < 998; ++i) text += "  k" + std::to_string(i) + " = int\n";
  text += "  c = colour_field\n  i = ignore_field\n}\nsingle_alias[s2] = {\n";
  for (int i = 0; i < 999; ++i) text += "  r = single_alias_right[s1]\n";
  text += "}\n";
  for (int i = 0; i < 100; ++i) text += "root" + std::to_string(i) + " = { x = single_alias_right[s2] }\n";
  auto table = string_table::new_table();
  parser::ParsedFile file = parser::parse_string(text, table);
  return rules::convert_file(file, table);
}

void BM_PostProcessAtBudget(benchmark::State& state) {
  const rules::RuleSet base = budget_rules();
  std::size_t unexpanded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rules::RuleSet copy = base;  // rule lists are shared; post-processing copies on write
    state.ResumeTiming();
    unexpanded = rules::post_process(copy).size();
    state.PauseTiming();
    { rules::RuleSet drop = std::move(copy); }
    state.ResumeTiming();
  }
  state.counters["unexpanded_pairs"] = static_cast<double>(unexpanded);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_PostProcessAtBudget)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident bytes of the process now.
std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The process's resident high-water mark ("VmHWM"), and its reset to the current resident size.
std::uint64_t resident_high_water_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
bool reset_resident_high_water() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// Heap bytes in use (every arena, mapped chunks included).
std::uint64_t heap_bytes_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The corpus's script files copied as rules files, relative paths kept.
const fs::path& corpus_tree() {
  static const fs::path dir = [] {
    const char* env = std::getenv("QELVOK_BENCH_CORPUS");
    const fs::path corpus = env != nullptr ? fs::path(env) : fs::path("../shared/corpus");
    fs::path d = fs::temp_directory_path() / ("qelvok-bench-rules-corpus-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(corpus, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (!it->is_regular_file() || it->path().extension() != ".txt") continue;
      fs::path target = d / fs::relative(it->path(), corpus);
      target.replace_extension(".qzt");
      fs::create_directories(target.parent_path());
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing);
    }
    std::atexit([] {
      fs::remove_all(fs::temp_directory_path() /
                     ("qelvok-bench-rules-corpus-" + std::to_string(::getpid())));
    });
    return d;
  }();
  return dir;
}

std::uint64_t directory_bytes(const fs::path& dir) {
  std::uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

// One load on all threads, measured from a trimmed heap.
void load_memory(benchmark::State& state, const fs::path& dir) {
  const std::uint64_t bytes = directory_bytes(dir);
  if (bytes == 0) {
    state.SkipWithError("no rules files");
    return;
  }
  double peak = 0;
  double retained = 0;
  double heap = 0;
  std::size_t aliases = 0;
  for (auto _ : state) {
    auto table = string_table::new_table();
    ::malloc_trim(0);
    const std::uint64_t rss_before = resident_bytes();
    const std::uint64_t heap_before = heap_bytes_in_use();
    if (!reset_resident_high_water()) {
      state.SkipWithError("cannot reset the resident high-water mark");
      return;
    }
    {
      rules::LoadedRules loaded = rules::load_rules(dir, table, rules::kRulesScanBudget);
      const std::uint64_t rss_after = resident_bytes();
      const std::uint64_t heap_after = heap_bytes_in_use();
      const std::uint64_t high = resident_high_water_bytes();
      // The highest figures of all iterations: the first one also starts the pool's threads.
      peak = std::max(peak, static_cast<double>(high > rss_before ? high - rss_before : 0));
      retained = std::max(
          retained, static_cast<double>(rss_after > rss_before ? rss_after - rss_before : 0));
      heap = std::max(heap,
                      static_cast<double>(heap_after > heap_before ? heap_after - heap_before : 0));
      aliases = loaded.rules.aliases.size() + loaded.rules.root_rules.size();
      benchmark::DoNotOptimize(loaded.rules.aliases.data());
    }
  }
  const double b = static_cast<double>(bytes);
  state.counters["MB"] = b / 1e6;
  state.counters["definitions"] = static_cast<double>(aliases);
  state.counters["peak_mb"] = peak / 1e6;
  state.counters["retained_mb"] = retained / 1e6;
  state.counters["peak_x"] = peak / b;
  state.counters["retained_x"] = retained / b;
  state.counters["heap_x"] = heap / b;
  state.counters["entry_bytes"] = static_cast<double>(sizeof(rules::RuleEntry));
  state.counters["options_bytes"] = static_cast<double>(sizeof(rules::Options));
}

void BM_LoadRulesMemory_Generated(benchmark::State& state) { load_memory(state, generated_tree()); }
BENCHMARK(BM_LoadRulesMemory_Generated)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadRulesMemory_Corpus(benchmark::State& state) { load_memory(state, corpus_tree()); }
BENCHMARK(BM_LoadRulesMemory_Corpus)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
