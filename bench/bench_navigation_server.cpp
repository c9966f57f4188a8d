// Navigation requests through the built qelvok-server, driven over JSON-RPC like an editor, on
// mods made of renamed copies of the real mod in $QELVOK_BENCH_CORPUS/hoi4-lotr (every file of
// copy k is written beside the original's place as "c<k>_<name>"):
// - go to definition at every key and value of an open event file in a 5,000-file workspace,
//   one request after the other: p50, p95 and the slowest answer (target p95 < 20 ms);
// - find references (declarations included) of the most used scripted effect of the corpus,
//   "ring_trim_eventlog", over five copies of the mod (about 7,600 files, 62 MB), warm: the
//   first answer is not counted (target < 1 s warm);
// - find references (declarations included) of the localisation key "autocompleted_on_event_tt",
//   used in 4 script files of the corpus, over six copies of the mod (about 9,100 files, 24 script
//   files using the key), warm, from an open focus file that uses it (target ≤ 1.0 × a plain read;
//   the reference benchmarks take another server binary from QELVOK_BENCH_NAV_SERVER, to set two
//   builds side by side);
// each beside a plain sequential read of every file of the same mod, and the ratio to it.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server_process.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

constexpr std::chrono::milliseconds kServerTimeout{600000};
constexpr const char* kEventFile = "events/Lothlorien.txt";
constexpr const char* kEffect = "ring_trim_eventlog";
constexpr const char* kFocusFile = "common/national_focus/rohan.txt";
constexpr const char* kLocKey = "autocompleted_on_event_tt";

fs::path corpus_mod() {
  const char* env = std::getenv("QELVOK_BENCH_CORPUS");
  const fs::path corpus = env ? fs::path(env) : fs::path(QELVOK_SOURCE_DIR) / ".." / "shared" / "corpus";
  return corpus / "hoi4-lotr";
}

std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A generated mod in a temporary directory, removed at the end.
struct CopiedMod {
  fs::path root;
  std::vector<fs::path> files;
  std::uint64_t bytes = 0;

