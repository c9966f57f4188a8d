// Requests on one big open document through the built qelvok-server, driven over JSON-RPC like
// an editor. The document is a generated event file of 4,700 lines of about 660 characters under
// `country_event = { id = … is_triggered_only = yes immediate = { … } }`, each line `N = {
// set_key = { lhs = Name value = 12.5 } … }` with 13 nested blocks (about 65,800 blocks, 3 MB),
// validated without a finding by a small rules set written beside the mod (an integer key holding
// set_key clauses, each a scalar and a float).
//
// Each round replaces the text with one value changed (a full-text didChange, as the server
// syncs) and times, from sending to the last byte of the answer read by the client:
// - typing: didChange to its publishDiagnostics, less the 250 ms debounce (target 100 ms); the
//   change's frame is written as JSON text before the clock starts, so the client's own
//   serialisation of the 3 MB text is not counted;
// - documentSymbol, hierarchical (target 200 ms);
// - semanticTokens/full (target 100 ms; a new text each round, so no cached answer);
// - formatting of the whole document (target 100 ms);
// - completion at 20 positions, p95 (target 20 ms);
// - hover at 20 positions, p95 (target 5 ms).
// The medians of the rounds are reported (p95 over every round's positions for completion and
// hover), with the sizes of the answers. Figures are printed as a table too.
// QELVOK_BENCH_SERVER names another server binary to drive (an earlier build, to compare).
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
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

constexpr std::chrono::milliseconds kTimeout{600000};
constexpr std::size_t kLines = 4700;
constexpr std::size_t kBlocksPerLine = 13;
constexpr std::size_t kPositions = 20;
constexpr int kRounds = 5;
constexpr double kDebounceMs = 250;
// The document's first line of `N = { … }` (after "country_event = {", "id", "is_triggered_only" and
// "immediate = {").
constexpr std::size_t kFirstBlockLine = 4;
constexpr std::string_view kIndent = "        ";

constexpr const char* kRules = R"(types = {
    ## type_key_filter = country_event
    type[event] = {
        path = "events"
        name_field = id
    }
}
event = {
    id = scalar
    ## cardinality = 0..1
    is_triggered_only = bool
    ## cardinality = 0..1
    immediate = {
        ## cardinality = 0..inf
        int = {
            ## cardinality = 0..inf
            set_key = {
                lhs = scalar
                value = float
            }
        }
    }
}
)";

// The value of block `b` of line `n`; round `r` changes the first one of line r * 937.
std::string block_text(std::size_t n, std::size_t b, int round) {
  std::string name = "Name_" + std::to_string(n) + "_" + std::to_string(b);
  name.resize(16, 'x');
  const bool changed = round > 0 && b == 0 && n == (static_cast<std::size_t>(round) * 937) % kLines;
  return "set_key = { lhs = " + name + " value = " + (changed ? "12." + std::to_string(round) : std::string("12.5")) +
         " }";
}

