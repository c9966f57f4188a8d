// Workspace index: type path matching, the per-file collectors against parsing over the corpus,
// re-indexing one file in a large workspace, parallel extraction, the copy-on-write clone the
// re-index pays while a reader holds a snapshot, and the scan readers' extraction of the scan's
// mod with the benchmark's rules.
//
// Rules are generated for all but the last: one type per folder under the corpus's common/ (plus
// events with a namespace skip level, scripted effects and localisation), an effect writing a
// value set, and a variable-writing effect, so the collectors do the work they do on a real mod.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "index/collect.hpp"
#include "index/path_match.hpp"
#include "info/workspace_info.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "string_table/string_table.hpp"

#include "allocation_counter.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qelvok;
using Clock = std::chrono::steady_clock;

// The environment variable wins over the folder beside the source tree. Nothing checks here that
// the path exists: a missing folder shows up later as an empty corpus(), on which the benchmarks
// that read it skip themselves.
fs::path corpus_root() {
  const char* env = std::getenv("QELVOK_BENCH_CORPUS");
  return env ? fs::path(env) : fs::path(QELVOK_SOURCE_DIR) / ".." / "shared" / "corpus";
}

struct CorpusFile {
  std::string path;  // relative, "/"-separated
  std::string text;
};

// Reads the corpus on the first call and keeps it for the whole process, so no benchmark pays for
// disk reads in its timed loop. Errors go to an error code instead of being thrown; if the root
// cannot be opened, the loop never starts and the list is empty, which callers must check.
const std::vector<CorpusFile>& corpus() {
  static const std::vector<CorpusFile> files = [] {
    std::vector<CorpusFile> out;
    const fs::path root = corpus_root();
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->path().extension() != ".txt") continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      std::string rel = fs::relative(it->path(), root, ec).generic_string();
      // Cuts the first path component, so "hoi4-lotr/common/ideas/a.txt" becomes
      // "common/ideas/a.txt". generated_rules() relies on this when it looks for paths starting
      // with "common/".
      if (const auto slash = rel.find('/'); slash != std::string::npos) rel = rel.substr(slash + 1);  // the mod folder
      out.push_back(CorpusFile{std::move(rel), text.str()});
    }
    // Directory iteration has no fixed order; sorting by path keeps runs comparable.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
  }();
  return files;
}

// The generated rules, the benchmark's rules and the parsed trees all go through this one table.
// It is a function-local static, so its first use may come from any thread.
const string_table::StringTable& strings() {
  static const string_table::StringTable table = string_table::new_table();
  return table;
}

// Writes the rules as text into a temporary folder and loads them through the ordinary rules
// loader, once per process. The set of types depends on the folders found in the corpus; without a
// corpus only the event type is left.
const rules::RuleSet& generated_rules() {
  static const std::shared_ptr<const rules::RuleSet> rules = [] {
    std::set<std::string> folders;
    for (const CorpusFile& f : corpus()) {
      if (!f.path.starts_with("common/")) continue;
      // The search starts at 7, the length of "common/". For "common/ideas/a.txt" the slash is
      // found at 12 and substr(7, 5) gives "ideas"; "common/a.txt" has no second slash and adds no
      // type.
      const auto slash = f.path.find('/', 7);
      if (slash != std::string::npos) folders.insert(f.path.substr(7, slash - 7));
    }
    std::string text = "types = {\n";
    for (const std::string& folder : folders)
      text += "  type[" + folder + "] = { path = \"game/common/" + folder + "\" }\n";
    text += "  type[event] = { path = \"game/events\" skip_root_key = { add_namespace } }\n}\n";
    text += "alias[effect:set_country_flag] = value_set[country_flag]\n";
    text += "alias[effect:set_variable] = { var = value_set[variable] value = int }\n";
    text += "alias[trigger:has_country_flag] = value[country_flag]\n";
    // The process id in the name keeps two benchmark processes running at once from writing to or
    // deleting each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("qelvok_bench_info_rules_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before load_rules reads the folder.
    std::ofstream(dir / "rules.qzt") << text;
    rules::LoadedRules loaded = rules::load_rules(dir, strings(), rules::kRulesScanBudget);
    fs::remove_all(dir);
    return std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
  }();
  return *rules;
}

