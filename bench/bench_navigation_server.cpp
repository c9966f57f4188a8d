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
// each beside a plain sequential read of every file of the same mod, and the ratio to it;
// - find references (declarations included) and rename of "ring_trim_eventlog" from its definition
//   in an open copy of its file, over five copies of the mod with calls of it generated in: every
//   copied event, scripted effect, idea and decision file ends with a block of twelve calls, and
//   generated event and scripted effect files hold the rest, so that about 56,000 uses sit in
//   about 4,200 closed files (about 11,000 files in all: the copies' other files hold no place the
//   rules read effects in). Ten warm references rounds after a first one (median, fastest,
//   slowest, the locations and their files; target ≤ 400 ms), each beside the same request asked
//   from a call of the effect in a block the rules do not describe, added to the open document
//   (the two in turns first; target ≤ 1.1 × those from the definition), then three renames (median and slowest,
//   the edits and their files), each with the server's CPU time per request;
// - with a generated file of 16,000 two-line scripted triggers closed and then open: references of
//   a scripted effect used once elsewhere, one trigger's code lens resolved and a rename of the
//   effect (five warm rounds each, medians; target: open within a small factor of closed).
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
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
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

// The server under measure: the built one, or QELVOK_BENCH_NAV_SERVER's, without log or hold hooks.
ServerOptions server_options() {
  ServerOptions options;
  options.unset_env = {"QELVOK_LOG", "QELVOK_PROFILE", "QELVOK_NAV_SNAPSHOT_HOLD_FILE"};
  if (const char* other = std::getenv("QELVOK_BENCH_NAV_SERVER")) options.executable = other;
  return options;
}

