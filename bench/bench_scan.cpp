// Workspace scan of a real mod through the built qelvok-server, driven over JSON-RPC like an
// editor: initialize with the benchmark's rules (bench/rules/hoi4) and the mod as workspace folder,
// "initialized", then time until "Workspace validation complete".
//
// Each iteration runs two servers one after the other on the same fresh cache directory: the
// first scans cold (empty parse cache, new string table), the second warm (every file a parse-cache
// hit). While the cold scan runs, a second client thread sends hover requests on an open document
// (hover is still a stand-in answering null, but it passes the request gate like the real one)
// and records how long each took to be answered. Peak resident memory is the server's VmHWM when
// the scan has ended. The same bytes read with `cat` (the files of the "updateFileList"
// notification, page cache warm) give the baseline the scan times are compared with, beside the
// same files read in this process. The server's CPU time during each scan is reported too, since
// the machine running the benchmark may be shared, and for the cold scan also to the server's exit
// (cold_cpu_exit_s: with the parse-cache writes that end after the report).
//
// Targets on 8 threads: cold ≤ 1.5 s, warm ≤ 25 % of cold, peak memory ≤ 400 MB, hover p95 during
// the scan ≤ 150 ms. The mod is $QELVOK_BENCH_CORPUS/hoi4-lotr (QELVOK_BENCH_SCAN_MOD overrides the
// whole path; QELVOK_BENCH_SCAN_SERVER names another server binary, to compare two builds in one
// sitting). QELVOK_BENCH_SCAN_LOG=<filter> runs the servers with QELVOK_LOG=<filter> and prints
// the last cold and warm scans' logs.
//
// QELVOK_BENCH_SCAN_COPIES=N (default 1) scans N copies of the mod in one folder: the mod's files
// as they are, and in copy k >= 1 each file below a folder again as "c<k>_<name>" with the suffix
// "_c<k>" on every word that holds an underscore, except the words of the rules and the
// localisation language headers, so a copy brings names of its own while the rules still know its
// keys (5 copies of hoi4-lotr: about 7,600 files). The phases are timed from the loading bar:
// discovery (to "Validating ..."), reading and parsing, base game and the file-indexing pass,
// localisation and inline scripts, validation and publishing; the publishing phase is also given
// per published file without its pauses (one 1 ms pause every 50 files, each counted at the
// length a 1 ms sleep takes on this machine).

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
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
using qelvok::bench::cpu_seconds;

constexpr std::chrono::milliseconds kScanTimeout{600000};
constexpr std::chrono::milliseconds kHoverPause{20};
// Loading-bar percentages at which the phases after discovery start: read and parse, base game,
// file-indexing pass and localisation, inline scripts and validation, publishing.
constexpr std::int64_t kPhases[] = {40, 55, 70, 92};

fs::path mod_root() {
  if (const char* whole = std::getenv("QELVOK_BENCH_SCAN_MOD")) return fs::path(whole);
  const char* env = std::getenv("QELVOK_BENCH_CORPUS");
  const fs::path corpus = env ? fs::path(env) : fs::path(QELVOK_SOURCE_DIR) / ".." / "shared" / "corpus";
  return corpus / "hoi4-lotr";
}

fs::path rules_dir() { return fs::path(QELVOK_SOURCE_DIR) / "bench" / "rules" / "hoi4"; }

bool copy_word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool copy_word_char(char c) { return copy_word_start(c) || (c >= '0' && c <= '9') || c == '_' || c == '.'; }

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The words a copy keeps as they are: every word of the rules files and the language headers.
std::unordered_set<std::string> kept_words() {
  std::unordered_set<std::string> kept{"l_english", "l_french", "l_german", "l_spanish", "l_russian",
                                       "l_polish", "l_braz_por", "l_japanese", "l_korean", "l_simp_chinese"};
  std::error_code ec;
  for (auto it = fs::directory_iterator(rules_dir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string text = read_whole(it->path());
    std::size_t i = 0;
    while (i < text.size()) {
      if (!copy_word_start(text[i]) || (i > 0 && copy_word_char(text[i - 1]))) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < text.size() && copy_word_char(text[end])) ++end;
      kept.emplace(text, i, end - i);
      i = end;
    }
  }
  return kept;
}

