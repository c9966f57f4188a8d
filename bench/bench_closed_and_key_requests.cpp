// Requests on closed files and on localisation keys, through built qelvok-server binaries driven
// over JSON-RPC like an editor, on a generated mod of event files read against bench/rules/keys
// (an event's title, description and option names are localisation keys):
// - `files` event files of 20 events each (about 7 KB), one localisation file per 20 event files
//   defining every title, description and option name, and two closed event files more:
//   events/huge_events.txt (about 40 MB, past the scan's 2 MiB cap) and events/near_events.txt
//   (about 1.9 MB, under it);
// - after `requests` references in another small file (the first request after a scan costs more,
//   whatever the file), references at the id of the last event of the closed file past the cap
//   (about 40 MB into it), before any other request in it, `requests` times one after the other: each answer's time, the
//   server's CPU time over it and its resident memory after it (VmRSS); then the same at its first
//   event id, with the peak (VmHWM) at the end; and at an event id of a closed small event file
//   (about 7 KB), as the measure of what a request in a small file costs; the first request of
//   each is shown apart from the later ones;
// - references at an event id in the closed file under the cap, `requests` times;
// - with one event file open, the rename of the title key from its use (`title = gen7.3.t`) and
//   references (declarations included) at it, `requests` times each; the first answer counts.
// Figures are medians over the requests of every run, with the range.
//
// QELVOK_BENCH_KEYS_FILES: event-file counts separated by ':' (default 2000:8000), one mod each.
// QELVOK_BENCH_KEYS_SERVERS: server binaries separated by ':' (default the one built here); each
//   round runs each of them once, in turn, so that builds compared take turns on the machine.
// QELVOK_BENCH_KEYS_ROUNDS: rounds (default 3). QELVOK_BENCH_KEYS_REQUESTS: requests of each kind
//   a run (default 5). Pin the benchmark with taskset to give every server the same cores.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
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

constexpr std::chrono::milliseconds kTimeout{900000};
constexpr std::size_t kEventsPerFile = 20;
constexpr std::size_t kHugeBytes = 40'000'000;
constexpr std::size_t kNearBytes = 1'900'000;

std::size_t env_number(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atol(value) > 0 ? static_cast<std::size_t>(std::atol(value)) : fallback;
}