// ---- path matching: 500 types against 20,000 paths

void BM_TypePathMatching(benchmark::State& state) {
  // The types are filled in by hand, without the rules loader, so the normalised paths must be set
  // here too. Strict matching and the extension test fall on different types: t = 3 has only the
  // first, t = 5 only the second, t = 15 both.
  std::vector<rules::TypeDefinition> types(500);
  for (std::size_t t = 0; t < types.size(); ++t) {
    auto& options = types[t].path_options;
    options.paths = {"common/folder_" + std::to_string(t)};
    options.normalised_paths = options.paths;
    options.path_strict = (t % 3) == 0;
    if (t % 5 == 0) options.path_extension_folded = "txt";
  }
  std::vector<index::path_match::NormalizedPath> paths;
  // Paths cycle through 700 folders while there are only 500 types, so folders 500 to 699 belong
  // to no type and the misses are measured as well. Drive letter, capitals and backslashes are
  // dealt with by normalize here, before the allocation count is read, so neither its time nor its
  // allocations are in the result.
  for (int p = 0; p < 20000; ++p)
    paths.push_back(index::path_match::normalize("C:\\Mods\\M\\common\\folder_" + std::to_string(p % 700) + "\\file_" +
                                                 std::to_string(p) + ".txt"));
  std::uint64_t matches = 0;
  const std::uint64_t before = g_allocations;
  for (auto _ : state) {
    for (const auto& path : paths)
      for (const auto& type : types) matches += index::path_match::type_matches(type, path) ? 1 : 0;
  }
  benchmark::DoNotOptimize(matches);
  // Every iteration makes 500 * 20,000 = 10 million tests, so even one allocation per path would
  // show as only 0.002 here.
  state.counters["allocs/test"] = static_cast<double>(g_allocations - before) /
                                  (static_cast<double>(state.iterations()) * 500.0 * 20000.0);
}
BENCHMARK(BM_TypePathMatching)->Unit(benchmark::kMillisecond);

// ---- collectors against parsing over the corpus

void BM_CollectorsVsParse(benchmark::State& state) {
  const auto& files = corpus();
  if (files.empty()) {
    state.SkipWithError("corpus not found (QELVOK_BENCH_CORPUS)");
    return;
  }
  const rules::RuleSet& rules = generated_rules();
  // Depends on the rules alone, so it is worked out once, outside both timings, and handed to
  // collect_values for each file.
  const auto writers = std::make_shared<const support::TextSet>(index::variables::variable_value_sets(rules));
  double parse_s = 0;
  double collect_s = 0;
  std::uint64_t instances = 0;
  for (auto _ : state) {
    for (const CorpusFile& f : files) {
      const auto t0 = Clock::now();
      const parser::ParsedFile tree = parser::parse_string_without_comments(f.text, strings());
      const auto t1 = Clock::now();
      // All the collectors run on the same tree between t1 and t2. A new per-file collector
      // belongs inside this span, or the collect/parse ratio will not include it.
      auto types = index::collect::collect_file_types(rules, tree, f.path, strings(), nullptr);
      auto values = index::collect::collect_values(tree, rules, strings(), writers.get());
      auto dynamic = index::dynamic_values::collect_file_dynamic_values(rules, tree, f.path, strings());
      auto loc = index::collect::collect_scripted_loc(tree, f.path, strings());
      auto guis = index::collect::collect_scripted_guis(tree, f.path, strings());
      auto vars = index::variables::collect_variables(rules, tree, f.path, strings(), {});
      const auto t2 = Clock::now();
      // Counting comes after t2 and so stays out of collect_s, though it is in the benchmark's own
      // time column. The sum grows over all iterations and is divided by their number at the end.
      for (const auto& [type, list] : types.instances) instances += list.size();
      benchmark::DoNotOptimize(values);
      benchmark::DoNotOptimize(dynamic);
      parse_s += std::chrono::duration<double>(t1 - t0).count();
      collect_s += std::chrono::duration<double>(t2 - t1).count();
    }
  }
  // A ratio of sums over the whole corpus, so large files weigh more than small ones: 30 ms of
  // collecting against 60 ms of parsing gives 0.5.
  state.counters["collect/parse"] = collect_s / parse_s;
  state.counters["instances"] = static_cast<double>(instances) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CollectorsVsParse)->Unit(benchmark::kMillisecond)->Iterations(2);