// The text with "_c<k>" appended to every word (a letter, then letters, digits, '_' or '.') that
// holds an underscore and is not kept.
std::string renamed_copy(const std::string& text, int k, const std::unordered_set<std::string>& kept) {
  const std::string suffix = "_c" + std::to_string(k);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t i = 0;
  while (i < text.size()) {
    if (!copy_word_start(text[i]) || (i > 0 && copy_word_char(text[i - 1]))) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && copy_word_char(text[end])) ++end;
    const std::string word = text.substr(i, end - i);
    out.append(word);
    if (word.find('_') != std::string::npos && !kept.contains(word)) out.append(suffix);
    i = end;
  }
  return out;
}

// Writes `copies` copies of the mod below `target` (see the file comment) and returns the number
// of files written.
std::size_t write_mod_copies(const fs::path& source, const fs::path& target, int copies) {
  const auto kept = kept_words();
  std::size_t written = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(source, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const fs::path relative = fs::relative(it->path(), source);
    const std::string text = read_whole(it->path());
    fs::create_directories((target / relative).parent_path());
    std::ofstream(target / relative, std::ios::binary) << text;
    ++written;
    // Files at the mod's root (the descriptor) and in hidden folders are not copied again.
    if (!relative.has_parent_path() || relative.begin()->string().starts_with(".")) continue;
    for (int k = 1; k < copies; ++k) {
      const fs::path name = "c" + std::to_string(k) + "_" + relative.filename().string();
      std::ofstream(target / relative.parent_path() / name, std::ios::binary) << renamed_copy(text, k, kept);
      ++written;
    }
  }
  return written;
}

int copies_wanted() {
  const char* env = std::getenv("QELVOK_BENCH_SCAN_COPIES");
  return env ? std::clamp(std::atoi(env), 1, 100) : 1;
}