// Starts the server on the mod at `root` with the benchmark rules and waits until its workspace
// scan has ended (the scan summary shows in the setup report).
bool start_on(ServerProcess& server, const fs::path& root) {
  json::object init{{"rulesCache", (fs::path(QELVOK_SOURCE_DIR) / "bench" / "rules" / "hoi4").string()},
                    {"language", "hoi4"},
                    {"cacheDir", (root / ".cache").string()}};
  const auto initialized = server.initialize_with_params(
      json::object{{"processId", nullptr},
                   {"rootUri", nullptr},
                   {"workspaceFolders", json::array{json::object{{"uri", "file://" + root.string()}, {"name", "mod"}}}},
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
  return true;
}

// Opens a document and waits for its diagnostics.
bool open_document(ServerProcess& server, const std::string& uri, const std::string& text) {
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

// Starts the server on the copied mod, then opens one of its files.
bool start_and_open(ServerProcess& server, const CopiedMod& mod, const std::string& uri, const std::string& text) {
  return start_on(server, mod.root) && open_document(server, uri, text);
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
    ServerProcess server(server_options());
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

// The calls of the effect generated into a mod, in places the benchmark rules read effects in.
constexpr std::size_t kEffectUses = 56000;
constexpr std::size_t kFilesWithUses = 4200;
constexpr std::size_t kCallsPerAppendedBlock = 12;
constexpr std::size_t kCallsPerDefinition = 4;
constexpr const char* kEffectFile = "common/scripted_effects/ring_scripted_effects_common.txt";

struct EffectCalls {
  std::size_t files_with_uses = 0;  // files whose text names the effect
  std::size_t uses = 0;             // the effect's name in every file's text, definitions left out
  std::size_t generated_files = 0;
};

std::size_t count_occurrences(std::string_view text, std::string_view name) {
  std::size_t count = 0;
  for (auto at = text.find(name); at != std::string_view::npos; at = text.find(name, at + name.size())) ++count;
  return count;
}

// `calls` calls of the effect, one a line: plain, in a hidden_effect and in an if with a limit.
std::string effect_body(std::size_t calls, const std::string& indent, const std::string& eol) {
  const std::string call = std::string(kEffect) + " = yes";
  std::string out;
  for (std::size_t i = 0; i < calls; ++i) {
    switch (i % 4) {
      case 2:
        out += indent + "hidden_effect = { " + call + " }" + eol;
        break;
      case 3:
        out += indent + "if = {" + eol + indent + "\tlimit = { has_global_flag = qbench_ready }" + eol + indent +
               "\t" + call + eol + indent + "}" + eol;
        break;
      default:
        out += indent + call + eol;
    }
  }
  return out;
}

// The block appended to a copied file of `folder` (copy `copy`, file `index` of its folder), or
// nothing where the rules read no effects.
std::string appended_block(const fs::path& folder, int copy, std::size_t index, const std::string& eol) {
  const std::string id = "c" + std::to_string(copy) + "_" + std::to_string(index);
  const std::string body = effect_body(kCallsPerAppendedBlock, "\t\t", eol);
  if (folder == "events") {
    return "country_event = {" + eol + "\tid = qbench_app." + id + eol + "\tis_triggered_only = yes" + eol +
           "\timmediate = {" + eol + body + "\t}" + eol + "}" + eol;
  }
  if (folder == "common/scripted_effects") return "qbench_effect_" + id + " = {" + eol + body + "}" + eol;
  if (folder == "common/ideas") {
    return "ideas = {" + eol + "\tcountry = {" + eol + "\t\tqbench_idea_" + id + " = {" + eol + "\t\t\ton_add = {" +
           eol + effect_body(kCallsPerAppendedBlock, "\t\t\t\t", eol) + "\t\t\t}" + eol + "\t\t}" + eol + "\t}" +
           eol + "}" + eol;
  }
  if (folder == "common/decisions") {
    return "qbench_decisions = {" + eol + "\tqbench_decision_" + id + " = {" + eol + "\t\tcomplete_effect = {" +
           eol + effect_body(kCallsPerAppendedBlock, "\t\t\t", eol) + "\t\t}" + eol + "\t}" + eol + "}" + eol;
  }
  return {};
}

// Generated file `index` holding `calls` calls: every fifth a scripted effect file, the others
// event files, each definition with up to four calls (events alternate immediate and option).
std::pair<fs::path, std::string> generated_calls_file(std::size_t index, std::size_t calls) {
  const std::string n = std::to_string(index);
  std::string text;
  const bool effects = index % 5 == 4;
  if (!effects) text += "add_namespace = qbench_" + n + "\n\n";
  for (std::size_t d = 0; calls > 0; ++d) {
    const std::size_t here = std::min(calls, kCallsPerDefinition);
    calls -= here;
    const std::string id = n + "_" + std::to_string(d);
    if (effects) {
      text += "qbench_gen_effect_" + id + " = {\n" + effect_body(here, "\t", "\n") + "}\n\n";
    } else if (d % 2 == 0) {
      text += "country_event = {\n\tid = qbench_" + n + "." + std::to_string(d) +
              "\n\tis_triggered_only = yes\n\timmediate = {\n" + effect_body(here, "\t\t", "\n") + "\t}\n}\n\n";
    } else {
      text += "country_event = {\n\tid = qbench_" + n + "." + std::to_string(d) +
              "\n\tis_triggered_only = yes\n\toption = {\n\t\tname = qbench_" + id + ".a\n" +
              effect_body(here, "\t\t", "\n") + "\t}\n}\n\n";
    }
  }
  const fs::path folder = effects ? "common/scripted_effects" : "events";
  return {folder / ("qbench_calls_" + n + ".txt"), std::move(text)};
}

// Appends a block of calls to every copied file of the folders where the rules read effects,
// then writes generated files of calls until about kEffectUses uses sit in about kFilesWithUses
// files. The same corpus always gives the same mod.
EffectCalls add_effect_calls(CopiedMod& mod, std::size_t definitions) {
  EffectCalls out;
  std::map<fs::path, std::size_t> per_folder;
  for (const auto& file : mod.files) {
    std::string text = read_whole_file(file);
    const fs::path folder = fs::relative(file, mod.root).parent_path();
    const std::string name = file.filename().string();
    const int copy = std::stoi(name.substr(1, name.find('_') - 1));
    std::string block;
    if (file.extension() == ".txt") {
      const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
      block = appended_block(folder, copy, per_folder[folder]++, eol);
      if (!block.empty()) {
        if (!text.empty() && text.back() != '\n') block.insert(0, eol);
        std::ofstream(file, std::ios::binary | std::ios::app) << block;
      }
    }
    const std::size_t uses = count_occurrences(text, kEffect) + count_occurrences(block, kEffect);
    out.uses += uses;
    if (uses > 0) ++out.files_with_uses;
  }
  out.uses -= std::min(out.uses, definitions);
  out.generated_files = kFilesWithUses - std::min(kFilesWithUses, out.files_with_uses);
  const std::size_t calls = kEffectUses - std::min(kEffectUses, out.uses);
  for (std::size_t g = 0; g < out.generated_files; ++g) {
    const std::size_t here = calls / out.generated_files + (g < calls % out.generated_files ? 1 : 0);
    auto [relative, text] = generated_calls_file(g, here);
    fs::create_directories(mod.root / relative.parent_path());
    std::ofstream(mod.root / relative, std::ios::binary) << text;
    mod.files.push_back(mod.root / relative);
    out.uses += here;
    if (here > 0) ++out.files_with_uses;
  }
  mod.bytes = 0;
  for (const auto& file : mod.files) mod.bytes += fs::file_size(file);
  return out;
}

// The files and text edits of a workspace edit, in either of its two forms.
std::pair<std::size_t, std::size_t> workspace_edit_size(const json::object& edit) {
  std::size_t files = 0;
  std::size_t edits = 0;
  if (const auto* changes = edit.if_contains("documentChanges"); changes && changes->is_array()) {
    for (const auto& change : changes->as_array()) {
      if (const auto* list = change.as_object().if_contains("edits"); list && list->is_array()) {
        ++files;
        edits += list->as_array().size();
      }
    }
  }
  if (const auto* changes = edit.if_contains("changes"); changes && changes->is_object()) {
    for (const auto& [uri, list] : changes->as_object()) {
      ++files;
      edits += list.as_array().size();
    }
  }
  return {files, edits};
}

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

void BM_ReferencesAndRenameEffect56kUses(benchmark::State& state) {
  if (!fs::is_directory(corpus_mod())) {
    state.SkipWithError("corpus not found (QELVOK_BENCH_CORPUS)");
    return;
  }
  constexpr int kCopies = 5;
  CopiedMod mod("nav-effect-uses", kCopies, SIZE_MAX);
  const auto calls = add_effect_calls(mod, kCopies);
  const std::string uri = mod.uri(kEffectFile);
  const std::string text = read_whole_file(mod.path(kEffectFile));
  const auto definition = text.find("\n" + std::string(kEffect) + " = {");
  if (definition == std::string::npos) {
    state.SkipWithError("the scripted effect file does not define the effect");
    return;
  }
  const auto line = static_cast<std::size_t>(
      std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(definition) + 1, '\n'));
  auto references = position_params(uri, line, 2);
  references["context"] = json::object{{"includeDeclaration", true}};
  // A call in a block the rules do not describe, added to the open document only: references
  // asked from it find the effect through the use itself.
  const std::string opened = text + (text.empty() || text.back() == '\n' ? "" : "\n") + "qbench_from_use = {\n\t1 = { " +
                             std::string(kEffect) + " = yes }\n}\n";
  const auto use_line = static_cast<std::size_t>(std::count(opened.begin(), opened.end(), '\n')) - 2;
  auto use_references = position_params(uri, use_line, 9);
  use_references["context"] = json::object{{"includeDeclaration", true}};
  auto rename = position_params(uri, line, 2);
  rename["newName"] = std::string(kEffect) + "_renamed";
  std::vector<double> reference_ms;
  std::vector<double> use_reference_ms;
  std::vector<double> rename_ms;
  double first_ms = 0;
  std::size_t locations = 0;
  std::size_t use_locations = 0;
  std::size_t location_files = 0;
  std::size_t edits = 0;
  std::size_t edit_files = 0;
  double load = 0;
  double reference_cpu_ms = 0;  // the server's CPU time (user + system) per warm round
  double use_reference_cpu_ms = 0;
  double rename_cpu_ms = 0;
  for (auto _ : state) {
    ServerProcess server(server_options());
    if (!start_and_open(server, mod, uri, opened)) {
      state.SkipWithError("the server did not finish its workspace scan");
      return;
    }
    load = load_average();
    // Each round asks from the definition and from the call, in turns first, so that both meet the
    // same load and the same place in the round; the first round is not counted.
    double cpu_total = 0;
    double use_cpu_total = 0;
    // The locations of one request, its milliseconds and the server's CPU seconds; none when it
    // was not answered with locations.
    const auto ask = [&](const json::object& params) -> std::optional<std::tuple<json::array, double, double>> {
      const double cpu_before = qelvok::bench::cpu_seconds(server.pid());
      const auto sent = Clock::now();
      const auto answer = server.wait_response(server.request("textDocument/references", params), kServerTimeout);
      const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
      const double cpu = qelvok::bench::cpu_seconds(server.pid()) - cpu_before;
      if (!answer || !answer->result() || !answer->result()->is_array()) return std::nullopt;
      return std::tuple{answer->result()->as_array(), elapsed, cpu};
    };
    for (int round = 0; round < 11; ++round) {
      std::optional<std::tuple<json::array, double, double>> from_definition;
      std::optional<std::tuple<json::array, double, double>> from_use;
      if (round % 2 == 0) {
        from_definition = ask(references);
        from_use = ask(use_references);
      } else {
        from_use = ask(use_references);
        from_definition = ask(references);
      }
      if (!from_definition || !from_use) {
        state.SkipWithError("references were not answered with locations");
        return;
      }
      const auto& [list, elapsed, cpu] = *from_definition;
      locations = list.size();
      std::set<std::string_view> uris;
      for (const auto& location : list) uris.insert(location.at("uri").as_string());
      location_files = uris.size();
      const auto& [use_list, use_elapsed, use_cpu] = *from_use;
      use_locations = use_list.size();
      if (round == 0) {
        first_ms = elapsed;
        continue;
      }
      reference_ms.push_back(elapsed);
      cpu_total += cpu;
      use_reference_ms.push_back(use_elapsed);
      use_cpu_total += use_cpu;
    }
    reference_cpu_ms = cpu_total * 1000 / 10;
    use_reference_cpu_ms = use_cpu_total * 1000 / 10;
    double cpu_before = qelvok::bench::cpu_seconds(server.pid());
    for (int round = 0; round < 3; ++round) {
      const auto sent = Clock::now();
      const auto answer = server.wait_response(server.request("textDocument/rename", rename), kServerTimeout);
      rename_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      if (!answer || !answer->result() || !answer->result()->is_object()) {
        const auto* error = answer ? answer->error() : nullptr;
        std::fprintf(stderr, "rename was not answered with an edit: %s\n",
                     error ? json::serialize(*error).c_str() : "no answer");
        state.SkipWithError("rename was not answered with an edit");
        return;
      }
      std::tie(edit_files, edits) = workspace_edit_size(answer->result()->as_object());
    }
    rename_cpu_ms = (qelvok::bench::cpu_seconds(server.pid()) - cpu_before) * 1000 / 3;
  }
  state.counters["files"] = static_cast<double>(mod.files.size());
  state.counters["MB"] = static_cast<double>(mod.bytes) / (1 << 20);
  state.counters["generated_files"] = static_cast<double>(calls.generated_files);
  state.counters["files_with_uses"] = static_cast<double>(calls.files_with_uses);
  state.counters["uses_in_text"] = static_cast<double>(calls.uses);
  state.counters["load1"] = load;
  state.counters["refs_locations"] = static_cast<double>(locations);
  state.counters["refs_files"] = static_cast<double>(location_files);
  state.counters["refs_first_ms"] = first_ms;
  state.counters["refs_p50_ms"] = percentile(reference_ms, 0.5);
  state.counters["refs_min_ms"] = reference_ms.empty() ? 0 : *std::min_element(reference_ms.begin(), reference_ms.end());
  state.counters["refs_max_ms"] = reference_ms.empty() ? 0 : *std::max_element(reference_ms.begin(), reference_ms.end());
  state.counters["refs_server_cpu_ms"] = reference_cpu_ms;
  state.counters["use_refs_locations"] = static_cast<double>(use_locations);
  state.counters["use_refs_p50_ms"] = percentile(use_reference_ms, 0.5);
  state.counters["use_refs_min_ms"] =
      use_reference_ms.empty() ? 0 : *std::min_element(use_reference_ms.begin(), use_reference_ms.end());
  state.counters["use_refs_max_ms"] =
      use_reference_ms.empty() ? 0 : *std::max_element(use_reference_ms.begin(), use_reference_ms.end());
  state.counters["use_refs_server_cpu_ms"] = use_reference_cpu_ms;
  state.counters["rename_p50_ms"] = percentile(rename_ms, 0.5);
  state.counters["rename_max_ms"] = rename_ms.empty() ? 0 : *std::max_element(rename_ms.begin(), rename_ms.end());
  state.counters["rename_server_cpu_ms"] = rename_cpu_ms;
  state.counters["rename_edits"] = static_cast<double>(edits);
  state.counters["rename_files"] = static_cast<double>(edit_files);
}
BENCHMARK(BM_ReferencesAndRenameEffect56kUses)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// A generated mod with a large definitions file: common/scripted_triggers holds kOpenTriggers
// two-line scripted triggers, common/scripted_effects one scripted effect, and an event calls the
// effect once and trigger kLensTrigger once.
constexpr std::size_t kOpenTriggers = 16000;
constexpr std::size_t kLensTrigger = 8000;

struct DefinitionsMod {
  fs::path root;
  std::string triggers;  // the scripted triggers file's text
  DefinitionsMod() {
    root = fs::canonical(fs::temp_directory_path()) / ("qelvok-bench-open-definitions-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (std::size_t i = 0; i < kOpenTriggers; ++i) {
      triggers += "qbench_trigger_" + std::to_string(i) + " = {\n\thas_country_flag = qbench_flag_" +
                  std::to_string(i % 64) + " }\n";
    }
    write("common/scripted_triggers/qbench_triggers.txt", triggers);
    write("common/scripted_effects/qbench_effects.txt", effects_text());
    write("events/qbench_events.txt",
          "add_namespace = qbench\n\ncountry_event = {\n\tid = qbench.1\n\tis_triggered_only = yes\n\ttrigger = {\n"
          "\t\tqbench_trigger_" + std::to_string(kLensTrigger) + " = yes\n\t}\n\timmediate = {\n"
          "\t\tqbench_effect = yes\n\t}\n}\n");
  }
  DefinitionsMod(const DefinitionsMod&) = delete;
  DefinitionsMod& operator=(const DefinitionsMod&) = delete;
  ~DefinitionsMod() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static std::string effects_text() { return "qbench_effect = {\n\tset_country_flag = qbench_done\n}\n"; }
  std::string uri(std::string_view relative) const { return "file://" + (root / relative).string(); }
  void write(std::string_view relative, const std::string& text) const {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << text;
  }
};

// One request's milliseconds and the server's CPU milliseconds, with its answer.
struct TimedAnswer {
  std::optional<Message> answer;
  double ms = 0;
  double cpu_ms = 0;
};

TimedAnswer timed_request(ServerProcess& server, std::string_view method, json::object params) {
  TimedAnswer out;
  const double cpu_before = qelvok::bench::cpu_seconds(server.pid());
  const auto sent = Clock::now();
  out.answer = server.wait_response(server.request(method, std::move(params)), kServerTimeout);
  out.ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
  out.cpu_ms = (qelvok::bench::cpu_seconds(server.pid()) - cpu_before) * 1000;
  return out;
}

// The median milliseconds of five warm rounds of each request (after a first one), the server's
// median CPU milliseconds, and the answers' sizes.
struct OpenOrClosed {
  double refs_ms = 0, refs_cpu_ms = 0, lens_ms = 0, rename_ms = 0;
  std::size_t refs = 0, lens_uses = 0, rename_edits = 0;
  bool ok = false;
};

OpenOrClosed measure_effect_and_lens(ServerProcess& server, const DefinitionsMod& mod, const json::object& lens) {
  OpenOrClosed out;
  const std::string effects = mod.uri("common/scripted_effects/qbench_effects.txt");
  auto references = position_params(effects, 0, 2);
  references["context"] = json::object{{"includeDeclaration", false}};
  auto rename = position_params(effects, 0, 2);
  rename["newName"] = "qbench_effect_renamed";
  std::vector<double> refs_ms, refs_cpu, lens_ms, rename_ms;
  for (int round = 0; round < 6; ++round) {
    const auto refs = timed_request(server, "textDocument/references", references);
    const auto resolved = timed_request(server, "codeLens/resolve", lens);
    const auto renamed = timed_request(server, "textDocument/rename", rename);
    if (!refs.answer || !refs.answer->result() || !refs.answer->result()->is_array() || !resolved.answer ||
        !resolved.answer->result() || !resolved.answer->result()->is_object() || !renamed.answer ||
        !renamed.answer->result() || !renamed.answer->result()->is_object()) {
      return out;
    }
    out.refs = refs.answer->result()->as_array().size();
    const auto* command = resolved.answer->result()->as_object().if_contains("command");
    if (command == nullptr || !command->is_object()) return out;
    out.lens_uses = command->as_object().at("arguments").as_array().at(2).as_array().size();
    out.rename_edits = workspace_edit_size(renamed.answer->result()->as_object()).second;
    if (round == 0) continue;
    refs_ms.push_back(refs.ms);
    refs_cpu.push_back(refs.cpu_ms);
    lens_ms.push_back(resolved.ms);
    rename_ms.push_back(renamed.ms);
  }
  out.refs_ms = percentile(refs_ms, 0.5);
  out.refs_cpu_ms = percentile(refs_cpu, 0.5);
  out.lens_ms = percentile(lens_ms, 0.5);
  out.rename_ms = percentile(rename_ms, 0.5);
  out.ok = true;
  return out;
}

// References of the scripted effect (used once, in the event), from its definition in the open
// effects file, the code lens of one scripted trigger resolved, and a rename of the effect: first
// with the 16,000-trigger file closed, then with it open in the editor (target: open within a
// small factor of closed).
void BM_ReferencesWithDefinitionsFileOpen16k(benchmark::State& state) {
  const DefinitionsMod mod;
  const std::string triggers = mod.uri("common/scripted_triggers/qbench_triggers.txt");
  const std::string lens_name = "qbench_trigger_" + std::to_string(kLensTrigger);
  OpenOrClosed closed, open;
  double scan_ms = 0;
  double open_ms = 0;  // from the triggers file's didOpen to its diagnostics
  for (auto _ : state) {
    ServerProcess server(server_options());
    const auto starting = Clock::now();
    const bool started = start_on(server, mod.root);
    scan_ms = std::chrono::duration<double, std::milli>(Clock::now() - starting).count();
    if (!started ||
        !open_document(server, mod.uri("common/scripted_effects/qbench_effects.txt"), DefinitionsMod::effects_text())) {
      state.SkipWithError("the server did not finish its workspace scan");
      return;
    }
    // The lens of the trigger, as the server hands it out for the triggers file.
    const auto lenses = server.wait_response(
        server.request("textDocument/codeLens", json::object{{"textDocument", json::object{{"uri", triggers}}}}),
        kServerTimeout);
    std::optional<json::object> lens;
    if (lenses && lenses->result() && lenses->result()->is_array()) {
      for (const auto& candidate : lenses->result()->as_array()) {
        const auto& data = candidate.as_object().at("data").as_object();
        if (data.at("instanceName").as_string() == lens_name) lens = candidate.as_object();
      }
    }
    if (!lens) {
      state.SkipWithError("the triggers file has no lens for the trigger");
      return;
    }
    closed = measure_effect_and_lens(server, mod, *lens);
    const auto opening = Clock::now();
    const bool opened = open_document(server, triggers, mod.triggers);
    open_ms = std::chrono::duration<double, std::milli>(Clock::now() - opening).count();
    if (!opened) {
      state.SkipWithError("the triggers file was not opened");
      return;
    }
    open = measure_effect_and_lens(server, mod, *lens);
    if (!closed.ok || !open.ok) {
      state.SkipWithError("a request was not answered");
      return;
    }
  }
  state.counters["definitions"] = static_cast<double>(kOpenTriggers);
  state.counters["start_and_scan_ms"] = scan_ms;
  state.counters["open_to_diagnostics_ms"] = open_ms;
  state.counters["refs_locations"] = static_cast<double>(open.refs);
  state.counters["refs_closed_ms"] = closed.refs_ms;
  state.counters["refs_open_ms"] = open.refs_ms;
  state.counters["refs_closed_cpu_ms"] = closed.refs_cpu_ms;
  state.counters["refs_open_cpu_ms"] = open.refs_cpu_ms;
  state.counters["refs_open_over_closed"] = closed.refs_ms > 0 ? open.refs_ms / closed.refs_ms : 0;
  state.counters["lens_uses"] = static_cast<double>(open.lens_uses);
  state.counters["lens_closed_ms"] = closed.lens_ms;
  state.counters["lens_open_ms"] = open.lens_ms;
  state.counters["rename_edits"] = static_cast<double>(open.rename_edits);
  state.counters["rename_closed_ms"] = closed.rename_ms;
  state.counters["rename_open_ms"] = open.rename_ms;
  if (closed.refs != open.refs || closed.lens_uses != open.lens_uses || closed.rename_edits != open.rename_edits) {
    state.SkipWithError("the open file changed an answer");
  }
}
BENCHMARK(BM_ReferencesWithDefinitionsFileOpen16k)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
