// prepareRename and rename of entities through the built qelvok-server, on a mod of the big mod's
// shape: six renamed copies of the real mod in $QELVOK_BENCH_CORPUS/hoi4-lotr (about 9,100 files;
// every file of copy k is written beside the original's place as "c<k>_<name>"), with the
// benchmark rules. Twenty scripted effects of copy 0 (the first by name among those called in
// another file of the copy) are asked about at their definition and at a call: prepareRename and
// then rename (to the name with "_rn" added; nothing applied), one request after the other, warm
// (a first round is not counted). Reported: the server's CPU time per request kind (sum and
// median) and the median answer time; the answers that refused. A check of the words the rules do
// not describe looks the name up in what the scan recorded, so its cost does not grow with the
// workspace's files. QELVOK_BENCH_RENAME_SERVER names another server binary, to set two builds
// side by side.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_server.hpp"
#include "server_process.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

constexpr std::chrono::milliseconds kServerTimeout{900000};
constexpr int kCopies = 6;
constexpr std::size_t kEffects = 20;

fs::path corpus_mod() {
  const char* env = std::getenv("QELVOK_BENCH_CORPUS");
  const fs::path corpus = env ? fs::path(env) : fs::path(QELVOK_SOURCE_DIR) / ".." / "shared" / "corpus";
  return corpus / "hoi4-lotr";
}

std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The copied mod in a temporary directory, removed at the end.
struct CopiedMod {
  fs::path root;
  std::size_t files = 0;

  CopiedMod() {
    root = fs::canonical(fs::temp_directory_path()) / ("qelvok-bench-rename-refusals-" + std::to_string(::getpid()));
    fs::remove_all(root);
    std::vector<fs::path> originals;
    for (const auto& entry : fs::recursive_directory_iterator(corpus_mod()))
      if (entry.is_regular_file()) originals.push_back(fs::relative(entry.path(), corpus_mod()));
    std::sort(originals.begin(), originals.end());
    for (int k = 0; k < kCopies; ++k) {
      for (const auto& relative : originals) {
        const fs::path target = root / relative.parent_path() / ("c" + std::to_string(k) + "_" + relative.filename().string());
        fs::create_directories(target.parent_path());
        fs::copy_file(corpus_mod() / relative, target, fs::copy_options::overwrite_existing);
        ++files;
      }
    }
  }
  CopiedMod(const CopiedMod&) = delete;
  CopiedMod& operator=(const CopiedMod&) = delete;
  ~CopiedMod() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string uri(const fs::path& path) const { return "file://" + path.string(); }
};

struct Place {
  std::string uri;
  std::size_t line = 0;
  std::size_t character = 0;
};

struct Effect {
  std::string name;
  Place definition;
  Place use;
};

// Each line's text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The scripted effects of copy 0, by name, each with a call in another text file of the copy
// (`name = ` at a line's first word); the first `kEffects` of them.
std::vector<Effect> pick_effects(const CopiedMod& mod) {
  std::map<std::string, Place> definitions;
  const std::regex definition(R"(^([A-Za-z0-9_.]+)\s*=\s*\{)");
  for (const auto& entry : fs::directory_iterator(mod.root / "common" / "scripted_effects")) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with("c0_") || !file.ends_with(".txt")) continue;
    const auto lines = lines_of(read_whole_file(entry.path()));
    for (std::size_t l = 0; l < lines.size(); ++l) {
      std::smatch match;
      if (std::regex_search(lines[l], match, definition) && !definitions.contains(match[1].str()))
        definitions.emplace(match[1].str(), Place{mod.uri(entry.path()), l, 0});
    }
  }
  std::map<std::string, Place> uses;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(mod.root))
    if (entry.is_regular_file() && entry.path().filename().string().starts_with("c0_") &&
        entry.path().extension() == ".txt")
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    const auto lines = lines_of(read_whole_file(path));
    for (std::size_t l = 0; l < lines.size(); ++l) {
      const std::string& line = lines[l];
      const auto first = line.find_first_not_of(" \t");
      if (first == std::string::npos) continue;
      auto last = first;
      while (last < line.size() && (std::isalnum(static_cast<unsigned char>(line[last])) || line[last] == '_' ||
                                    line[last] == '.'))
        ++last;
      const std::string word = line.substr(first, last - first);
      const auto found = definitions.find(word);
      if (found == definitions.end() || uses.contains(word) || found->second.uri == mod.uri(path)) continue;
      if (line.find('=', last) == std::string::npos) continue;
      uses.emplace(word, Place{mod.uri(path), l, first});
    }
  }
  std::vector<Effect> out;
  for (const auto& [name, place] : definitions) {
    const auto use = uses.find(name);
    if (use == uses.end()) continue;
    out.push_back(Effect{name, place, use->second});
    if (out.size() == kEffects) break;
  }
  return out;
}