std::vector<std::string> split_list(const char* list) {
  std::vector<std::string> out;
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (colon != 0) out.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

std::vector<std::string> servers() {
  const char* list = std::getenv("QELVOK_BENCH_KEYS_SERVERS");
  if (list == nullptr || *list == '\0') return {qelvok::testsupport::server_executable()};
  return split_list(list);
}

std::vector<std::size_t> file_counts() {
  const char* list = std::getenv("QELVOK_BENCH_KEYS_FILES");
  if (list == nullptr || *list == '\0') return {2000, 8000};
  std::vector<std::size_t> out;
  for (const auto& item : split_list(list)) {
    if (std::atol(item.c_str()) > 0) out.push_back(static_cast<std::size_t>(std::atol(item.c_str())));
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

// One event of namespace `space`, number `k`.
std::string event_text(const std::string& space, std::size_t k) {
  const std::string id = space + "." + std::to_string(k);
  return "country_event = {\n    id = " + id + "\n    title = " + id + ".t\n    desc = " + id +
         ".d\n    is_triggered_only = yes\n    immediate = {\n        set_country_flag = " + space + "_flag_" +
         std::to_string(k) + "\n        add_political_power = 10\n    }\n    option = {\n        name = " + id +
         ".a\n        add_stability = 0.01\n    }\n    option = {\n        name = " + id +
         ".b\n        add_war_support = 0.01\n    }\n}\n";
}

std::string events_up_to(const std::string& space, std::size_t bytes) {
  std::string text = "add_namespace = " + space + "\n";
  for (std::size_t k = 1; text.size() < bytes; ++k) text += event_text(space, k);
  return text;
}

struct Mod {
  fs::path root;
  std::size_t files = 0;
  std::size_t bytes = 0;
  std::string open_text;  // events/gen_7.txt
  std::size_t huge_last_id_line = 0;  // of events/huge_events.txt
  std::string uri(std::string_view relative) const { return "file://" + (root / relative).string(); }
};

Mod write_mod(const fs::path& root, std::size_t files) {
  Mod mod;
  mod.root = root;
  fs::create_directories(root / "events");
  fs::create_directories(root / "localisation/english");
  const auto write = [&](const std::string& relative, const std::string& text) {
    std::ofstream(root / relative, std::ios::binary) << text;
    mod.bytes += text.size();
    ++mod.files;
  };
  std::string loc;
  for (std::size_t f = 0; f < files; ++f) {
    const std::string space = "gen" + std::to_string(f);
    std::string text = "add_namespace = " + space + "\n";
    for (std::size_t k = 1; k <= kEventsPerFile; ++k) {
      text += event_text(space, k);
      const std::string id = space + "." + std::to_string(k);
      loc += " " + id + ".t:0 \"Title " + id + "\"\n " + id + ".d:0 \"Text of " + id + "\"\n " + id +
             ".a:0 \"Yes\"\n " + id + ".b:0 \"No\"\n";
    }
    if (f == 7) mod.open_text = text;
    write("events/gen_" + std::to_string(f) + ".txt", text);
    if ((f + 1) % 20 == 0 || f + 1 == files) {
      write("localisation/english/gen_" + std::to_string(f / 20) + "_l_english.yml", "\xEF\xBB\xBFl_english:\n" + loc);
      loc.clear();
    }
  }
  const std::string huge = events_up_to("huge", kHugeBytes);
  mod.huge_last_id_line =
      static_cast<std::size_t>(std::count(huge.begin(), huge.begin() + huge.rfind("    id = "), '\n'));
  write("events/huge_events.txt", huge);
  write("events/near_events.txt", events_up_to("near", kNearBytes));
  return mod;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string figure(const std::vector<double>& values, const char* format = "%.0f") {
  if (values.empty()) return "-";
  char m[32], lo[32], hi[32];
  std::snprintf(m, sizeof m, format, median(values));
  std::snprintf(lo, sizeof lo, format, *std::min_element(values.begin(), values.end()));
  std::snprintf(hi, sizeof hi, format, *std::max_element(values.begin(), values.end()));
  return std::string(m) + " (" + lo + "-" + hi + ")";
}

struct Run {
  std::vector<double> huge_ms, huge_cpu_ms, huge_rss_mb, huge_end_ms, huge_end_cpu_ms, huge_end_rss_mb, small_ms,
      small_cpu_ms, near_ms, rename_ms, rename_cpu_ms, key_refs_ms;
  double start_rss_mb = 0;
  double peak_mb = 0;
  double rename_edits = 0;
  double key_locations = 0;
  std::string error;
};

json::object at(const std::string& uri, std::size_t line, std::size_t character) {
  return json::object{{"textDocument", json::object{{"uri", uri}}},
                      {"position", json::object{{"line", line}, {"character", character}}}};
}

Run run_once(const std::string& executable, const Mod& mod, std::size_t requests) {
  Run run;
  const fs::path cache = mod.root.parent_path() / "cache";
  fs::remove_all(cache);
  fs::create_directories(cache);
  ServerOptions options;
  options.executable = executable;
  options.unset_env = {"QELVOK_LOG", "QELVOK_PROFILE", "QELVOK_NAV_SNAPSHOT_HOLD_FILE"};
  ServerProcess server(options);
  json::object init{{"rulesCache", (fs::path(QELVOK_SOURCE_DIR) / "bench" / "rules" / "keys").string()},
                    {"language", "hoi4"},
                    {"cacheDir", cache.string()}};
  if (!qelvok::bench::initialize_and_wait_for_scan(server, "file://" + mod.root.string(), std::move(init), kTimeout)) {
    run.error = "the scan did not complete; stderr: " + server.stderr_text().substr(0, 2000);
    return run;
  }
  run.start_rss_mb = status_bytes(server.pid(), "VmRSS") / 1e6;
  // One request, timed from its frame to its answer, with the server's CPU time over it.
  const auto ask = [&](std::string_view method, json::object params, double& cpu_ms) -> std::optional<Message> {
    const double before = qelvok::bench::cpu_seconds(server.pid());
    const auto id = server.request(method, std::move(params));
    auto answer = server.wait_response(id, kTimeout);
    cpu_ms = (qelvok::bench::cpu_seconds(server.pid()) - before) * 1000;
    return answer;
  };
  const auto timed = [&](std::string_view method, const json::object& params, std::vector<double>& ms,
                         std::vector<double>* cpu, const std::function<void(const Message&)>& after) {
    for (std::size_t i = 0; i < requests; ++i) {
      double cpu_ms = 0;
      const auto sent = Clock::now();
      const auto answer = ask(method, params, cpu_ms);
      if (!answer) {
        run.error = std::string(method) + " was not answered";
        return false;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(answer->received_at - sent).count());
      if (cpu) cpu->push_back(cpu_ms);
      if (after) after(*answer);
    }
    return true;
  };
  // The first request after a scan costs more, whatever the file: one in another small file comes
  // first, so that the first request in the large file is measured as a first request there.
  json::object refs = at(mod.uri("events/gen_5.txt"), 2, 10);
  refs["context"] = json::object{{"includeDeclaration", true}};
  std::vector<double> warm_up;
  if (!timed("textDocument/references", refs, warm_up, nullptr, nullptr)) return run;
  refs = at(mod.uri("events/huge_events.txt"), mod.huge_last_id_line, 10);
  refs["context"] = json::object{{"includeDeclaration", true}};
  if (!timed("textDocument/references", refs, run.huge_end_ms, &run.huge_end_cpu_ms,
             [&](const Message&) { run.huge_end_rss_mb.push_back(status_bytes(server.pid(), "VmRSS") / 1e6); })) {
    return run;
  }
  refs = at(mod.uri("events/huge_events.txt"), 2, 10);
  refs["context"] = json::object{{"includeDeclaration", true}};
  if (!timed("textDocument/references", refs, run.huge_ms, &run.huge_cpu_ms,
             [&](const Message&) { run.huge_rss_mb.push_back(status_bytes(server.pid(), "VmRSS") / 1e6); })) {
    return run;
  }
  refs = at(mod.uri("events/gen_3.txt"), 2, 10);
  refs["context"] = json::object{{"includeDeclaration", true}};
  if (!timed("textDocument/references", refs, run.small_ms, &run.small_cpu_ms, nullptr)) return run;
  refs = at(mod.uri("events/near_events.txt"), 2, 10);
  refs["context"] = json::object{{"includeDeclaration", true}};
  if (!timed("textDocument/references", refs, run.near_ms, nullptr, nullptr)) return run;

  // The use: `title = gen7.3.t` of the third event of the open file.
  const std::string open_uri = mod.uri("events/gen_7.txt");
  server.notify("textDocument/didOpen",
                json::object{{"textDocument", json::object{{"uri", open_uri},
                                                           {"languageId", "paradox"},
                                                           {"version", 1},
                                                           {"text", mod.open_text}}}});
  const auto use = mod.open_text.find("title = gen7.3.t");
  const auto line = static_cast<std::size_t>(std::count(mod.open_text.begin(), mod.open_text.begin() + use, '\n'));
  json::object rename = at(open_uri, line, 14);
  rename["newName"] = "gen7.3.title";
  if (!timed("textDocument/rename", rename, run.rename_ms, &run.rename_cpu_ms, [&](const Message& m) {
        double edits = 0;
        if (m.result() && m.result()->is_object() && m.result()->as_object().contains("changes")) {
          for (const auto& [uri, list] : m.result()->at("changes").as_object()) {
            edits += static_cast<double>(list.as_array().size());
          }
        }
        run.rename_edits = edits;
      })) {
    return run;
  }
  json::object key_refs = at(open_uri, line, 14);
  key_refs["context"] = json::object{{"includeDeclaration", true}};
  if (!timed("textDocument/references", key_refs, run.key_refs_ms, nullptr, [&](const Message& m) {
        const bool listed = m.result() && m.result()->is_array();
        run.key_locations = listed ? static_cast<double>(m.result()->as_array().size()) : 0;
      })) {
    return run;
  }
  run.peak_mb = status_bytes(server.pid(), "VmHWM") / 1e6;
  const auto bye = server.request("shutdown");
  server.wait_response(bye, kTimeout);
  server.notify_without_params("exit");
  server.wait_exit(kTimeout);
  return run;
}

void BM_ClosedFilesAndKeyRequests(benchmark::State& state) {
  const std::size_t rounds = env_number("QELVOK_BENCH_KEYS_ROUNDS", 3);
  const std::size_t requests = env_number("QELVOK_BENCH_KEYS_REQUESTS", 5);
  const std::vector<std::string> binaries = servers();
  const fs::path scratch =
      fs::canonical(fs::temp_directory_path()) / ("qelvok-bench-keys-" + std::to_string(::getpid()));
  for (auto _ : state) {
    for (const std::size_t files : file_counts()) {
      fs::remove_all(scratch);
      const Mod mod = write_mod(scratch / "mod", files);
      std::vector<std::vector<Run>> runs(binaries.size());
      for (std::size_t round = 0; round < rounds; ++round) {
        for (std::size_t s = 0; s < binaries.size(); ++s) {
          Run run = run_once(binaries[s], mod, requests);
          if (!run.error.empty()) {
            state.SkipWithError((binaries[s] + ": " + run.error).c_str());
            fs::remove_all(scratch);
            return;
          }
          std::string under;
          for (const double ms : run.near_ms) {
            under += ' ';
            under += std::to_string(static_cast<int>(ms + 0.5));
          }
          std::fprintf(stderr, "%zu files, round %zu, server %zu: past cap %.0f ms, rename %.0f ms; under cap:%s ms\n",
                       files, round + 1, s, median(run.huge_ms), median(run.rename_ms), under.c_str());
          runs[s].push_back(std::move(run));
        }
      }
      std::printf("\n%zu event files + a %.0f MB and a %.1f MB closed event file: %zu files, %.0f MB; %zu rounds, "
                  "%zu requests of each kind a run\n",
                  files, static_cast<double>(kHugeBytes) / 1e6, static_cast<double>(kNearBytes) / 1e6, mod.files,
                  static_cast<double>(mod.bytes) / 1e6, rounds, requests);
      for (std::size_t s = 0; s < binaries.size(); ++s) {
        Run all, first;
        std::vector<double> start_rss, peak;
        for (const Run& run : runs[s]) {
          // The first request of a kind in a run apart from the later ones.
          for (auto [to_first, to, from] : {std::tuple{&first.huge_ms, &all.huge_ms, &run.huge_ms},
                                            std::tuple{&first.huge_cpu_ms, &all.huge_cpu_ms, &run.huge_cpu_ms},
                                            std::tuple{&first.huge_end_ms, &all.huge_end_ms, &run.huge_end_ms},
                                            std::tuple{&first.huge_end_cpu_ms, &all.huge_end_cpu_ms, &run.huge_end_cpu_ms},
                                            std::tuple{&first.small_ms, &all.small_ms, &run.small_ms},
                                            std::tuple{&first.small_cpu_ms, &all.small_cpu_ms, &run.small_cpu_ms}}) {
            if (from->empty()) continue;
            to_first->push_back(from->front());
            to->insert(to->end(), from->begin() + 1, from->end());
          }
          for (auto [to, from] : {std::pair{&all.huge_rss_mb, &run.huge_rss_mb},
                                  std::pair{&all.huge_end_rss_mb, &run.huge_end_rss_mb},
                                  std::pair{&all.near_ms, &run.near_ms},
                                  std::pair{&all.rename_ms, &run.rename_ms},
                                  std::pair{&all.rename_cpu_ms, &run.rename_cpu_ms},
                                  std::pair{&all.key_refs_ms, &run.key_refs_ms}}) {
            to->insert(to->end(), from->begin(), from->end());
          }
          start_rss.push_back(run.start_rss_mb);
          peak.push_back(run.peak_mb);
          all.rename_edits = run.rename_edits;
          all.key_locations = run.key_locations;
        }
        std::printf("server %zu: %s\n", s, binaries[s].c_str());
        std::printf("  references past the cap at its last event (asked first): first %s ms, CPU %s ms; later %s ms, "
                    "CPU %s ms; RSS after scan %s MB, after each %s MB\n",
                    figure(first.huge_end_ms, "%.1f").c_str(), figure(first.huge_end_cpu_ms, "%.1f").c_str(),
                    figure(all.huge_end_ms, "%.1f").c_str(), figure(all.huge_end_cpu_ms, "%.1f").c_str(),
                    figure(start_rss).c_str(), figure(all.huge_end_rss_mb).c_str());
        std::printf("  references past the cap at its first event: first %s ms, CPU %s ms; later %s ms, CPU %s ms; "
                    "RSS after each %s MB, peak %s MB\n",
                    figure(first.huge_ms, "%.1f").c_str(), figure(first.huge_cpu_ms, "%.1f").c_str(),
                    figure(all.huge_ms, "%.1f").c_str(), figure(all.huge_cpu_ms, "%.1f").c_str(),
                    figure(all.huge_rss_mb).c_str(), figure(peak).c_str());
        std::printf("  references in a small closed file: first %s ms, CPU %s ms; later %s ms, CPU %s ms\n",
                    figure(first.small_ms, "%.1f").c_str(), figure(first.small_cpu_ms, "%.1f").c_str(),
                    figure(all.small_ms, "%.1f").c_str(), figure(all.small_cpu_ms, "%.1f").c_str());
        std::printf("  references under the cap: %s ms\n", figure(all.near_ms, "%.1f").c_str());
        std::printf("  key rename from its use: %s ms, CPU %s ms (%.0f edits)\n", figure(all.rename_ms).c_str(),
                    figure(all.rename_cpu_ms).c_str(), all.rename_edits);
        std::printf("  references at the key: %s ms (%.0f locations)\n", figure(all.key_refs_ms).c_str(),
                    all.key_locations);
        if (s == 0) {
          const std::string suffix = "_" + std::to_string(files);
          state.counters["past_cap_ms" + suffix] = median(all.huge_ms);
          state.counters["past_cap_end_ms" + suffix] = median(all.huge_end_ms);
          state.counters["small_closed_ms" + suffix] = median(all.small_ms);
          state.counters["under_cap_ms" + suffix] = median(all.near_ms);
          state.counters["key_rename_ms" + suffix] = median(all.rename_ms);
          state.counters["key_references_ms" + suffix] = median(all.key_refs_ms);
        }
      }
      std::fflush(stdout);
    }
  }
  fs::remove_all(scratch);
}
BENCHMARK(BM_ClosedFilesAndKeyRequests)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