// How long a 1 ms sleep takes here (the median of 200), in seconds.
double one_ms_sleep_seconds() {
  std::vector<double> taken;
  for (int i = 0; i < 200; ++i) {
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    taken.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(taken.begin(), taken.end());
  return taken[taken.size() / 2];
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string message_text(const Message& m) {
  const auto* params = m.params();
  if (params == nullptr || !params->is_object()) return {};
  const auto* text = params->as_object().if_contains("message");
  return text != nullptr && text->is_string() ? std::string(text->as_string()) : std::string();
}

std::optional<Message> logged(ServerProcess& server, std::string_view prefix) {
  return server.wait_for(
      [prefix](const Message& m) {
        return m.method() == "window/logMessage" && message_text(m).starts_with(prefix);
      },
      kScanTimeout);
}

// The peak resident set of a live process, in bytes (VmHWM), or 0.
std::uint64_t peak_resident(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      std::istringstream fields(line.substr(6));
      std::uint64_t kib = 0;
      fields >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

// The state letter of a process ('Z' once it has exited and is not yet reaped), or 0.
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

std::string uri_path(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (!uri.starts_with(scheme)) return {};
  std::string out;
  for (std::size_t i = scheme.size(); i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(uri.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(uri[i]);
    }
  }
  return out;
}

struct ScanRun {
  double scan_s = 0;         // "initialized" sent -> "Workspace validation complete"
  std::vector<double> phase_s;  // "Validating ..." and each of kPhases, from "initialized" sent
  std::vector<double> phase_cpu;  // the server's CPU time at each of them
  std::uint64_t peak_rss = 0;
  double cpu_s = 0;          // the server's CPU time from "initialized" to the end of the scan
  double cpu_exit_s = 0;     // the same to the server's exit (with the work after the report)
  std::vector<double> hover_ms;
  std::size_t hovers_unanswered = 0;
  std::string validating;    // the "Validating ..." line
  std::string parse_cache;   // the "Parse cache: ..." line
  std::string indexing;      // the "Indexing pass: ..." line
  std::string complete;      // the "Workspace validation complete: ..." line
  std::vector<std::string> files;  // paths of the updateFileList notification
  bool ok = false;
  std::string error;
  std::string stderr_text;  // what the server wrote on standard error
};

// One server from start to exit: initialize, "initialized", and the scan to its end. With `hover`,
// a second thread opens one document and sends hover requests until the scan has ended.
ScanRun run_scan(const fs::path& mod, const fs::path& cache, bool hover) {
  ScanRun run;
  ServerOptions options;
  if (const char* server = std::getenv("QELVOK_BENCH_SCAN_SERVER")) options.executable = server;
  options.unset_env = {"QELVOK_LOG", "QELVOK_PROFILE", "QELVOK_SCAN_HOLD_FILE", "QELVOK_REQUEST_PANIC_ONCE",
                       "QELVOK_VALIDATE_PANIC_ONCE", "QELVOK_REINDEX_PANIC_ONCE"};
  if (const char* log = std::getenv("QELVOK_BENCH_SCAN_LOG")) options.set_env = {{"QELVOK_LOG", log}};
  ServerProcess server(options);
  const std::string folder = "file://" + mod.string();
  json::object init{{"rulesCache", rules_dir().string()},
                    {"language", "hoi4"},
                    {"cacheDir", cache.string()},
                    {"workspaceWideDiagnostics", true}};
  if (!server.initialize_with_params(
          json::object{{"processId", nullptr},
                       {"rootUri", nullptr},
                       {"workspaceFolders", json::array{json::object{{"uri", folder}, {"name", "mod"}}}},
                       {"initializationOptions", std::move(init)},
                       {"capabilities", json::object{{"workspace", json::object{{"workspaceFolders", true}}}}}},
          /*send_initialized=*/false, kScanTimeout)) {
    run.error = "no initialize answer";
    return run;
  }
  // The rules are loaded while initialize is answered; their log lines wait for "initialized".
  const double cpu_before = cpu_seconds(server.pid());
  const auto start = Clock::now();
  server.notify("initialized", json::object{});
  if (!logged(server, "Loaded rules from")) {
    run.error = "rules not loaded; stderr: " + server.stderr_text().substr(0, 2000);
    return run;
  }

  std::atomic<bool> scanning{true};
  std::thread hovering;
  if (hover) {
    // The editor opens one file as the scan starts and hovers in it.
    const fs::path file = mod / "common" / "national_focus" / "rohan.txt";
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string uri = "file://" + file.string();
    server.notify("textDocument/didOpen",
                  json::object{{"textDocument", json::object{{"uri", uri},
                                                             {"languageId", "paradox"},
                                                             {"version", 1},
                                                             {"text", std::move(text)}}}});
    hovering = std::thread([&server, &run, &scanning, uri] {
      std::int64_t line = 10;
      while (scanning.load()) {
        const auto sent = Clock::now();
        const auto id = server.request(
            "textDocument/hover",
            json::object{{"textDocument", json::object{{"uri", uri}}},
                         {"position", json::object{{"line", line}, {"character", 6}}}});
        line = (line + 37) % 2000;
        if (server.wait_response(id, std::chrono::milliseconds(30000))) {
          run.hover_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        } else {
          ++run.hovers_unanswered;
        }
        std::this_thread::sleep_for(kHoverPause);
      }
    });
  }

  // The server's notifications are taken one by one as they arrive, as an editor reads them (the
  // hover thread takes its own responses): left waiting, the scan's thousands of diagnostics
  // notifications would make every later wait scan them all while the reader waits for its lock.
  // The phases as the loading bar announces them are timed by the frames' arrival.
  std::optional<Message> validating, parse_cache, indexing, complete;
  std::size_t next_phase = 0;
  std::string last_bar_text;  // the text of the last "loadingBar" frame
  const auto mark = [&](const Message& m) {
    run.phase_s.push_back(std::chrono::duration<double>(m.received_at - start).count());
    run.phase_cpu.push_back(cpu_seconds(server.pid()) - cpu_before);
  };
  while (!complete) {
    auto m = server.wait_for([](const Message& message) { return !message.is_response(); }, kScanTimeout);
    if (!m) break;
    const std::string method = m->method();
    if (method == "window/logMessage") {
      const std::string text = message_text(*m);
      if (!validating && text.starts_with("Validating ")) {
        validating = *m;
        mark(*m);
      } else if (text.starts_with("Parse cache: ")) {
        parse_cache = *m;
      } else if (text.starts_with("Indexing pass: ")) {
        indexing = *m;
      } else if (text.starts_with("Workspace validation complete")) {
        complete = *m;
      }
    } else if (method == "loadingBar" && validating) {
      const auto& p = m->params()->as_object();
      const auto* pct = p.if_contains("percentage");
      const auto* value = p.if_contains("value");
      const std::string bar_text = value != nullptr && value->is_string() ? std::string(value->as_string()) : "";
      // A phase starts with the first frame of its own text: the read pass's sampler reaches 40 %
      // when the last file starts reading, before the pass and the apply loop end.
      const bool new_phase = bar_text != last_bar_text;
      last_bar_text = bar_text;
      while (new_phase && p.at("enable").as_bool() && pct != nullptr && pct->is_number() &&
             next_phase < std::size(kPhases) && pct->to_number<double>() >= static_cast<double>(kPhases[next_phase])) {
        mark(*m);
        ++next_phase;
      }
    }
  }
  run.scan_s = complete ? std::chrono::duration<double>(complete->received_at - start).count() : seconds_since(start);
  run.cpu_s = cpu_seconds(server.pid()) - cpu_before;
  scanning.store(false);
  if (hovering.joinable()) hovering.join();
  if (!validating || !parse_cache || !indexing || !complete) {
    run.error = "the scan did not complete; stderr: " + server.stderr_text().substr(0, 2000);
    return run;
  }
  run.peak_rss = peak_resident(server.pid());
  run.validating = message_text(*validating);
  run.parse_cache = message_text(*parse_cache);
  run.indexing = message_text(*indexing);
  run.complete = message_text(*complete);
  if (const auto list = server.wait_notification("updateFileList", kScanTimeout)) {
    for (const auto& item : list->params()->at("fileList").as_array())
      run.files.push_back(uri_path(item.as_object().at("uri").as_string()));
  }
  run.peak_rss = std::max(run.peak_rss, peak_resident(server.pid()));

  const auto bye = server.request("shutdown");
  server.wait_response(bye, kScanTimeout);
  server.notify_without_params("exit");
  // The exited server's times, read before it is reaped.
  for (int i = 0; i < 20000 && process_state(server.pid()) != 'Z'; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  run.cpu_exit_s = cpu_seconds(server.pid()) - cpu_before;
  server.wait_exit(kScanTimeout);
  run.ok = true;
  run.stderr_text = server.stderr_text();
  return run;
}

// Reads the files with `cat` (in batches through xargs) and returns the wall time.
double cat_seconds(const std::vector<std::string>& files, const fs::path& scratch, std::uint64_t& bytes) {
  const fs::path list = scratch / "files.list";
  {
    std::ofstream out(list, std::ios::binary);
    bytes = 0;
    for (const auto& f : files) {
      out << f << '\0';
      std::error_code ec;
      bytes += fs::file_size(f, ec);
    }
  }
  const std::string command = "xargs -0 cat < '" + list.string() + "' > /dev/null";
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return 0;
    best = std::min(best, seconds_since(start));
  }
  return best;
}

// Reads the same files in this process, one after the other, and returns the best wall time.
double read_seconds(const std::vector<std::string>& files) {
  std::vector<char> buffer(1 << 20);
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    for (const auto& f : files) {
      std::FILE* in = std::fopen(f.c_str(), "rb");
      if (in == nullptr) continue;
      while (std::fread(buffer.data(), 1, buffer.size(), in) == buffer.size()) {
      }
      std::fclose(in);
    }
    best = std::min(best, seconds_since(start));
  }
  return best;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// The number of files of "Workspace validation complete: {} errors across {} files", or 0.
double files_validated(const std::string& complete) {
  const auto across = complete.rfind(" across ");
  return across == std::string::npos ? 0 : std::atof(complete.c_str() + across + 8);
}

void BM_WorkspaceScan(benchmark::State& state) {
  const fs::path source = mod_root();
  if (!fs::is_directory(source)) {
    state.SkipWithError("mod not found (QELVOK_BENCH_CORPUS / QELVOK_BENCH_SCAN_MOD)");
    return;
  }
  const fs::path scratch =
      fs::temp_directory_path() / ("qelvok-bench-scan-" + std::to_string(::getpid()));
  const int copies = copies_wanted();
  const fs::path copied = fs::temp_directory_path() / ("qelvok-bench-scan-mod-" + std::to_string(::getpid()));
  if (copies > 1) {
    fs::remove_all(copied);
    const std::size_t written = write_mod_copies(source, copied / "mod", copies);
    std::fprintf(stderr, "%d copies of %s: %zu files\n", copies, source.string().c_str(), written);
  }
  const fs::path mod = copies > 1 ? copied / "mod" : source;
  std::vector<double> cold_s, warm_s, cold_cpu, warm_cpu, cold_cpu_exit, hover_ms;
  std::uint64_t cold_rss = 0, warm_rss = 0;
  std::size_t unanswered = 0;
  ScanRun last_cold, last_warm;
  std::vector<ScanRun> cold_runs, warm_runs;
  int round = 0;
  for (auto _ : state) {
    const fs::path cache = scratch / ("cache-" + std::to_string(round++));
    fs::remove_all(cache);
    fs::create_directories(cache);
    ScanRun cold = run_scan(mod, cache, /*hover=*/true);
    if (!cold.ok) {
      state.SkipWithError(("cold scan: " + cold.error).c_str());
      break;
    }
    ScanRun warm = run_scan(mod, cache, /*hover=*/false);
    if (!warm.ok) {
      state.SkipWithError(("warm scan: " + warm.error).c_str());
      break;
    }
    state.SetIterationTime(cold.scan_s);
    cold_s.push_back(cold.scan_s);
    warm_s.push_back(warm.scan_s);
    cold_cpu.push_back(cold.cpu_s);
    cold_cpu_exit.push_back(cold.cpu_exit_s);
    warm_cpu.push_back(warm.cpu_s);
    hover_ms.insert(hover_ms.end(), cold.hover_ms.begin(), cold.hover_ms.end());
    unanswered += cold.hovers_unanswered;
    cold_rss = std::max(cold_rss, cold.peak_rss);
    warm_rss = std::max(warm_rss, warm.peak_rss);
    cold_runs.push_back(cold);
    warm_runs.push_back(warm);
    last_cold = std::move(cold);
    last_warm = std::move(warm);
    fs::remove_all(cache);
  }
  if (cold_s.empty()) {
    fs::remove_all(scratch);
    if (copies > 1) fs::remove_all(copied);
    return;
  }
  fs::create_directories(scratch);
  std::uint64_t bytes = 0;
  const double cat_s = cat_seconds(last_cold.files, scratch, bytes);
  const double read_s = read_seconds(last_cold.files);
  fs::remove_all(scratch);
  if (copies > 1) fs::remove_all(copied);

  const double cold = median(cold_s);
  const double warm = median(warm_s);
  state.counters["cold_s"] = cold;
  state.counters["warm_s"] = warm;
  state.counters["warm_pct_of_cold"] = 100.0 * warm / cold;
  state.counters["cold_cpu_s"] = median(cold_cpu);
  state.counters["cold_cpu_exit_s"] = median(cold_cpu_exit);
  state.counters["warm_cpu_s"] = median(warm_cpu);
  state.counters["cold_peak_MB"] = static_cast<double>(cold_rss) / 1e6;
  state.counters["warm_peak_MB"] = static_cast<double>(warm_rss) / 1e6;
  state.counters["hover_p50_ms"] = percentile(hover_ms, 0.5);
  state.counters["hover_p95_ms"] = percentile(hover_ms, 0.95);
  state.counters["hover_max_ms"] = hover_ms.empty() ? 0 : *std::max_element(hover_ms.begin(), hover_ms.end());
  state.counters["hovers"] = static_cast<double>(hover_ms.size());
  state.counters["hovers_unanswered"] = static_cast<double>(unanswered);
  state.counters["files"] = static_cast<double>(last_cold.files.size());
  state.counters["MB_read"] = static_cast<double>(bytes) / 1e6;
  state.counters["cat_s"] = cat_s;
  state.counters["cold_x_cat"] = cat_s > 0 ? cold / cat_s : 0;
  state.counters["warm_x_cat"] = cat_s > 0 ? warm / cat_s : 0;
  state.counters["read_s"] = read_s;
  state.counters["cold_x_read"] = read_s > 0 ? cold / read_s : 0;
  state.counters["warm_x_read"] = read_s > 0 ? warm / read_s : 0;
  // Per phase, the median over the iterations, in milliseconds.
  static constexpr const char* kPhaseNames[] = {"discover", "read", "base_index", "loc", "validate", "publish"};
  const auto phase_counters = [&state](const char* which, const std::vector<ScanRun>& runs) {
    for (std::size_t p = 0; p < std::size(kPhaseNames); ++p) {
      std::vector<double> taken;
      for (const auto& run : runs) {
        if (run.phase_s.size() != std::size(kPhases) + 1) continue;
        const double from = p == 0 ? 0 : run.phase_s[p - 1];
        const double to = p < run.phase_s.size() ? run.phase_s[p] : run.scan_s;
        taken.push_back((to - from) * 1000);
      }
      state.counters[std::string(which) + "_" + kPhaseNames[p] + "_ms"] = median(taken);
    }
  };
  phase_counters("cold", cold_runs);
  phase_counters("warm", warm_runs);
  // The publishing phase without its pauses, per validated file.
  const double pause_s = one_ms_sleep_seconds();
  state.counters["pause_ms"] = pause_s * 1000;
  const auto publish_per_file = [&](const std::vector<ScanRun>& runs) {
    std::vector<double> per_file;
    for (const auto& run : runs) {
      const double files = files_validated(run.complete);
      if (run.phase_s.size() != std::size(kPhases) + 1 || files == 0) continue;
      const double pauses = std::floor(files / 50);
      per_file.push_back((run.scan_s - run.phase_s.back() - pauses * pause_s) / files * 1e6);
    }
    return median(per_file);
  };
  state.counters["cold_publish_us_per_file"] = publish_per_file(cold_runs);
  state.counters["warm_publish_us_per_file"] = publish_per_file(warm_runs);
  const auto timeline = [](const ScanRun& run) {
    std::string out;
    char item[48];
    for (std::size_t i = 0; i < run.phase_s.size(); ++i) {
      std::snprintf(item, sizeof item, " %.0fms (cpu %.0fms)", run.phase_s[i] * 1000, run.phase_cpu[i] * 1000);
      out += item;
    }
    std::snprintf(item, sizeof item, " | complete %.0fms (cpu %.0fms)", run.scan_s * 1000, run.cpu_s * 1000);
    return out + item;
  };
  std::fprintf(stderr, "phases at validating, 40, 55, 70, 92 %%:\n  cold%s\n  warm%s\n", timeline(last_cold).c_str(),
               timeline(last_warm).c_str());
  if (std::getenv("QELVOK_BENCH_SCAN_LOG") != nullptr)
    std::fprintf(stderr, "server log of the last cold scan:\n%s\nserver log of the last warm scan:\n%s\n",
                 last_cold.stderr_text.c_str(), last_warm.stderr_text.c_str());
  std::fprintf(stderr, "cold: %s | %s | %s | %s\nwarm: %s | %s | %s\n", last_cold.validating.c_str(),
               last_cold.parse_cache.c_str(), last_cold.indexing.c_str(), last_cold.complete.c_str(),
               last_warm.parse_cache.c_str(), last_warm.indexing.c_str(), last_warm.complete.c_str());
}

BENCHMARK(BM_WorkspaceScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