// ---- one file re-indexed in a 10,000-file, 200,000-instance workspace

std::string generated_file(int file, int definitions) {
  // Definition names carry the file number and are unique across the workspace, while targets,
  // flags and variables repeat between files. With 400 definitions a file names 400 flags but only
  // 50 event targets and 30 variables; with 20 definitions it names 20 of each.
  std::string text;
  for (int d = 0; d < definitions; ++d) {
    text += "def_" + std::to_string(file) + "_" + std::to_string(d) + " = {\n  save_event_target_as = target_" +
            std::to_string(d % 50) + "\n  set_country_flag = flag_" + std::to_string(d) +
            "\n  set_variable = { var = v_" + std::to_string(d % 30) + " value = 3 }\n  x = { y = z }\n}\n";
  }
  return text;
}

// Replaces what the workspace knows about one file. The old entries are removed before the new
// ones are added, and both steps lie between begin_pending and commit_pending; keep that order.
// The same path serves as the file's key and as its relative path.
void index_file(info::WorkspaceInfo& workspace, const rules::RuleSet& rules, const std::string& path,
                const parser::ParsedFile& tree) {
  info::type_index_mut(workspace).begin_pending(path);
  info::remove_file(workspace, path);
  info::update_file(workspace, path, tree, strings(), rules, path,
                    index::collect::collect_file_types(rules, tree, path, strings(), nullptr), false);
  info::type_index_mut(workspace).commit_pending();
}

