// The scan of small generated mods whose rules put many name templates on one key, through built
// qelvok-server binaries side by side. Each form of rules gives types `t1..tN`, an effect alias of
// a template of each type, and an event type whose `immediate` takes effects; the mod holds an
// instance `foo` of `t1` and one event whose `immediate` holds 20 lines `foo = { … }`:
//   catch-all  `alias[effect:<tN>] = { fN = <tN> }` beside a scripted effect's catch-all parameter
//              (`scalar = scalar`); lines `foo = { f1 = x1 … fN = xN }`
//   blocks     `alias[effect:<tN>] = { bar = { fN = scalar } }`; lines `foo = { bar = { f1 = x1 … } }`
//   field      `alias[effect:<tN>] = { kf_N = int  alias_name[effect] = alias_match_left[effect] }`;
//              lines `foo = { kf_1 = 1 bar = 1 }`
// A run starts a server with the rules (game "custom") and the mod as its workspace folder, sends
// "initialized" and times the scan to "Workspace validation complete", wall clock and the
// server's CPU time, on a fresh cache directory. The servers take turns run by run.
//
// Environment:
//   QELVOK_BENCH_FORMS_SERVERS  name=path pairs joined by commas (default: this build's server)
//   QELVOK_BENCH_FORMS_COUNTS   template counts joined by commas (default 4,8,12,16)
//   QELVOK_BENCH_FORMS_ROUNDS   runs of each server per form and count (default 3)
//   QELVOK_BENCH_FORMS_TIMEOUT  seconds a scan may take (default 60); a server that takes longer
//                               is not run at larger counts of that form
// Pin it to fixed cores to compare builds: `taskset -c 4-7 bench_readings_forms`.
#include <boost/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

enum class Form { CatchAll, Blocks, Field };
constexpr Form kForms[] = {Form::CatchAll, Form::Blocks, Form::Field};

