// Requests that look for the values calls pass to parameters among an entity's places, through
// built qelvok-server binaries taking turns, driven over JSON-RPC like an editor. The mod is the generated one of
// bench/generated_mod.hpp (rules of bench/rules/partial, its 2.8 MB events file included) with
// scripted effects that pass parameters written in:
// - common/scripted_effects/bench_pp_open.txt (about 100 KB, about 1,750 blocks), opened in the
//   editor: 50 helpers whose bodies use their parameters as a key where effects go (`$effect$ =
//   yes`), as a key where triggers go (`limit = { $trigger$ = yes }`) and as a typed value (`name =
//   $modifier$`); 25 wrappers that pass the three on to a helper; and effects that call helpers and
//   wrappers, passing scripted effects, scripted triggers and event modifiers of the generated mod
//   (none of the open file's effects, so that every server compared gives the same answers);
// - one more event in every event file of the mod: twelve calls of `bench_pp_set_key` (a scripted
//   effect of its own file), and in one file in five a helper's and a wrapper's call passing
//   effects, triggers and modifiers as the open file does;
// - events/bench_pp_user.txt, a file that calls bench_pp_set_key, opened in the editor with the big
//   events file.
// Each run starts one server on the mod, waits for its scan, opens the three files, then takes the
// server's CPU time (user + system) of:
// - lens: resolving the first 100 code lenses of the open file, one after the other;
// - refs: references (declarations included) at 40 definitions of the open file;
// - highlight: 150 document highlights at the open file's calls of helpers and wrappers;
// - set_key highlight: 20 document highlights at the calls of bench_pp_set_key in the open user
//   file (12 places there, against 12 in every event file of the mod);
// - many: references (declarations included) of bench_pp_set_key from a call in the open user file
//   (one request; also its wall time).
// Each is asked once to warm up, then `QELVOK_BENCH_PARAM_REPEATS` times (default 3); the figures
// are medians over every repeat of every run, with the range.
//
// QELVOK_BENCH_PARAM_SIZES: script files of the generated mod, sizes separated by ':' (default
//   "2500:9800"). QELVOK_BENCH_PARAM_SERVERS: server binaries separated by ':' (default the one
//   built here); each round runs each of them once, in turn, so that builds compared take turns on
//   the machine. QELVOK_BENCH_PARAM_ROUNDS: rounds (default 2). Pin the benchmark with taskset to
//   give every server the same cores.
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
#include <string>
#include <string_view>
#include <utility>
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
constexpr std::size_t kHelpers = 50;
constexpr std::size_t kWrappers = 25;
constexpr std::size_t kOpenBytes = 100'000;
constexpr std::size_t kLenses = 100;
constexpr std::size_t kReferences = 40;
constexpr std::size_t kHighlights = 150;
constexpr std::size_t kSetKeyCalls = 12;
constexpr std::size_t kSetKeyHighlights = 20;

std::size_t env_number(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atol(value) > 0 ? static_cast<std::size_t>(std::atol(value)) : fallback;
}