void BM_ReindexOneFile(benchmark::State& state) {
  const rules::RuleSet& rules = generated_rules();
  // Built on the first run and shared by both arguments, so changes made by one run are still
  // there in the next. The first re-index ever timed replaces a file of 20 definitions; each later
  // one replaces 400 with 400.
  static info::WorkspaceInfo workspace = [&] {
    info::WorkspaceInfo built = info::new_info();
    for (int f = 0; f < 10000; ++f) {
      // These files yield instances only if the corpus has a common/ideas folder, because
      // generated_rules() makes its types from the folders it finds there.
      const std::string path = "common/ideas/file_" + std::to_string(f) + ".txt";
      const auto tree = parser::parse_string_without_comments(generated_file(f, 20), strings());
      index_file(built, rules, path, tree);
    }
    (void)info::type_index_mut(built).tracked_names_snapshot();
    return built;
  }();
  // About 50 KB: 400 definitions of some 125 bytes.
  const std::string text = generated_file(77, 400);
  // Parsed once outside the loop: the timing covers the type collection and the index update, not
  // the parse.
  const auto tree = parser::parse_string_without_comments(text, strings());
  const std::string path = "common/ideas/file_77.txt";
  const bool with_reader = state.range(0) != 0;
  for (auto _ : state) {
    std::shared_ptr<const index::type_index::TypeIndex> reader;
    // The snapshot has to stay alive through index_file, since a second owner of the index is what
    // makes the first change copy it.
    if (with_reader) reader = workspace.type_index.snapshot();
    const auto start = Clock::now();
    index_file(workspace, rules, path, tree);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // Dropped only after the clock was read, so freeing the old index is not counted. The name
    // snapshot below is likewise refreshed outside the timing.
    reader.reset();
    (void)info::type_index_mut(workspace).tracked_names_snapshot();
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["instances"] =
      static_cast<double>([&] {
        std::size_t n = 0;
        for (const auto& [type, list] : workspace.type_index.get().instances) n += list.size();
        return n;
      }());
}
BENCHMARK(BM_ReindexOneFile)->Arg(0)->Arg(1)->ArgName("reader")->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- extraction on one thread against all threads

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Covers the calling thread only. Both readings of a difference must be taken on the same thread.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_ParallelExtraction(benchmark::State& state) {
  const auto& files = corpus();
  if (files.empty()) {
    state.SkipWithError("corpus not found (QELVOK_BENCH_CORPUS)");
    return;
  }
  const rules::RuleSet& rules = generated_rules();
  // Sized beforehand so that each parallel task assigns its own element and the vector never grows
  // while others write to it.
  std::vector<parser::ParsedFile> trees(files.size());
  tbb::parallel_for(std::size_t{0}, files.size(),
                    [&](std::size_t i) { trees[i] = parser::parse_string_without_comments(files[i].text, strings()); });
  info::WorkspaceInfo workspace = info::new_info();
  const auto derived = info::derived_index(workspace, rules);
  // Shared by the serial measurement and the parallel loop. The result is local to the call and
  // dropped; nothing is merged into the workspace, so merging costs are not part of this
  // benchmark.
  auto extract = [&](std::size_t i) {
    auto update = info::extract_file_info(derived, files[i].path, trees[i], strings(), rules, files[i].path,
                                          index::collect::collect_file_types(rules, trees[i], files[i].path, strings(), nullptr));
    benchmark::DoNotOptimize(update);
  };
  // The share of the costliest file in one thread's work (thread CPU time, so that being
  // descheduled on a shared machine does not count): no split by file can go faster than its
  // inverse, whatever the thread count.
  static const double largest_share = [&] {
    double total = 0;
    double largest = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const double start = thread_cpu_seconds();
      extract(i);
      const double seconds = thread_cpu_seconds() - start;
      total += seconds;
      largest = std::max(largest, seconds);
    }
    // Costs of 1, 1 and 2 ms give 2 / 4 = 0.5, so no thread count could do better than twice as
    // fast. Being static, the value comes from the first run and is reported again by the later
    // ones.
    return total > 0 ? largest / total : 0.0;
  }();
  const int threads = static_cast<int>(state.range(0));
  tbb::task_arena arena(threads);
  const double cpu_before = process_cpu_seconds();
  const auto wall_before = Clock::now();
  for (auto _ : state) {
    // Running inside the arena is what limits the thread count; a parallel_for called directly
    // would use the default arena and ignore the argument.
    arena.execute([&] { tbb::parallel_for(std::size_t{0}, files.size(), extract); });
  }
  // Process CPU time over wall time: the threads actually kept busy (below `threads` when the
  // machine is shared or the work does not divide).
  const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  // For example, 12 s of CPU time in 2 s of wall time gives 6 busy threads.
  if (wall > 0) state.counters["busy_threads"] = (process_cpu_seconds() - cpu_before) / wall;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
  state.counters["threads"] = threads;
  state.counters["largest_file_share"] = largest_share;
}
// hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1. Real
// time is used because the main thread's CPU time would leave out the work of the other threads.
BENCHMARK(BM_ParallelExtraction)
    ->Arg(1)
    ->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- extraction of the scan's mod with the benchmark's rules (bench/rules/hoi4)
//
// What a workspace scan's readers pay per file once the tree is there: the type collection and
// the whole-file extraction, as analysis::extract_file runs them, over the mod's script files
// (the extensions a scan reads) on one thread and on eight. Each file is parsed right before it
// is extracted, as a reader does, so its tree is as warm as in a scan; only the extraction is
// timed, in thread CPU time ("extract_cpu_ms/pass", summed over the threads), which a shared
// machine inflates less than wall time. "allocs/file" counts the heap allocations of the
// extraction on one thread.

struct ModFile {
  std::string uri;
  std::string relative;
  std::string text;
};

// derived is built from rules, so the two must be replaced together.
struct ModCorpus {
  std::shared_ptr<const rules::RuleSet> rules;
  std::shared_ptr<const info::DerivedIndex> derived;
  std::vector<ModFile> files;
};