std::string document_text(int round) {
  std::string text = "country_event = {\n    id = bench.1\n    is_triggered_only = yes\n    immediate = {\n";
  for (std::size_t n = 0; n < kLines; ++n) {
    text += kIndent;
    text += std::to_string(n) + " = {";
    for (std::size_t b = 0; b < kBlocksPerLine; ++b) text += " " + block_text(n, b, round);
    text += " }\n";
  }
  text += "    }\n}\n";
  return text;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

std::size_t count_symbols(const json::value& list) {
  if (!list.is_array()) return 0;
  std::size_t n = 0;
  for (const auto& symbol : list.as_array()) {
    ++n;
    if (const auto* children = symbol.as_object().if_contains("children")) n += count_symbols(*children);
  }
  return n;
}

struct Timed {
  double ms = 0;
  std::optional<Message> answer;
};

// One request, from sending it to the client's read of the answer's last byte.
Timed timed_request(ServerProcess& server, std::string_view method, json::object params) {
  const auto sent = Clock::now();
  const auto id = server.request(method, std::move(params));
  Timed out;
  out.answer = server.wait_response(id, kTimeout);
  const auto end = out.answer ? out.answer->received_at : Clock::now();
  out.ms = std::chrono::duration<double, std::milli>(end - sent).count();
  return out;
}

json::object document_params(const std::string& uri) {
  return json::object{{"textDocument", json::object{{"uri", uri}}}};
}

json::object position_params(const std::string& uri, std::size_t line, std::size_t character) {
  return json::object{{"textDocument", json::object{{"uri", uri}}},
                      {"position", json::object{{"line", line}, {"character", character}}}};
}

// The column of key `key` in block `b` of document line `line` (ASCII text).
std::size_t column_in_block(const std::string& line_text, std::size_t b, std::string_view key) {
  std::size_t at = 0;
  for (std::size_t i = 0; i <= b; ++i) at = line_text.find("set_key", at + 1);
  return line_text.find(key, at);
}

std::string line_of(const std::string& text, std::size_t line) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < line; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

struct Workspace {
  fs::path root;
  explicit Workspace(const std::string& name) {
    root = fs::canonical(fs::temp_directory_path()) / ("qelvok-bench-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "mod/events");
    fs::create_directories(root / "rules");
    std::ofstream(root / "rules/00_big.qzt", std::ios::binary) << kRules;
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void start(ServerProcess& server, const Workspace& ws) {
  json::object init{{"rulesCache", (ws.root / "rules").string()},
                    {"language", "custom"},
                    {"cacheDir", (ws.root / ".cache").string()}};
  json::object capabilities{
      {"textDocument", json::object{{"documentSymbol", json::object{{"hierarchicalDocumentSymbolSupport", true}}}}}};
  qelvok::bench::initialize_and_wait_for_scan(server, "file://" + (ws.root / "mod").string(), std::move(init),
                                              kTimeout, std::move(capabilities));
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

void BM_BigDocumentRequests(benchmark::State& state) {
  const Workspace ws("big-document");
  const std::string uri = "file://" + (ws.root / "mod/events/big_event.txt").string();
  const std::string opened = document_text(0);
  std::vector<double> typing, symbols, tokens, formatting, completion, hover;
  double symbol_count = 0, symbol_bytes = 0, token_bytes = 0, edit_count = 0, diagnostics = 0;
  for (auto _ : state) {
    ServerOptions options;
    options.unset_env = {"QELVOK_LOG", "QELVOK_PROFILE", "QELVOK_NAV_SNAPSHOT_HOLD_FILE"};
    if (const char* other = std::getenv("QELVOK_BENCH_SERVER")) options.executable = other;
    ServerProcess server(options);
    start(server, ws);
    server.notify("textDocument/didOpen",
                  json::object{{"textDocument", json::object{{"uri", uri},
                                                             {"languageId", "paradox"},
                                                             {"version", 1},
                                                             {"text", opened}}}});
    const auto first = publication(server, uri, 1);
    if (!first) {
      state.SkipWithError("the document was not published");
      return;
    }
    diagnostics = static_cast<double>(first->params()->at("diagnostics").as_array().size());
    for (const auto& d : first->params()->at("diagnostics").as_array()) {
      std::printf("diagnostic at open: %s\n", json::serialize(d.at("message")).c_str());
    }
    for (int round = 1; round <= kRounds; ++round) {
      const std::string text = document_text(round);
      // The frame is written as JSON text before the clock starts: the figure is the server's
      // time from the bytes sent to the publication read, not the client's serialisation.
      const std::string change = qelvok::testsupport::frame(json::serialize(json::object{
          {"jsonrpc", "2.0"},
          {"method", "textDocument/didChange"},
          {"params", json::object{{"textDocument", json::object{{"uri", uri}, {"version", round + 1}}},
                                  {"contentChanges", json::array{json::object{{"text", text}}}}}}}));
      const auto sent = Clock::now();
      server.send_raw(change);
      const auto published = publication(server, uri, round + 1);
      if (!published) {
        state.SkipWithError("the change was not published");
        return;
      }
      typing.push_back(std::chrono::duration<double, std::milli>(published->received_at - sent).count() - kDebounceMs);

      auto symbol_answer = timed_request(server, "textDocument/documentSymbol", document_params(uri));
      symbols.push_back(symbol_answer.ms);
      if (symbol_answer.answer && symbol_answer.answer->result()) {
        symbol_count = static_cast<double>(count_symbols(*symbol_answer.answer->result()));
        symbol_bytes = static_cast<double>(json::serialize(*symbol_answer.answer->result()).size());
      }
      auto token_answer = timed_request(server, "textDocument/semanticTokens/full", document_params(uri));
      tokens.push_back(token_answer.ms);
      if (token_answer.answer && token_answer.answer->result()) {
        token_bytes = static_cast<double>(json::serialize(*token_answer.answer->result()).size());
      }
      auto format_params = document_params(uri);
      format_params["options"] = json::object{{"tabSize", 4}, {"insertSpaces", true}};
      auto format_answer = timed_request(server, "textDocument/formatting", std::move(format_params));
      formatting.push_back(format_answer.ms);
      if (format_answer.answer && format_answer.answer->result() && format_answer.answer->result()->is_array()) {
        edit_count = static_cast<double>(format_answer.answer->result()->as_array().size());
      }
      for (std::size_t i = 0; i < kPositions; ++i) {
        const std::size_t line = kFirstBlockLine + (i * 233 + static_cast<std::size_t>(round) * 17) % kLines;
        const std::string row = line_of(text, line);
        const std::size_t b = (i + static_cast<std::size_t>(round)) % kBlocksPerLine;
        completion.push_back(
            timed_request(server, "textDocument/completion", position_params(uri, line, column_in_block(row, b, "value")))
                .ms);
        hover.push_back(
            timed_request(server, "textDocument/hover", position_params(uri, line, column_in_block(row, b, "set_key") + 2))
                .ms);
      }
    }
  }
  const double median_typing = percentile(typing, 0.5);
  const double median_symbols = percentile(symbols, 0.5);
  const double median_tokens = percentile(tokens, 0.5);
  const double median_formatting = percentile(formatting, 0.5);
  const double p95_completion = percentile(completion, 0.95);
  const double p95_hover = percentile(hover, 0.95);
  state.counters["document_MB"] = static_cast<double>(opened.size()) / 1e6;
  state.counters["diagnostics"] = diagnostics;
  state.counters["typing_ms"] = median_typing;
  state.counters["document_symbol_ms"] = median_symbols;
  state.counters["symbols"] = symbol_count;
  state.counters["symbols_MB"] = symbol_bytes / 1e6;
  state.counters["semantic_tokens_ms"] = median_tokens;
  state.counters["tokens_MB"] = token_bytes / 1e6;
  state.counters["formatting_ms"] = median_formatting;
  state.counters["format_edits"] = edit_count;
  state.counters["completion_p95_ms"] = p95_completion;
  state.counters["hover_p95_ms"] = p95_hover;
  std::printf("big document: %zu lines, %.2f MB, %.0f diagnostics at open; medians of %d rounds\n", kLines + 6,
              static_cast<double>(opened.size()) / 1e6, diagnostics, kRounds);
  std::printf("  %-36s %8.1f ms (max %.1f)\n", "typing (didChange -> publish - 250)", median_typing,
              typing.empty() ? 0.0 : *std::max_element(typing.begin(), typing.end()));
  std::printf("  %-36s %8.1f ms (%.0f symbols, %.1f MB)\n", "documentSymbol", median_symbols, symbol_count,
              symbol_bytes / 1e6);
  std::printf("  %-36s %8.1f ms (%.1f MB)\n", "semanticTokens/full", median_tokens, token_bytes / 1e6);
  std::printf("  %-36s %8.1f ms (%.0f edits)\n", "formatting", median_formatting, edit_count);
  std::printf("  %-36s %8.1f ms (p50 %.1f)\n", "completion p95", p95_completion, percentile(completion, 0.5));
  std::printf("  %-36s %8.1f ms (p50 %.1f)\n", "hover p95", p95_hover, percentile(hover, 0.5));
}
BENCHMARK(BM_BigDocumentRequests)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