std::vector<std::string> env_list(const char* name) {
  std::vector<std::string> out;
  const char* list = std::getenv(name);
  if (list == nullptr) return out;
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (colon != 0) out.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void append_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A fixed pseudo-random sequence, so that every run writes the same mod.
struct Sequence {
  std::uint64_t state = 0x9a7a;
  std::size_t next(std::size_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((state >> 33) % bound);
  }
};

// The mod with its parameter-passing effects, and where the requests are asked.
struct ParameterMod {
  qelvok::bench::GeneratedMod generated;
  fs::path open_file;   // the effects file the editor shows
  fs::path user_file;   // a file that calls bench_pp_set_key
  fs::path set_key_file;
  std::size_t callers = 0;
  std::vector<std::size_t> definition_lines;                   // of the callers
  std::vector<std::pair<std::size_t, std::size_t>> calls;      // of helpers and wrappers: line, character
};

// A call of a helper or wrapper passing the effect, a scripted trigger and an event modifier of the
// generated mod (which has as many trigger files as effect files, and half as many modifier files).
std::string helper_call(Sequence& s, std::string_view callee, std::string_view effect, std::size_t effect_files) {
  const std::size_t trigger_files = std::max<std::size_t>(1, effect_files);
  return std::string(callee) + " = { effect = " + std::string(effect) + " trigger = bench_st_" +
         std::to_string(s.next(trigger_files)) + "_" + std::to_string(s.next(25)) + " modifier = bench_mod_" +
         std::to_string(s.next(std::max<std::size_t>(1, effect_files / 2))) + "_" + std::to_string(s.next(30)) + " }";
}

ParameterMod write_mod(const fs::path& root, std::size_t files) {
  ParameterMod mod;
  mod.generated = qelvok::bench::write_generated_mod(root, files, kBigBytes);
  const std::size_t effect_files = std::max<std::size_t>(1, files / 20);  // as the generated mod counts them
  Sequence s;
  // The open file: helpers, wrappers, then callers up to its size.
  std::string text;
  std::size_t line = 0;
  const auto add = [&](const std::string& piece) {
    text += piece;
    line += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
  };
  for (std::size_t h = 0; h < kHelpers; ++h) {
    add("bench_pp_helper_" + std::to_string(h) +
        " = {\n\tif = {\n\t\tlimit = { $trigger$ = yes }\n\t\t$effect$ = yes\n\t}\n"
        "\tadd_country_modifier = { name = $modifier$ duration = 30 }\n}\n\n");
  }
  for (std::size_t w = 0; w < kWrappers; ++w) {
    add("bench_pp_wrap_" + std::to_string(w) + " = {\n\tcapital_scope = {\n\t\tbench_pp_helper_" +
        std::to_string(s.next(kHelpers)) +
        " = { effect = $effect$ trigger = $trigger$ modifier = $modifier$ }\n\t}\n}\n\n");
  }
  // The callers pass scripted effects of the generated mod's own files: the values passed name
  // none of the open file's effects, so that every server compared gives the same answers.
  const auto passed_effect = [&] {
    return "bench_se_" + std::to_string(s.next(effect_files)) + "_" + std::to_string(s.next(25));
  };
  for (std::size_t k = 0; text.size() < kOpenBytes; ++k) {
    mod.definition_lines.push_back(line);
    add("bench_pp_e_" + std::to_string(k) + " = {\n\tadd_treasury = 10\n\t");
    mod.calls.emplace_back(line, 3);
    add(helper_call(s, "bench_pp_helper_" + std::to_string(s.next(kHelpers)), passed_effect(), effect_files) +
        "\n\tevery_country = {\n\t\t");
    mod.calls.emplace_back(line, 4);
    add(helper_call(s, "bench_pp_wrap_" + std::to_string(s.next(kWrappers)), passed_effect(), effect_files) +
        "\n\t\tif = {\n\t\t\tlimit = { bench_st_0_" + std::to_string(s.next(25)) +
        " = yes }\n\t\t\tadd_treasury = 5\n\t\t}\n\t}\n}\n\n");
    ++mod.callers;
  }
  mod.open_file = root / "common" / "scripted_effects" / "bench_pp_open.txt";
  write_file(mod.open_file, text);
  mod.set_key_file = root / "common" / "scripted_effects" / "bench_pp_set_key.txt";
  write_file(mod.set_key_file, "bench_pp_set_key = {\n\tadd_treasury = 1\n}\n");
  mod.user_file = root / "events" / "bench_pp_user.txt";
  std::string user = "namespace = bench_pp_user\n\ncountry_event = {\n\tid = bench_pp_user.1\n\timmediate = {\n";
  for (std::size_t i = 0; i < kSetKeyCalls; ++i) user += "\t\tbench_pp_set_key = yes\n";
  user += "\t}\n}\n";
  write_file(mod.user_file, user);
  // One more event in every event file of the mod (in name order).
  std::vector<fs::path> events;
  for (const auto& entry : fs::directory_iterator(root / "events"))
    if (entry.path().filename().string().starts_with("bench_ev_")) events.push_back(entry.path());
  std::sort(events.begin(), events.end());
  for (std::size_t f = 0; f < events.size(); ++f) {
    std::string event = "country_event = {\n\tid = " + events[f].stem().string() + ".99\n\timmediate = {\n";
    for (std::size_t i = 0; i < kSetKeyCalls; ++i) event += "\t\tbench_pp_set_key = yes\n";
    if (f % 5 == 0) {
      event += "\t\t" + helper_call(s, "bench_pp_helper_" + std::to_string(s.next(kHelpers)), passed_effect(),
                                    effect_files) + "\n";
      event += "\t\towner = {\n\t\t\t" +
               helper_call(s, "bench_pp_wrap_" + std::to_string(s.next(kWrappers)), passed_effect(), effect_files) +
               "\n\t\t}\n";
    }
    event += "\t}\n}\n";
    append_file(events[f], event);
  }
  return mod;
}

std::string uri_of(const fs::path& path) { return "file://" + path.string(); }

json::object position_params(const std::string& uri, std::size_t line, std::size_t character) {
  return json::object{{"textDocument", json::object{{"uri", uri}}},
                      {"position", json::object{{"line", line}, {"character", character}}}};
}

bool open_and_wait(ServerProcess& server, const fs::path& path) {
  const std::string uri = uri_of(path);
  server.notify("textDocument/didOpen",
                json::object{{"textDocument", json::object{{"uri", uri},
                                                           {"languageId", "paradox"},
                                                           {"version", 1},
                                                           {"text", read_file(path)}}}});
  return server
      .wait_for(
          [&](const Message& m) {
            return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == uri;
          },
          kTimeout)
      .has_value();
}

std::optional<json::value> ask(ServerProcess& server, std::string_view method, json::object params) {
  const auto answer = server.wait_response(server.request(method, std::move(params)), kTimeout);
  if (!answer || answer->result() == nullptr) return std::nullopt;
  return *answer->result();
}

struct Samples {
  std::vector<double> lens_cpu, refs_cpu, highlight_cpu, set_key_cpu, many_cpu, many_ms;
  // Answer sizes, for comparing builds.
  std::size_t lens_uses = 0, refs = 0, highlights = 0, set_key_highlights = 0, many = 0;
  std::string error;
};

// The server's CPU milliseconds over `work`.
template <class Work>
double cpu_ms_of(ServerProcess& server, Work&& work) {
  const double before = qelvok::bench::cpu_seconds(server.pid());
  work();
  return (qelvok::bench::cpu_seconds(server.pid()) - before) * 1000;
}

void run_once(const std::string& executable, const ParameterMod& mod, const fs::path& cache, std::size_t repeats,
              Samples& out) {
  fs::remove_all(cache);
  fs::create_directories(cache);
  ServerOptions options;
  options.executable = executable;
  options.unset_env = {"QELVOK_LOG", "QELVOK_PROFILE", "QELVOK_SCAN_HOLD_FILE", "QELVOK_REQUEST_PANIC_ONCE",
                       "QELVOK_VALIDATE_PANIC_ONCE", "QELVOK_REINDEX_PANIC_ONCE"};
  ServerProcess server(options);
  json::object init{{"rulesCache", (fs::path(QELVOK_SOURCE_DIR) / "bench" / "rules" / "partial").string()},
                    {"language", "eu4"},
                    {"cacheDir", cache.string()}};
  if (!qelvok::bench::initialize_and_wait_for_scan(server, uri_of(mod.generated.root), std::move(init), kTimeout)) {
    out.error = "the scan did not complete";
    return;
  }
  for (const fs::path& path : {mod.open_file, mod.generated.big_file, mod.user_file}) {
    if (!open_and_wait(server, path)) {
      out.error = "a document was not published: " + path.string();
      return;
    }
  }
  const std::string open = uri_of(mod.open_file);
  const auto lenses = ask(server, "textDocument/codeLens", json::object{{"textDocument", json::object{{"uri", open}}}});
  if (!lenses || !lenses->is_array() || lenses->as_array().size() < kLenses) {
    out.error = "the open file has too few lenses";
    return;
  }
  for (std::size_t repeat = 0; repeat <= repeats; ++repeat) {
    std::size_t lens_uses = 0, refs = 0, highlights = 0, set_key_highlights = 0, many = 0;
    const double lens_cpu = cpu_ms_of(server, [&] {
      for (std::size_t i = 0; i < kLenses; ++i) {
        const auto resolved = ask(server, "codeLens/resolve", lenses->as_array()[i].as_object());
        if (!resolved || !resolved->is_object()) continue;
        const auto* command = resolved->as_object().if_contains("command");
        if (command != nullptr && command->is_object())
          lens_uses += command->as_object().at("arguments").as_array().at(2).as_array().size();
      }
    });
    const double refs_cpu = cpu_ms_of(server, [&] {
      for (std::size_t i = 0; i < kReferences && i < mod.definition_lines.size(); ++i) {
        auto params = position_params(open, mod.definition_lines[i * mod.definition_lines.size() / kReferences], 2);
        params["context"] = json::object{{"includeDeclaration", true}};
        const auto answer = ask(server, "textDocument/references", std::move(params));
        if (answer && answer->is_array()) refs += answer->as_array().size();
      }
    });
    const double highlight_cpu = cpu_ms_of(server, [&] {
      for (std::size_t i = 0; i < kHighlights && i < mod.calls.size(); ++i) {
        const auto& [line, character] = mod.calls[i * mod.calls.size() / kHighlights];
        const auto answer = ask(server, "textDocument/documentHighlight", position_params(open, line, character));
        if (answer && answer->is_array()) highlights += answer->as_array().size();
      }
    });
    // The user file's calls of bench_pp_set_key stand on lines 5 to 16 after two tabs.
    const double set_key_cpu = cpu_ms_of(server, [&] {
      for (std::size_t i = 0; i < kSetKeyHighlights; ++i) {
        const auto answer = ask(server, "textDocument/documentHighlight",
                                position_params(uri_of(mod.user_file), 5 + i % kSetKeyCalls, 4));
        if (answer && answer->is_array()) set_key_highlights += answer->as_array().size();
      }
    });
    // From a call in the open user file (its first call stands on line 5 after two tabs).
    auto params = position_params(uri_of(mod.user_file), 5, 4);
    params["context"] = json::object{{"includeDeclaration", true}};
    const auto sent = Clock::now();
    const double many_cpu = cpu_ms_of(server, [&] {
      const auto answer = ask(server, "textDocument/references", params);
      if (answer && answer->is_array()) many = answer->as_array().size();
    });
    const double many_ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    out.lens_uses = lens_uses;
    out.refs = refs;
    out.highlights = highlights;
    out.set_key_highlights = set_key_highlights;
    out.many = many;
    if (repeat == 0) continue;
    out.lens_cpu.push_back(lens_cpu);
    out.refs_cpu.push_back(refs_cpu);
    out.highlight_cpu.push_back(highlight_cpu);
    out.set_key_cpu.push_back(set_key_cpu);
    out.many_cpu.push_back(many_cpu);
    out.many_ms.push_back(many_ms);
  }
  const auto bye = server.request("shutdown");
  server.wait_response(bye, kTimeout);
  server.notify_without_params("exit");
  server.wait_exit(kTimeout);
}

std::string figure(std::vector<double> values) {
  if (values.empty()) return "-";
  std::sort(values.begin(), values.end());
  char out[64];
  std::snprintf(out, sizeof out, "%.0f (%.0f-%.0f)", values[values.size() / 2], values.front(), values.back());
  return out;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_ParameterPlaces(benchmark::State& state) {
  std::vector<std::size_t> sizes;
  for (const std::string& size : env_list("QELVOK_BENCH_PARAM_SIZES")) sizes.push_back(std::stoul(size));
  if (sizes.empty()) sizes = {2500, 9800};
  std::vector<std::string> binaries = env_list("QELVOK_BENCH_PARAM_SERVERS");
  if (binaries.empty()) binaries = {qelvok::testsupport::server_executable()};
  const std::size_t rounds = env_number("QELVOK_BENCH_PARAM_ROUNDS", 2);
  const std::size_t repeats = env_number("QELVOK_BENCH_PARAM_REPEATS", 3);
  const fs::path scratch =
      fs::canonical(fs::temp_directory_path()) / ("qelvok-bench-param-" + std::to_string(::getpid()));
  for (auto _ : state) {
    for (const std::size_t files : sizes) {
      const ParameterMod mod = write_mod(scratch / "mod", files);
      std::fprintf(stderr, "generated mod: %zu files + 3, open effects file %.0f KB with %zu callers\n",
                   mod.generated.files, static_cast<double>(fs::file_size(mod.open_file)) / 1e3, mod.callers);
      std::vector<Samples> samples(binaries.size());
      for (std::size_t round = 0; round < rounds; ++round) {
        for (std::size_t s = 0; s < binaries.size(); ++s) {
          run_once(binaries[s], mod, scratch / "cache", repeats, samples[s]);
          if (!samples[s].error.empty()) {
            state.SkipWithError((binaries[s] + ": " + samples[s].error).c_str());
            fs::remove_all(scratch);
            return;
          }
          std::fprintf(stderr, "size %zu round %zu server %zu done\n", files, round + 1, s);
        }
      }
      std::printf("%zu files; server CPU ms, median (range) over %zu rounds x %zu repeats\n", files, rounds, repeats);
      std::printf("%-4s %-18s %-18s %-20s %-20s %-18s %-18s %-30s server\n", "", "100 lenses", "40 references",
                  "150 highlights", "20 set_key hl", "many refs CPU", "many refs wall",
                  "answers (lens/refs/hl/set/many)");
      for (std::size_t s = 0; s < binaries.size(); ++s) {
        const Samples& m = samples[s];
        char answers[96];
        std::snprintf(answers, sizeof answers, "%zu/%zu/%zu/%zu/%zu", m.lens_uses, m.refs, m.highlights,
                      m.set_key_highlights, m.many);
        std::printf("s%-3zu %-18s %-18s %-20s %-20s %-18s %-18s %-30s %s\n", s, figure(m.lens_cpu).c_str(),
                    figure(m.refs_cpu).c_str(), figure(m.highlight_cpu).c_str(), figure(m.set_key_cpu).c_str(),
                    figure(m.many_cpu).c_str(), figure(m.many_ms).c_str(), answers, binaries[s].c_str());
        const std::string prefix = std::to_string(files) + "_s" + std::to_string(s) + "_";
        state.counters[prefix + "lens_cpu_ms"] = median(m.lens_cpu);
        state.counters[prefix + "refs_cpu_ms"] = median(m.refs_cpu);
        state.counters[prefix + "highlight_cpu_ms"] = median(m.highlight_cpu);
        state.counters[prefix + "set_key_highlight_cpu_ms"] = median(m.set_key_cpu);
        state.counters[prefix + "many_cpu_ms"] = median(m.many_cpu);
      }
      std::fflush(stdout);
    }
  }
  fs::remove_all(scratch);
}

BENCHMARK(BM_ParameterPlaces)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
