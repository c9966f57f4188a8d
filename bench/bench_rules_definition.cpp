// Go to definition that lands in the rules files, through the built qelvok-server driven over
// JSON-RPC like an editor, with a generated rules directory of 302 files (about 5.5 MB):
// - the definition of an enum value written in a script file (the enum is defined in the last
//   rules file, and the value is looked up inside its block);
// - the definition of a type and of an enum referred to inside an open rules file.
// Each request is timed from sending it to its answer: p50, p95 and the slowest, over 200
// requests of each kind after one unmeasured request. Target: under 2 ms.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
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

constexpr int kRulesFiles = 302;
constexpr std::size_t kBytesPerFile = 18 * 1024;
constexpr int kRequests = 200;
constexpr std::chrono::milliseconds kTimeout{600000};

std::string last_enum() { return "e" + std::to_string(kRulesFiles - 1); }

// One rules file: a few types and enums, then root rules until it holds about kBytesPerFile.
// File 0 also defines the type "thing" of the mod's script, whose kind is the last file's enum.
std::string rules_file(int f) {
  const std::string n = std::to_string(f);
  std::string out = "types = {\n";
  if (f == 0) out += "    type[thing] = {\n        path = \"game/common/things\"\n    }\n";
  for (int t = 0; t < 4; ++t) {
    const std::string name = "t" + n + "_" + std::to_string(t);
    out += "    type[" + name + "] = {\n        path = \"game/common/" + name + "\"\n    }\n";
  }
  out += "}\nenums = {\n";
  for (int e = 0; e < 3; ++e) {
    out += "    enum[x" + n + "_" + std::to_string(e) + "] = { a b c }\n";
  }
  out += "    enum[e" + n + "] = {\n";
  for (int v = 0; v < 60; ++v) out += "        v" + std::to_string(v) + "\n";
  out += "    }\n}\n";
  if (f == 0) out += "thing = {\n    kind = enum[" + last_enum() + "]\n}\n";
  int i = 0;
  while (out.size() < kBytesPerFile) {
    const std::string id = n + "_" + std::to_string(i++);
    out += "## cardinality = 0..1\nt" + n + "_0 = {\n    amount_" + id + " = float[-10.0..10.0]\n"
           "    kind = enum[e" + n + "]\n    other = <t" + n + "_1>\n    count = int\n}\n";
  }
  return out;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

json::object position_params(const std::string& uri, std::size_t line, std::size_t character) {
  return json::object{{"textDocument", json::object{{"uri", uri}}},
                      {"position", json::object{{"line", line}, {"character", character}}}};
}

void open(ServerProcess& server, const std::string& uri, const std::string& text) {
  server.notify("textDocument/didOpen",
                json::object{{"textDocument",
                              json::object{{"uri", uri}, {"languageId", "paradox"}, {"version", 1}, {"text", text}}}});
}

// Times `kRequests` definition requests at one position; false when one is not a list of one
// location.
bool time_definitions(ServerProcess& server, const json::object& params, std::vector<double>& ms) {
  for (int i = 0; i <= kRequests; ++i) {
    const auto sent = Clock::now();
    const auto answer = server.wait_response(server.request("textDocument/definition", params), kTimeout);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    if (!answer || !answer->result() || !answer->result()->is_array() || answer->result()->as_array().size() != 1) {
      return false;
    }
    if (i > 0) ms.push_back(elapsed);
  }
  return true;
}

void report(benchmark::State& state, const std::string& prefix, const std::vector<double>& ms) {
  state.counters[prefix + "_p50_ms"] = percentile(ms, 0.5);
  state.counters[prefix + "_p95_ms"] = percentile(ms, 0.95);
  state.counters[prefix + "_max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
}

void BM_RulesDefinition302Files(benchmark::State& state) {
  const fs::path root = fs::canonical(fs::temp_directory_path()) / ("qelvok-bench-rules-def-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path rules = root / "rules";
  const fs::path mod = root / "mod";
  std::uint64_t rules_bytes = 0;
  for (int f = 0; f < kRulesFiles; ++f) {
    const fs::path path = rules / ("group" + std::to_string(f % 10)) / ("rules_" + std::to_string(1000 + f) + ".qzt");
    fs::create_directories(path.parent_path());
    const std::string text = rules_file(f);
    rules_bytes += text.size();
    std::ofstream(path, std::ios::binary) << text;
  }
  fs::create_directories(mod / "common/things");
  const std::string script = "thing_a = {\n    kind = v42\n}\n";
  std::ofstream(mod / "common/things/a.txt", std::ios::binary) << script;
  const std::string notes = "x = {\n    k = enum[" + last_enum() + "]\n    t = <t150_2>\n}\n";

  std::vector<double> enum_value_ms;
  std::vector<double> rules_enum_ms;
  std::vector<double> rules_type_ms;
  for (auto _ : state) {
    ServerOptions options;
    options.unset_env = {"QELVOK_LOG", "QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_NAV_SNAPSHOT_HOLD_FILE"};
    ServerProcess server(options);
    const std::string folder = "file://" + mod.string();
    qelvok::bench::initialize_and_wait_for_scan(
        server, folder,
        json::object{{"rulesCache", rules.string()}, {"language", "custom"}, {"cacheDir", (root / ".cache").string()}},
        kTimeout);
    const std::string script_uri = folder + "/common/things/a.txt";
    const std::string notes_uri = folder + "/notes.qzt";
    open(server, script_uri, script);
    open(server, notes_uri, notes);
    if (!time_definitions(server, position_params(script_uri, 1, 12), enum_value_ms)) {
      state.SkipWithError("the enum value's definition was not one location");
      break;
    }
    if (!time_definitions(server, position_params(notes_uri, 1, 14), rules_enum_ms) ||
        !time_definitions(server, position_params(notes_uri, 2, 10), rules_type_ms)) {
      state.SkipWithError("a rules-file definition was not one location");
      break;
    }
  }
  state.counters["rules_files"] = kRulesFiles;
  state.counters["rules_MB"] = static_cast<double>(rules_bytes) / 1e6;
  report(state, "enum_value", enum_value_ms);
  report(state, "qzt_enum", rules_enum_ms);
  report(state, "qzt_type", rules_type_ms);
  fs::remove_all(root);
}

BENCHMARK(BM_RulesDefinition302Files)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
