// The "formatWorkspace" command over a generated mod of 2,000 script files (about 50 MB, each made
// of real mod files from $QELVOK_BENCH_CORPUS/hoi4-lotr put one after another) through the built
// qelvok-server, driven over JSON-RPC like an editor: after the workspace scan, the command runs
// with a work-done token and the editor applies the edit at once; the time is from the request to
// its answer. Meanwhile a second client thread sends hover requests on an open document and
// records how long each took to be answered.
//
// Targets: the command under 10 s, hover answered under 50 ms meanwhile. The command's answer
// is one workspace/applyEdit of about 68 MB: a hover sent while that frame crosses the pipe is
// answered after it, once the client has read and parsed it, so the maximum shows the frame's
// transfer and parse; "hovers_over_50ms" counts such hovers.

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.hpp"
#include "server_process.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

constexpr std::size_t kFiles = 2000;
constexpr std::uint64_t kTotalBytes = 50ull << 20;
constexpr std::chrono::milliseconds kTimeout{600000};

fs::path corpus_mod() {
  const char* env = std::getenv("QELVOK_BENCH_CORPUS");
  const fs::path corpus = env ? fs::path(env) : fs::path(QELVOK_SOURCE_DIR) / ".." / "shared" / "corpus";
  return corpus / "hoi4-lotr";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the mod: file i holds corpus texts, taken round robin, until the mod written so far
// reaches i + 1 shares; whole texts only, so the total stays near 50 MB even though single corpus
// files are larger than one share.
std::uint64_t write_mod(const fs::path& root) {
  std::vector<std::string> texts;
  for (const auto& entry : fs::recursive_directory_iterator(corpus_mod())) {
    if (entry.is_regular_file() && entry.path().extension() == ".txt") texts.push_back(read_file(entry.path()));
  }
  if (texts.empty()) return 0;
  std::uint64_t total = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < kFiles; ++i) {
    std::string text;
    while (total + text.size() < (i + 1) * kTotalBytes / kFiles) {
      text += texts[next++ % texts.size()];
      text += "\n";
    }
    const fs::path path = root / "common" / ("bench_" + std::to_string(i / 100)) / ("file_" + std::to_string(i) + ".txt");
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    total += text.size();
  }
  return total;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

void BM_FormatWorkspace(benchmark::State& state) {
  if (!fs::is_directory(corpus_mod())) {
    state.SkipWithError("corpus not found (QELVOK_BENCH_CORPUS)");
    return;
  }
  const fs::path root = fs::temp_directory_path() / ("qelvok-bench-format-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const auto bytes = write_mod(root);
  std::vector<double> seconds, hover_ms;
  double formatted = 0;
  for (auto _ : state) {
    ServerOptions options;
    options.unset_env = {"QELVOK_LOG", "QELVOK_PROFILE", "QELVOK_FORMAT_HOLD_FILE", "QELVOK_REQUEST_PANIC_ONCE"};
    ServerProcess server(options);
    const std::string folder = "file://" + root.string();
    json::object init{{"rulesCache", (fs::path(QELVOK_SOURCE_DIR) / "bench" / "rules" / "hoi4").string()},
                      {"language", "hoi4"},
                      {"cacheDir", (root / ".cache").string()}};
    qelvok::bench::initialize_and_wait_for_scan(server, folder, std::move(init), kTimeout);
    const std::string uri = folder + "/common/bench_0/file_0.txt";
    server.notify("textDocument/didOpen",
                  json::object{{"textDocument", json::object{{"uri", uri}, {"languageId", "paradox"}, {"version", 1},
                                                             {"text", read_file(root / "common/bench_0/file_0.txt")}}}});
    std::atomic<bool> running{true};
    std::thread hovering([&] {
      std::int64_t line = 3;
      while (running.load()) {
        const auto sent = Clock::now();
        const auto id = server.request("textDocument/hover",
                                       json::object{{"textDocument", json::object{{"uri", uri}}},
                                                    {"position", json::object{{"line", line}, {"character", 4}}}});
        line = (line + 37) % 500;
        if (server.wait_response(id, kTimeout)) {
          hover_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    const auto start = Clock::now();
    const auto id = server.request("workspace/executeCommand",
                                   json::object{{"command", "formatWorkspace"}, {"workDoneToken", "bench"}});
    if (auto apply = server.wait_for([](const Message& m) { return m.method() == "workspace/applyEdit"; }, kTimeout)) {
      formatted = static_cast<double>(apply->params()->at("edit").at("changes").as_object().size());
      server.respond(*apply->id(), json::object{{"applied", true}});
    }
    const auto answer = server.wait_response(id, kTimeout);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    running.store(false);
    hovering.join();
    if (!answer) state.SkipWithError("formatWorkspace was not answered");
  }
  fs::remove_all(root);
  state.counters["files"] = kFiles;
  state.counters["MB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["files_formatted"] = formatted;
  state.counters["format_s"] = percentile(seconds, 0.5);
  state.counters["hover_p95_ms"] = percentile(hover_ms, 0.95);
  state.counters["hover_p99_ms"] = percentile(hover_ms, 0.99);
  state.counters["hovers_over_50ms"] =
      static_cast<double>(std::count_if(hover_ms.begin(), hover_ms.end(), [](double ms) { return ms > 50; }));
  state.counters["hover_max_ms"] = hover_ms.empty() ? 0 : *std::max_element(hover_ms.begin(), hover_ms.end());
  state.counters["hovers"] = static_cast<double>(hover_ms.size());
}

BENCHMARK(BM_FormatWorkspace)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