const char* form_name(Form form) {
  switch (form) {
    case Form::CatchAll: return "catch-all";
    case Form::Blocks: return "blocks";
    case Form::Field: return "field";
  }
  return "?";
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string rules_text(Form form, int count) {
  std::string text = "types = {\n    type[event] = {\n        path = \"events\"\n        name_field = id\n    }\n";
  for (int n = 1; n <= count; ++n)
    text += "    type[t" + std::to_string(n) + "] = {\n        path = \"common/t" + std::to_string(n) + "\"\n    }\n";
  if (form == Form::CatchAll) text += "    type[scripted_effect] = {\n        path = \"common/scripted_effects\"\n    }\n";
  text += "}\nevent = {\n    ## cardinality = 0..1\n    id = scalar\n    ## cardinality = 0..1\n"
          "    immediate = {\n        alias_name[effect] = alias_match_left[effect]\n    }\n}\n";
  for (int n = 1; n <= count; ++n) {
    const std::string t = "t" + std::to_string(n);
    const std::string f = std::to_string(n);
    switch (form) {
      case Form::CatchAll: text += "alias[effect:<" + t + ">] = {\n    f" + f + " = <" + t + ">\n}\n"; break;
      case Form::Blocks: text += "alias[effect:<" + t + ">] = {\n    bar = { f" + f + " = scalar }\n}\n"; break;
      case Form::Field:
        text += "alias[effect:<" + t + ">] = {\n    kf_" + f + " = int\n    alias_name[effect] = alias_match_left[effect]\n}\n";
        break;
    }
  }
  if (form == Form::CatchAll)
    text += "alias[effect:<scripted_effect>] = {\n    ## cardinality = 0..inf\n    scalar = scalar\n}\n";
  return text;
}

std::string event_text(Form form, int count) {
  std::string block;
  for (int n = 1; n <= count; ++n) block += " f" + std::to_string(n) + " = x" + std::to_string(n);
  if (form == Form::Blocks) block = " bar = {" + block + " }";
  if (form == Form::Field) block = " kf_1 = 1 bar = 1";
  std::string text = "country_event = {\n    id = ns.1\n    immediate = {\n";
  for (int line = 0; line < 20; ++line) text += "        foo = {" + block + " }\n";
  return text + "    }\n}\n";
}

// The rules and the mod of one form at one count, written under `root`.
struct Generated {
  fs::path rules;
  fs::path mod;
};

Generated generate(const fs::path& root, Form form, int count) {
  const fs::path dir = root / (std::string(form_name(form)) + "_" + std::to_string(count));
  Generated out{dir / "rules", dir / "mod"};
  write(out.rules / "00_rules.qzt", rules_text(form, count));
  write(out.mod / "common" / "t1" / "things.txt", "foo = {\n}\n");
  write(out.mod / "events" / "a.txt", event_text(form, count));
  return out;
}

struct Run {
  bool done = false;
  double wall_s = 0;
  double cpu_s = 0;
};

Run run_scan(const std::string& server_path, const Generated& generated, const fs::path& cache,
             std::chrono::milliseconds timeout) {
  Run run;
  ServerOptions options;
  options.executable = server_path;
  options.unset_env = {"QELVOK_LOG", "QELVOK_PROFILE", "QELVOK_SCAN_HOLD_FILE"};
  ServerProcess server(options);
  json::object init{{"rulesCache", generated.rules.string()}, {"language", "custom"}, {"cacheDir", cache.string()}};
  if (!server.initialize_with_params(
          json::object{{"processId", nullptr},
                       {"rootUri", nullptr},
                       {"workspaceFolders",
                        json::array{json::object{{"uri", "file://" + generated.mod.string()}, {"name", "mod"}}}},
                       {"initializationOptions", std::move(init)},
                       {"capabilities", json::object{{"workspace", json::object{{"workspaceFolders", true}}}}}},
          /*send_initialized=*/false, timeout))
    return run;
  const double cpu_before = qelvok::bench::cpu_seconds(server.pid());
  const auto start = Clock::now();
  server.notify("initialized", json::object{});
  const auto deadline = start + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return run;
    auto m = server.wait_for([](const Message& message) { return !message.is_response(); }, left);
    if (!m) return run;
    if (m->method() == "window/logMessage" &&
        std::string_view(m->params()->at("message").as_string()).starts_with("Workspace validation complete")) {
      run.wall_s = std::chrono::duration<double>(m->received_at - start).count();
      run.cpu_s = qelvok::bench::cpu_seconds(server.pid()) - cpu_before;
      run.done = true;
      return run;
    }
  }
}

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main() {
  std::vector<std::pair<std::string, std::string>> servers;
  if (const char* listed = std::getenv("QELVOK_BENCH_FORMS_SERVERS")) {
    for (const std::string& item : split(listed)) {
      const std::size_t eq = item.find('=');
      if (eq == std::string::npos) {
        servers.emplace_back(item, item);
      } else {
        servers.emplace_back(item.substr(0, eq), item.substr(eq + 1));
      }
    }
  } else {
    servers.emplace_back("this", qelvok::testsupport::server_executable());
  }
  std::vector<int> counts{4, 8, 12, 16};
  if (const char* listed = std::getenv("QELVOK_BENCH_FORMS_COUNTS")) {
    counts.clear();
    for (const std::string& item : split(listed)) counts.push_back(std::atoi(item.c_str()));
  }
  const int rounds = std::getenv("QELVOK_BENCH_FORMS_ROUNDS") ? std::atoi(std::getenv("QELVOK_BENCH_FORMS_ROUNDS")) : 3;
  const std::chrono::milliseconds timeout(
      1000 * (std::getenv("QELVOK_BENCH_FORMS_TIMEOUT") ? std::atoi(std::getenv("QELVOK_BENCH_FORMS_TIMEOUT")) : 60));

  const fs::path root = fs::temp_directory_path() / ("qelvok_bench_forms_" + std::to_string(::getpid()));
  fs::create_directories(root);
  std::printf("%-10s %4s", "form", "n");
  for (const auto& [name, path] : servers) std::printf("  %26s", (name + " wall/cpu s").c_str());
  std::printf("\n");
  for (const Form form : kForms) {
    std::map<std::string, bool> gave_up;
    for (const int count : counts) {
      const Generated generated = generate(root, form, count);
      std::map<std::string, std::vector<double>> wall;
      std::map<std::string, std::vector<double>> cpu;
      for (int round = 0; round < rounds; ++round) {
        for (std::size_t s = 0; s < servers.size(); ++s) {
          // The servers take turns, starting from a different one each round.
          const auto& [name, path] = servers[(s + static_cast<std::size_t>(round)) % servers.size()];
          if (gave_up[name]) continue;
          const fs::path cache = root / ("cache_" + std::to_string(round) + "_" + std::to_string(s));
          const Run run = run_scan(path, generated, cache, timeout);
          fs::remove_all(cache);
          if (!run.done) {
            gave_up[name] = true;
            continue;
          }
          wall[name].push_back(run.wall_s);
          cpu[name].push_back(run.cpu_s);
        }
      }
      std::printf("%-10s %4d", form_name(form), count);
      for (const auto& [name, path] : servers) {
        char cell[64];
        if (gave_up[name] || wall[name].empty()) {
          std::snprintf(cell, sizeof cell, "> %.0f", static_cast<double>(timeout.count()) / 1000);
        } else {
          std::snprintf(cell, sizeof cell, "%.3f / %.3f", median(wall[name]), median(cpu[name]));
        }
        std::printf("  %26s", cell);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  fs::remove_all(root);
  return 0;
}
