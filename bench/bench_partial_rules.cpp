// The workspace scan and typing of a generated mod checked against partial rules, through built
// qelvok-server binaries driven over JSON-RPC like an editor: the mod of bench/generated_mod.hpp
// (most calls and typed values in scope blocks the rules leave undescribed) with the rules of
// bench/rules/partial, which type common field words inside aliases (`name = <event_modifier>`,
// `id = <event>`) and call scripted effects and triggers through their name templates.
//
// Each run starts one server with an empty cache and takes:
// - scan_wall_s: from sending initialize to reading "Workspace validation complete";
// - scan_cpu_s: the server's CPU time (user + system) from its start to that moment;
// - rss_MB: its resident memory at that moment (VmRSS), and peak_MB its peak (VmHWM);
// - typing: the 2.8 MB events file (events/big_events.txt, part of the mod) is opened, then
//   changed one character at a time with the whole text sent (as the server syncs); each change
//   is timed from writing its frame to reading the file's publishDiagnostics of that version,
//   250 ms debounce included (typing_ms), with the server's CPU time over it (typing_cpu_ms);
//   half a second passes between changes.
// Figures are medians over the runs (typing: over every change of every run), with the range.
//
// QELVOK_BENCH_PARTIAL_FILES: script files of the mod (default 2500; the big file is one more).
// QELVOK_BENCH_PARTIAL_SERVERS: server binaries separated by ':' (default the one built here);
//   each round runs each of them once, in turn, so that builds compared take turns on the machine.
// QELVOK_BENCH_PARTIAL_ROUNDS: rounds (default 3). QELVOK_BENCH_PARTIAL_EDITS: changes per run
//   (default 9). Pin the benchmark with taskset to give every server the same cores.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_server.hpp"
#include "generated_mod.hpp"
#include "server_process.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

constexpr std::chrono::milliseconds kTimeout{900000};
constexpr std::size_t kBigBytes = 2'800'000;
constexpr std::chrono::milliseconds kBetweenEdits{500};

std::size_t env_number(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atol(value) > 0 ? static_cast<std::size_t>(std::atol(value)) : fallback;
}

