// Semantic tokens and formatting of one large generated event file, through the built
// qelvok-server driven over JSON-RPC like an editor, on the rules of bench/rules/hoi4: 4,700 lines
// of about 660 characters, each `flag_N = { set_variable = { var = … value = 12.5 } … }` with 13
// blocks, under `country_event = { … immediate = { … } }` (about 63,000 blocks, 2.8 MB).
// Each figure runs from sending the request to the moment the client has read the whole answer:
// - semanticTokens/full after a one-character change (so the answer is computed, not cached),
//   target under 100 ms;
// - formatting of the whole document, target under 100 ms.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_server.hpp"
#include "server_process.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

constexpr std::chrono::milliseconds kTimeout{600000};
constexpr int kLines = 4700;
constexpr int kInnerBlocks = 12;

std::string big_event_text() {
  std::string text = "namespace = bench\ncountry_event = {\n\tid = bench.1\n\timmediate = {\n";
  for (int n = 0; n < kLines; ++n) {
    text += "\t\tflag_" + std::to_string(n) + " = {";
    for (int j = 0; j < kInnerBlocks; ++j) {
      text += " set_variable = { var = bench_variable_" + std::to_string(j) + " value = 12.5 }";
    }
    text += " }\n";
  }
  text += "\t}\n}\n";
  return text;
}

// One server with the document open and validated, shared by the benchmarks of this file.
struct BigDocument {
  fs::path root;
  std::unique_ptr<ServerProcess> server;
  std::string uri;
  std::string text;
  int version = 1;

  BigDocument() {
    root = fs::temp_directory_path() / ("qelvok-bench-big-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "events");
    text = big_event_text();
    std::ofstream(root / "events/big.txt", std::ios::binary) << text;
    ServerOptions options;
    options.unset_env = {"QELVOK_LOG", "QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE"};
    server = std::make_unique<ServerProcess>(options);
    const std::string folder = "file://" + root.string();
    json::object init{{"rulesCache", (fs::path(QELVOK_SOURCE_DIR) / "bench" / "rules" / "hoi4").string()},
                      {"language", "hoi4"},
                      {"cacheDir", (root / ".cache").string()}};
    qelvok::bench::initialize_and_wait_for_scan(*server, folder, std::move(init), kTimeout);
    uri = folder + "/events/big.txt";
    server->notify("textDocument/didOpen",
                   json::object{{"textDocument",
                                 json::object{{"uri", uri}, {"languageId", "paradox"}, {"version", version}, {"text", text}}}});
    wait_diagnostics();
  }
  ~BigDocument() {
    server.reset();
    fs::remove_all(root);
  }

  void wait_diagnostics() {
    server->wait_for(
        [&](const Message& m) {
          return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == uri;
        },
        kTimeout);
  }

  // Changes one character of the last line's value and waits for the new text's diagnostics.
  void touch() {
    text[text.size() - 8] = text[text.size() - 8] == '5' ? '4' : '5';
    ++version;
    server->notify("textDocument/didChange",
                   json::object{{"textDocument", json::object{{"uri", uri}, {"version", version}}},
                                {"contentChanges", json::array{json::object{{"text", text}}}}});
    wait_diagnostics();
  }

  // Milliseconds from sending the request to having read its answer; none without a result.
  std::optional<double> time(std::string_view method, json::object params) {
    params["textDocument"] = json::object{{"uri", uri}};
    const auto sent = std::chrono::steady_clock::now();
    const auto answer = server->wait_response(server->request(method, std::move(params)), kTimeout);
    if (!answer || !answer->result() || answer->result()->is_null()) return std::nullopt;
    return std::chrono::duration<double, std::milli>(answer->received_at - sent).count();
  }
};

BigDocument& document() {
  static BigDocument doc;
  return doc;
}

void BM_SemanticTokensFull(benchmark::State& state) {
  auto& doc = document();
  for (auto _ : state) {
    doc.touch();
    const auto ms = doc.time("textDocument/semanticTokens/full", json::object{});
    if (!ms) {
      state.SkipWithError("semanticTokens/full gave no result");
      break;
    }
    state.SetIterationTime(*ms / 1000.0);
  }
  state.counters["bytes"] = static_cast<double>(doc.text.size());
}

void BM_Formatting(benchmark::State& state) {
  auto& doc = document();
  for (auto _ : state) {
    const auto ms = doc.time("textDocument/formatting",
                             json::object{{"options", json::object{{"tabSize", 4}, {"insertSpaces", true}}}});
    if (!ms) {
      state.SkipWithError("formatting gave no edit");
      break;
    }
    state.SetIterationTime(*ms / 1000.0);
  }
}

BENCHMARK(BM_SemanticTokensFull)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_Formatting)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