  // Copies the corpus mod `copies` times, stopping at `max_files` files.
  CopiedMod(const std::string& name, int copies, std::size_t max_files) {
    root = fs::canonical(fs::temp_directory_path()) / ("qelvok-bench-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    std::vector<fs::path> originals;
    for (const auto& entry : fs::recursive_directory_iterator(corpus_mod())) {
      if (entry.is_regular_file()) originals.push_back(fs::relative(entry.path(), corpus_mod()));
    }
    std::sort(originals.begin(), originals.end());
    for (int k = 0; k < copies; ++k) {
      for (const auto& relative : originals) {
        if (files.size() >= max_files) return;
        const fs::path target = root / relative.parent_path() / ("c" + std::to_string(k) + "_" + relative.filename().string());
        fs::create_directories(target.parent_path());
        fs::copy_file(corpus_mod() / relative, target, fs::copy_options::overwrite_existing);
        files.push_back(target);
        bytes += fs::file_size(target);
      }
    }
  }
  CopiedMod(const CopiedMod&) = delete;
  CopiedMod& operator=(const CopiedMod&) = delete;
  ~CopiedMod() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string folder() const { return "file://" + root.string(); }
  // The URI of copy 0 of a corpus file.
  std::string uri(const fs::path& relative) const {
    return folder() + "/" + (relative.parent_path() / ("c0_" + relative.filename().string())).string();
  }
  fs::path path(const fs::path& relative) const { return root / relative.parent_path() / ("c0_" + relative.filename().string()); }

  // Seconds of one sequential read of every file.
  double plain_read_seconds() const {
    const auto start = Clock::now();
    std::uint64_t total = 0;
    for (const auto& file : files) total += read_whole_file(file).size();
    benchmark::DoNotOptimize(total);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

// Starts the server on the mod with the benchmark rules and waits until its workspace scan has
// ended (the scan summary shows in the setup report), then opens the event file and waits for
// its diagnostics.
bool start_and_open(ServerProcess& server, const CopiedMod& mod, const std::string& uri, const std::string& text) {
  json::object init{{"rulesCache", (fs::path(QELVOK_SOURCE_DIR) / "bench" / "rules" / "hoi4").string()},
                    {"language", "hoi4"},
                    {"cacheDir", (mod.root / ".cache").string()}};
  const auto initialized = server.initialize_with_params(
      json::object{{"processId", nullptr},
                   {"rootUri", nullptr},
                   {"workspaceFolders", json::array{json::object{{"uri", mod.folder()}, {"name", "mod"}}}},
                   {"initializationOptions", std::move(init)},
                   {"capabilities", json::object{{"workspace", json::object{{"workspaceFolders", true}}}}}},
      true, kServerTimeout);
  if (!initialized) return false;
  const auto deadline = Clock::now() + kServerTimeout;
  for (;;) {
    const auto id = server.request("workspace/executeCommand", json::object{{"command", "getSetupReport"}});
    const auto answer = server.wait_response(id, kServerTimeout);
    if (!answer || answer->result() == nullptr || !answer->result()->is_object()) return false;
    const auto* last = answer->result()->as_object().if_contains("lastScan");
    if (last != nullptr && !last->is_null()) break;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  server.notify("textDocument/didOpen",
                json::object{{"textDocument",
                              json::object{{"uri", uri}, {"languageId", "paradox"}, {"version", 1}, {"text", text}}}});
  return server
      .wait_for(
          [&](const Message& m) {
            return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == uri;
          },
          kServerTimeout)
      .has_value();
}

json::object position_params(const std::string& uri, std::size_t line, std::size_t character) {
  return json::object{{"textDocument", json::object{{"uri", uri}}},
                      {"position", json::object{{"line", line}, {"character", character}}}};
}

// The cursor positions of a text: the start of every line's key and of its value after '='
// (ASCII lines; the event file is ASCII).
std::vector<std::pair<std::size_t, std::size_t>> key_and_value_positions(const std::string& text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t line = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    const std::string_view row(text.data() + start, end - start);
    const auto key = row.find_first_not_of(" \t");
    if (key != std::string_view::npos && row[key] != '#' && row[key] != '}') {
      out.emplace_back(line, key);
      const auto equals = row.find('=', key);
      const auto value = equals == std::string_view::npos ? equals : row.find_first_not_of(" \t", equals + 1);
      if (value != std::string_view::npos && row[value] != '{' && row[value] != '#') out.emplace_back(line, value);
    }
    start = end + 1;
    ++line;
  }
  return out;
}

void BM_DefinitionLatency5000Files(benchmark::State& state) {
  if (!fs::is_directory(corpus_mod())) {
    state.SkipWithError("corpus not found (QELVOK_BENCH_CORPUS)");
    return;
  }
  const CopiedMod mod("nav-definition", 5, 5000);
  const std::string uri = mod.uri(kEventFile);
  const std::string text = read_whole_file(mod.path(kEventFile));
  const auto positions = key_and_value_positions(text);
  std::vector<double> ms;
  double found = 0;
  double read_s = 0;
  for (auto _ : state) {
    ServerOptions options;
    options.unset_env = {"QELVOK_LOG", "QELVOK_PROFILE", "QELVOK_NAV_SNAPSHOT_HOLD_FILE"};
    ServerProcess server(options);
    if (!start_and_open(server, mod, uri, text)) {
      state.SkipWithError("the server did not finish its workspace scan");
      return;
    }
    read_s = mod.plain_read_seconds();
    for (const auto& [line, character] : positions) {
      const auto sent = Clock::now();
      const auto id = server.request("textDocument/definition", position_params(uri, line, character));
      const auto answer = server.wait_response(id, kServerTimeout);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      if (answer && answer->result() && answer->result()->is_array()) ++found;
    }
  }
  state.counters["files"] = static_cast<double>(mod.files.size());
  state.counters["MB"] = static_cast<double>(mod.bytes) / (1 << 20);
  state.counters["requests"] = static_cast<double>(ms.size());
  state.counters["answered_with_locations"] = found;
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p95_ms"] = percentile(ms, 0.95);
  state.counters["max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
  state.counters["plain_read_ms"] = read_s * 1000;
  state.counters["p95_over_read"] = read_s > 0 ? percentile(ms, 0.95) / (read_s * 1000) : 0;
}
BENCHMARK(BM_DefinitionLatency5000Files)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Warm find-references from the first occurrence of `needle` in `file` of `copies` renamed copies
// of the corpus: ten timed requests after a first one, each beside a plain read of the same files.
void references_beside_a_read(benchmark::State& state, const char* name, int copies, std::string_view file,
                              std::string_view needle, const char* missing) {
  if (!fs::is_directory(corpus_mod())) {
    state.SkipWithError("corpus not found (QELVOK_BENCH_CORPUS)");
    return;
  }
  const CopiedMod mod(name, copies, SIZE_MAX);
  const std::string uri = mod.uri(file);
  const std::string text = read_whole_file(mod.path(file));
  const auto use = text.find(needle);
  if (use == std::string::npos) {
    state.SkipWithError(missing);
    return;
  }
  const auto line = static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(use), '\n'));
  const auto character = use - (text.rfind('\n', use) + 1);
  std::vector<double> seconds;
  std::vector<double> reads;
  double locations = 0;
  for (auto _ : state) {
    ServerOptions options;
    options.unset_env = {"QELVOK_LOG", "QELVOK_PROFILE", "QELVOK_NAV_SNAPSHOT_HOLD_FILE"};
    if (const char* other = std::getenv("QELVOK_BENCH_NAV_SERVER")) options.executable = other;
    ServerProcess server(options);
    if (!start_and_open(server, mod, uri, text)) {
      state.SkipWithError("the server did not finish its workspace scan");
      return;
    }
    auto params = position_params(uri, line, character + 2);
    params["context"] = json::object{{"includeDeclaration", true}};
    for (int round = 0; round < 11; ++round) {
      const auto sent = Clock::now();
      const auto id = server.request("textDocument/references", params);
      const auto answer = server.wait_response(id, kServerTimeout);
      const double elapsed = std::chrono::duration<double>(Clock::now() - sent).count();
      if (!answer || !answer->result() || !answer->result()->is_array()) {
        state.SkipWithError("references were not answered with locations");
        return;
      }
      locations = static_cast<double>(answer->result()->as_array().size());
      if (round > 0) seconds.push_back(elapsed);
      reads.push_back(mod.plain_read_seconds());
    }
  }
  const double read_s = percentile(reads, 0.5);
  state.counters["files"] = static_cast<double>(mod.files.size());
  state.counters["MB"] = static_cast<double>(mod.bytes) / (1 << 20);
  state.counters["locations"] = locations;
  state.counters["warm_p50_ms"] = percentile(seconds, 0.5) * 1000;
  state.counters["warm_max_ms"] = seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end()) * 1000;
  state.counters["plain_read_ms"] = read_s * 1000;
  state.counters["p50_over_read"] = read_s > 0 ? percentile(seconds, 0.5) / read_s : 0;
}

void BM_ReferencesScriptedEffectFiveCopies(benchmark::State& state) {
  references_beside_a_read(state, "nav-references", 5, kEventFile, std::string(kEffect) + " = yes",
                           "the event file does not call the scripted effect");
}
BENCHMARK(BM_ReferencesScriptedEffectFiveCopies)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ReferencesLocKeySixCopies(benchmark::State& state) {
  references_beside_a_read(state, "nav-loc-references", 6, kFocusFile, kLocKey,
                           "the focus file does not use the localisation key");
}
BENCHMARK(BM_ReferencesLocKeySixCopies)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