ServerOptions server_options() {
  ServerOptions options;
  options.unset_env = {"QELVOK_LOG", "QELVOK_PROFILE", "QELVOK_NAV_SNAPSHOT_HOLD_FILE"};
  if (const char* other = std::getenv("QELVOK_BENCH_RENAME_SERVER")) options.executable = other;
  return options;
}

bool start_on(ServerProcess& server, const fs::path& root) {
  json::object init{{"rulesCache", (fs::path(QELVOK_SOURCE_DIR) / "bench" / "rules" / "hoi4").string()},
                    {"language", "hoi4"},
                    {"cacheDir", (root / ".cache").string()}};
  json::object capabilities{{"textDocument", json::object{{"rename", json::object{{"prepareSupport", true}}}}}};
  return qelvok::bench::initialize_and_wait_for_scan(server, "file://" + root.string(), std::move(init),
                                                     kServerTimeout, std::move(capabilities))
      .has_value();
}

json::object position_params(const Place& place) {
  return json::object{{"textDocument", json::object{{"uri", place.uri}}},
                      {"position", json::object{{"line", place.line}, {"character", place.character}}}};
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Timed {
  std::vector<double> cpu;
  std::vector<double> wall;
  std::size_t refused = 0;
  std::size_t failed = 0;
};

void ask(ServerProcess& server, const std::string& method, json::object params, Timed& into) {
  const double cpu_before = qelvok::bench::cpu_seconds(server.pid());
  const auto start = Clock::now();
  const auto id = server.request(method, std::move(params));
  const auto answer = server.wait_response(id, kServerTimeout);
  into.wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  into.cpu.push_back(qelvok::bench::cpu_seconds(server.pid()) - cpu_before);
  if (!answer) {
    ++into.failed;
  } else if (answer->error() != nullptr) {
    ++into.refused;
  }
}

void BM_RenameRefusalChecks(benchmark::State& state) {
  if (!fs::exists(corpus_mod())) {
    state.SkipWithError("corpus not found (QELVOK_BENCH_CORPUS)");
    return;
  }
  const CopiedMod mod;
  const std::vector<Effect> effects = pick_effects(mod);
  ServerProcess server(server_options());
  if (effects.empty() || !start_on(server, mod.root)) {
    state.SkipWithError("no effects, or the server did not finish its scan");
    return;
  }
  for (auto _ : state) {
    Timed prepare;
    Timed rename;
    for (int round = 0; round < 2; ++round) {
      Timed spare_prepare;
      Timed spare_rename;
      for (const Effect& effect : effects) {
        for (const Place* place : {&effect.definition, &effect.use}) {
          ask(server, "textDocument/prepareRename", position_params(*place), round == 0 ? spare_prepare : prepare);
          json::object params = position_params(*place);
          params["newName"] = effect.name + "_rn";
          ask(server, "textDocument/rename", std::move(params), round == 0 ? spare_rename : rename);
        }
      }
    }
    const auto sum = [](const std::vector<double>& v) {
      double total = 0;
      for (const double x : v) total += x;
      return total;
    };
    state.counters["files"] = static_cast<double>(mod.files);
    state.counters["requests_each"] = static_cast<double>(prepare.cpu.size());
    state.counters["prepare_cpu_s"] = sum(prepare.cpu);
    state.counters["prepare_median_ms"] = median(prepare.wall) * 1e3;
    state.counters["prepare_refused"] = static_cast<double>(prepare.refused);
    state.counters["rename_cpu_s"] = sum(rename.cpu);
    state.counters["rename_median_ms"] = median(rename.wall) * 1e3;
    state.counters["rename_refused"] = static_cast<double>(rename.refused);
    state.counters["failed"] = static_cast<double>(prepare.failed + rename.failed);
  }
}
BENCHMARK(BM_RenameRefusalChecks)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