const ModCorpus& mod_corpus() {
  static const ModCorpus built = [] {
    ModCorpus out;
    const fs::path rules_dir = fs::path(QELVOK_SOURCE_DIR) / "bench" / "rules" / "hoi4";
    rules::LoadedRules loaded = rules::load_rules(rules_dir, strings(), rules::kRulesScanBudget);
    out.rules = std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
    out.derived = info::build_derived_index(
        std::make_shared<const support::TextSet>(index::variables::variable_value_sets(*out.rules)), *out.rules);
    const fs::path mod = corpus_root() / "hoi4-lotr";
    std::vector<fs::path> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(mod, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      // Files lying directly in the mod folder are left out: "hoi4-lotr/a.txt" is skipped,
      // "hoi4-lotr/events/a.txt" is kept.
      if (!it->is_regular_file(ec) || it->path().parent_path() == mod) continue;
      const std::string ext = it->path().extension().string();
      if (ext == ".txt" || ext == ".gui" || ext == ".gfx" || ext == ".sfx" || ext == ".asset" || ext == ".map")
        paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      out.files.push_back(ModFile{"file://" + path.generic_string(), fs::relative(path, mod).generic_string(), text.str()});
    }
    return out;
  }();
  return built;
}

// The type collection is evaluated as an argument, so a measurement around this call covers both
// steps. Types are collected by the relative path, while the update is made under the URI.
info::FileInfoUpdate extract_mod_file(const ModCorpus& mod, const ModFile& f, const parser::ParsedFile& tree) {
  return info::extract_file_info(mod.derived, f.uri, tree, strings(), *mod.rules, f.relative,
                                 info::collect_file_types(*mod.rules, tree, f.relative, strings()));
}

void BM_ExtractModFiles(benchmark::State& state) {
  const ModCorpus& mod = mod_corpus();
  if (mod.files.empty()) {
    state.SkipWithError("mod not found (QELVOK_BENCH_CORPUS)");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  tbb::task_arena arena(threads);
  std::atomic<std::uint64_t> cpu_ns{0};
  std::uint64_t tokens = 0;
  std::uint64_t candidates = 0;
  std::uint64_t references = 0;
  std::uint64_t allocations = 0;
  // A serial pass before the timed loop, since a difference of the global allocation counter would
  // mix in other threads' work during the parallel one. The tree is parsed before the counter is
  // read. The token, candidate and reference counts also come from here and describe exactly one
  // pass.
  for (const ModFile& f : mod.files) {
    const parser::ParsedFile tree = parser::parse_string_without_comments(f.text, strings());
    const std::uint64_t before = g_allocations;
    const info::FileInfoUpdate update = extract_mod_file(mod, f, tree);
    allocations += g_allocations - before;
    tokens += update.templates.tokens.size();
    references += update.references.size();
    for (const auto& [key, list] : update.templates.candidates) candidates += list.size();
  }
  for (auto _ : state) {
    arena.execute([&] {
      tbb::parallel_for(std::size_t{0}, mod.files.size(), [&](std::size_t i) {
        const parser::ParsedFile tree = parser::parse_string_without_comments(mod.files[i].text, strings());
        const double start = thread_cpu_seconds();
        auto update = extract_mod_file(mod, mod.files[i], tree);
        benchmark::DoNotOptimize(update);
        // Both clock readings are in the same task body, after the parse, and the update is
        // destroyed only after the second one. Relaxed order is enough because the sum is read
        // once the arena has finished.
        cpu_ns.fetch_add(static_cast<std::uint64_t>((thread_cpu_seconds() - start) * 1e9),
                         std::memory_order_relaxed);
      });
    });
  }
  const double passes = static_cast<double>(state.iterations());
  // Nanoseconds to milliseconds, then per pass: 6e9 ns over 3 passes gives 2,000 ms.
  state.counters["extract_cpu_ms/pass"] = static_cast<double>(cpu_ns.load()) / 1e6 / passes;
  state.counters["files"] = static_cast<double>(mod.files.size());
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["candidates"] = static_cast<double>(candidates);
  state.counters["references"] = static_cast<double>(references);
  state.counters["allocs/file"] = static_cast<double>(allocations) / static_cast<double>(mod.files.size());
  state.counters["threads"] = threads;
}
// To reach the minimum time the library may call the function several times with more iterations.
// Each call repeats the serial pass, but the mod is loaded once. The time column includes parsing;
// only the counter isolates extraction.
BENCHMARK(BM_ExtractModFiles)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