std::vector<std::string> servers() {
  std::vector<std::string> out;
  const char* list = std::getenv("QELVOK_BENCH_PARTIAL_SERVERS");
  if (list == nullptr || *list == '\0') return {qelvok::testsupport::server_executable()};
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (colon != 0) out.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

// A field of /proc/<pid>/status in bytes ("VmRSS", "VmHWM"), or 0.
double status_bytes(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      std::istringstream fields(line.substr(field.size() + 1));
      double kib = 0;
      fields >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

std::string message_text(const Message& m) {
  const auto* params = m.params();
  if (params == nullptr || !params->is_object()) return {};
  const auto* text = params->as_object().if_contains("message");
  return text != nullptr && text->is_string() ? std::string(text->as_string()) : std::string();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Run {
  double scan_wall_s = 0;
  double scan_cpu_s = 0;
  double rss = 0;
  double peak = 0;
  std::vector<double> typing_ms;
  std::vector<double> typing_cpu_ms;
  std::string complete;
  std::string error;
};

// The places of the edits: the first digit of every `duration = ` value of the text.
std::vector<std::size_t> edit_places(const std::string& text) {
  std::vector<std::size_t> out;
  constexpr std::string_view marker = "duration = ";
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
    out.push_back(at + marker.size());
  return out;
}

std::optional<Message> publication(ServerProcess& server, const std::string& uri, std::int64_t version) {
  return server.wait_for(
      [&](const Message& m) {
        if (m.method() != "textDocument/publishDiagnostics" || m.params()->at("uri").as_string() != uri) return false;
        const auto* v = m.params()->as_object().if_contains("version");
        return v == nullptr || !v->is_int64() || v->as_int64() == version;
      },
      kTimeout);
}

Run run_once(const std::string& executable, const qelvok::bench::GeneratedMod& mod, const fs::path& cache,
             std::size_t edits) {
  Run run;
  fs::remove_all(cache);
  fs::create_directories(cache);
  ServerOptions options;
  options.executable = executable;
  options.unset_env = {"QELVOK_LOG", "QELVOK_PROFILE", "QELVOK_SCAN_HOLD_FILE", "QELVOK_REQUEST_PANIC_ONCE",
                       "QELVOK_VALIDATE_PANIC_ONCE", "QELVOK_REINDEX_PANIC_ONCE"};
  ServerProcess server(options);
  const auto start = Clock::now();
  const std::string folder = "file://" + mod.root.string();
  json::object init{{"rulesCache", (fs::path(QELVOK_SOURCE_DIR) / "bench" / "rules" / "partial").string()},
                    {"language", "eu4"},
                    {"cacheDir", cache.string()},
                    {"workspaceWideDiagnostics", true}};
  if (!server.initialize_with_params(
          json::object{{"processId", nullptr},
                       {"rootUri", nullptr},
                       {"workspaceFolders", json::array{json::object{{"uri", folder}, {"name", "mod"}}}},
                       {"initializationOptions", std::move(init)},
                       {"capabilities", json::object{{"workspace", json::object{{"workspaceFolders", true}}}}}},
          true, kTimeout)) {
    run.error = "no initialize answer";
    return run;
  }
  // The scan's notifications are taken as they come, as an editor reads them.
  std::optional<Message> complete;
  while (!complete) {
    auto m = server.wait_for([](const Message& message) { return !message.is_response(); }, kTimeout);
    if (!m) break;
    if (m->method() == "window/logMessage" && message_text(*m).starts_with("Workspace validation complete"))
      complete = std::move(m);
  }
  if (!complete) {
    run.error = "the scan did not complete; stderr: " + server.stderr_text().substr(0, 2000);
    return run;
  }
  run.scan_cpu_s = qelvok::bench::cpu_seconds(server.pid());
  run.rss = status_bytes(server.pid(), "VmRSS");
  run.peak = status_bytes(server.pid(), "VmHWM");
  run.scan_wall_s = std::chrono::duration<double>(complete->received_at - start).count();
  run.complete = message_text(*complete);

  std::ifstream in(mod.big_file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string uri = "file://" + mod.big_file.string();
  server.notify("textDocument/didOpen",
                json::object{{"textDocument",
                              json::object{{"uri", uri}, {"languageId", "paradox"}, {"version", 1}, {"text", text}}}});
  if (!publication(server, uri, 1)) {
    run.error = "the big file was not published";
    return run;
  }
  const std::vector<std::size_t> places = edit_places(text);
  for (std::size_t e = 0; e < edits && !places.empty(); ++e) {
    std::this_thread::sleep_for(kBetweenEdits);
    char& digit = text[places[(e * 7919) % places.size()]];
    digit = digit == '9' ? '1' : static_cast<char>(digit + 1);
    const auto version = static_cast<std::int64_t>(e + 2);
    // The frame is written as JSON text before the clock starts: the figure is the server's time
    // from the bytes sent to the publication read, not the client's serialisation.
    const std::string change = qelvok::testsupport::frame(json::serialize(json::object{
        {"jsonrpc", "2.0"},
        {"method", "textDocument/didChange"},
        {"params", json::object{{"textDocument", json::object{{"uri", uri}, {"version", version}}},
                                {"contentChanges", json::array{json::object{{"text", text}}}}}}}));
    const double cpu_before = qelvok::bench::cpu_seconds(server.pid());
    const auto sent = Clock::now();
    server.send_raw(change);
    const auto published = publication(server, uri, version);
    if (!published) {
      run.error = "a change was not published";
      return run;
    }
    run.typing_ms.push_back(std::chrono::duration<double, std::milli>(published->received_at - sent).count());
    run.typing_cpu_ms.push_back((qelvok::bench::cpu_seconds(server.pid()) - cpu_before) * 1000);
  }
  const auto bye = server.request("shutdown");
  server.wait_response(bye, kTimeout);
  server.notify_without_params("exit");
  server.wait_exit(kTimeout);
  return run;
}

void BM_PartialRulesScanAndTyping(benchmark::State& state) {
  const std::size_t files = env_number("QELVOK_BENCH_PARTIAL_FILES", 2500);
  const std::size_t rounds = env_number("QELVOK_BENCH_PARTIAL_ROUNDS", 3);
  const std::size_t edits = env_number("QELVOK_BENCH_PARTIAL_EDITS", 9);
  const std::vector<std::string> binaries = servers();
  const fs::path scratch =
      fs::canonical(fs::temp_directory_path()) / ("qelvok-bench-partial-" + std::to_string(::getpid()));
  const auto mod = qelvok::bench::write_generated_mod(scratch / "mod", files, kBigBytes);
  std::fprintf(stderr, "generated mod: %zu files, %.1f MB (big file %.2f MB)\n", mod.files,
               static_cast<double>(mod.bytes) / 1e6, static_cast<double>(fs::file_size(mod.big_file)) / 1e6);
  std::vector<std::vector<Run>> runs(binaries.size());
  for (auto _ : state) {
    for (std::size_t round = 0; round < rounds; ++round) {
      for (std::size_t s = 0; s < binaries.size(); ++s) {
        Run run = run_once(binaries[s], mod, scratch / "cache", edits);
        if (!run.error.empty()) {
          state.SkipWithError((binaries[s] + ": " + run.error).c_str());
          fs::remove_all(scratch);
          return;
        }
        std::fprintf(stderr, "round %zu server %zu: scan %.2f s wall, %.2f s cpu, %.0f MB; typing %.0f ms | %s\n",
                     round + 1, s, run.scan_wall_s, run.scan_cpu_s, run.rss / 1e6, median(run.typing_ms),
                     run.complete.c_str());
        runs[s].push_back(std::move(run));
      }
    }
  }
  fs::remove_all(scratch);
  std::printf("%zu files + the %.1f MB events file; %zu rounds, %zu changes a run\n", files,
              static_cast<double>(kBigBytes) / 1e6, rounds, edits);
  std::printf("%-4s %-22s %-22s %-20s %-22s %-16s  server\n", "", "scan CPU s", "scan wall s", "RSS MB (peak)",
              "typing ms (range)", "typing CPU ms");
  for (std::size_t s = 0; s < binaries.size(); ++s) {
    std::vector<double> cpu, wall, rss, peak, typing, typing_cpu;
    for (const Run& run : runs[s]) {
      cpu.push_back(run.scan_cpu_s);
      wall.push_back(run.scan_wall_s);
      rss.push_back(run.rss / 1e6);
      peak.push_back(run.peak / 1e6);
      typing.insert(typing.end(), run.typing_ms.begin(), run.typing_ms.end());
      typing_cpu.insert(typing_cpu.end(), run.typing_cpu_ms.begin(), run.typing_cpu_ms.end());
    }
    const auto range = [](const std::vector<double>& v, const char* format) {
      char out[64];
      std::snprintf(out, sizeof out, format, median(v), *std::min_element(v.begin(), v.end()),
                    *std::max_element(v.begin(), v.end()));
      return std::string(out);
    };
    std::printf("s%-3zu %-22s %-22s %-20s %-22s %-16.0f  %s\n", s, range(cpu, "%.2f (%.2f-%.2f)").c_str(),
                range(wall, "%.2f (%.2f-%.2f)").c_str(), range(rss, "%.0f (%.0f-%.0f)").c_str(),
                range(typing, "%.0f (%.0f-%.0f)").c_str(), median(typing_cpu), binaries[s].c_str());
    const std::string prefix = "s" + std::to_string(s) + "_";
    state.counters[prefix + "scan_cpu_s"] = median(cpu);
    state.counters[prefix + "scan_wall_s"] = median(wall);
    state.counters[prefix + "rss_MB"] = median(rss);
    state.counters[prefix + "peak_MB"] = median(peak);
    state.counters[prefix + "typing_ms"] = median(typing);
    state.counters[prefix + "typing_cpu_ms"] = median(typing_cpu);
  }
}

BENCHMARK(BM_PartialRulesScanAndTyping)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
