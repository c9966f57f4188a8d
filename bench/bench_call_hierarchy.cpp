// Incoming calls of a scripted trigger with 10,000 uses, through the built qelvok-server driven
// over JSON-RPC like an editor: a generated mod of 500 event files, each with 20 events that use
// the trigger once, on the call-hierarchy test rules. After the workspace scan the item is
// prepared once; each iteration is one callHierarchy/incomingCalls request, timed from sending it
// to its answer (the uses from the index, the callers from the type index, the texts of 500 files
// read, 10,000 ranges converted and grouped into 10,000 callers).
//
// Target: under 300 ms per request.

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_server.hpp"
#include "server_process.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

constexpr std::size_t kEventFiles = 500;
constexpr std::size_t kEventsPerFile = 20;
constexpr std::chrono::milliseconds kTimeout{600000};

void write_call_mod(const fs::path& root) {
  fs::create_directories(root / "common/scripted_triggers");
  std::ofstream(root / "common/scripted_triggers/t.txt", std::ios::binary) << "bench_check = {\n}\n";
  fs::create_directories(root / "events");
  for (std::size_t f = 0; f < kEventFiles; ++f) {
    std::string text;
    for (std::size_t e = 0; e < kEventsPerFile; ++e) {
      text += "bench_event_" + std::to_string(f) + "_" + std::to_string(e) + " = {\n    check = bench_check\n}\n";
    }
    std::ofstream(root / "events" / ("events_" + std::to_string(f) + ".txt"), std::ios::binary) << text;
  }
}

void BM_IncomingCalls10kUses(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("qelvok-bench-calls-" + std::to_string(::getpid()));
  fs::remove_all(root);
  write_call_mod(root);
  ServerOptions options;
  options.unset_env = {"QELVOK_LOG", "QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_NAV_SNAPSHOT_HOLD_FILE"};
  ServerProcess server(options);
  const std::string folder = "file://" + root.string();
  json::object init{{"rulesCache", (fs::path(QELVOK_SOURCE_DIR) / "tests/fixtures/call_hierarchy/rules").string()},
                    {"language", "custom"},
                    {"cacheDir", (root / ".cache").string()}};
  qelvok::bench::initialize_and_wait_for_scan(server, folder, std::move(init), kTimeout);
  const auto prepared = server.wait_response(
      server.request("textDocument/prepareCallHierarchy",
                     json::object{{"textDocument", json::object{{"uri", folder + "/common/scripted_triggers/t.txt"}}},
                                  {"position", json::object{{"line", 0}, {"character", 2}}}}),
      kTimeout);
  if (!prepared || !prepared->result() || !prepared->result()->is_array()) {
    state.SkipWithError("prepareCallHierarchy found no item");
    fs::remove_all(root);
    return;
  }
  const json::value item = prepared->result()->as_array().at(0);
  std::size_t callers = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto answer =
        server.wait_response(server.request("callHierarchy/incomingCalls", json::object{{"item", item}}), kTimeout);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!answer || !answer->result() || !answer->result()->is_array()) {
      state.SkipWithError("incomingCalls was not answered with a list");
      break;
    }
    callers = answer->result()->as_array().size();
  }
  state.counters["uses"] = static_cast<double>(kEventFiles * kEventsPerFile);
  state.counters["callers"] = static_cast<double>(callers);
  fs::remove_all(root);
}

BENCHMARK(BM_IncomingCalls10kUses)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
