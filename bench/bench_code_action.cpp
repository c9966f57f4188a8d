// Code actions and commands on generated inputs: the code action answer for 2,000 diagnostics of
// a 5 MB document (no parse), from the request's parameters to the response text, fix-all planning over 5,000 files with 20 fixes each, the baseline
// write of 100,000 distinct keys, the entity graph of depth 3 over 50,000 entities with 500,000
// references, and 1,000,000 pushes into the workspace-symbol heap.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <boost/json.hpp>

#include "analysis/code_action/fix_plan.hpp"
#include "analysis/graph/entity_graph.hpp"
#include "analysis/graph/symbol_heap.hpp"
#include "lsp/baseline/baseline_runtime.hpp"
#include "lsp/code_action/code_action.hpp"
#include "lsp/documents/document_store.hpp"
#include "lsp/core/state.hpp"
#include "lsp/protocol/code_action.hpp"
#include "jsonrpc/message.hpp"

namespace {

namespace json = boost::json;
using namespace qelvok;

// About 5 MB of lines "\tkey_N = value_N\n".
std::string five_mb_text() {
  std::string text;
  for (std::size_t i = 0; text.size() < 5'000'000; ++i) text += "\tkey_" + std::to_string(i) + " = value_" + std::to_string(i) + "\n";
  return text;
}

// What the request handler does once it holds the document: the parameters read, the answer
// written from the store's line starts of the open text (built when the text changed, not per
// request) and the response framed as it goes to the editor.
void BM_CodeActions2000Diagnostics5MB(benchmark::State& state) {
  const auto text = five_mb_text();
  const auto starts = lsp::build_line_starts(text);
  json::array diagnostics;
  for (std::uint32_t i = 0; i < 2000; ++i) {
    const std::uint32_t line = 1 + i * 97;
    json::object edit{{"startLine", line}, {"startCol", 1}, {"endLine", line}, {"endCol", 4}, {"replacement", "KEY"}};
    diagnostics.push_back(json::object{{"code", "QZ" + std::to_string(100 + i % 50)},
                                       {"range", json::object{{"start", json::object{{"line", line - 1}, {"character", 1}}},
                                                              {"end", json::object{{"line", line - 1}, {"character", 4}}}}},
                                       {"message", "m"},
                                       {"data", json::object{{"qelvokFix", json::object{{"title", "t"}, {"edits", json::array{edit}}}}}}});
  }
  const json::value params = json::object{{"textDocument", json::object{{"uri", "file:///m/a.txt"}}},
                                          {"context", json::object{{"diagnostics", diagnostics}}}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The handler owns the parameters the frame decoder parsed and takes them apart.
    state.PauseTiming();
    json::value owned = params;
    state.ResumeTiming();
    auto request = lsp::protocol::read_code_action_params(std::move(owned));
    const lsp::lines::LineStartsView lines(text, *starts, "utf-16", qelvok::support::paths::TextSource::Editor);
    lsp::code_action::AnswerInputs in;
    in.uri = request.uri;
    in.text = text;
    in.lines = &lines;
    in.folder_uri = "file:///m";
    auto answer = lsp::code_action::code_action_answer(in, request.diagnostics, {});
    const auto response = jsonrpc::encode_response(jsonrpc::RequestId(7), jsonrpc::EncodedResult{std::move(answer)});
    bytes = response.size();
    benchmark::DoNotOptimize(response.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CodeActions2000Diagnostics5MB)->Unit(benchmark::kMillisecond);

void BM_FixAllPlanning5000Files(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "\tentry_" + std::to_string(i) + " = { value = yes }\n";
  std::vector<analysis::code_action::FileFixes> files;
  for (int f = 0; f < 5000; ++f) {
    analysis::code_action::FileFixes file{"file:///m/f" + std::to_string(f) + ".txt", {}};
    for (std::uint32_t k = 0; k < 20; ++k) {
      const std::uint32_t line = 1 + (k * 19 + static_cast<std::uint32_t>(f)) % 400;
      file.fixes.push_back({k, {line, 1, line, 6, "ENTRY"}});
    }
    files.push_back(std::move(file));
  }
  for (auto _ : state) {
    auto plans = analysis::code_action::plan_file_fixes(std::span<const analysis::code_action::FileFixes>(files),
                                                        [&text](const std::string&) { return &text; });
    benchmark::DoNotOptimize(plans);
  }
}
BENCHMARK(BM_FixAllPlanning5000Files)->Unit(benchmark::kMillisecond);

// The whole write of a baseline of 100,000 distinct keys: the text, the temporary file beside the
// target (created exclusively and flushed to stable storage) and the move over the target.
void BM_BaselineWrite100000Keys(benchmark::State& state) {
  lsp::TextMap<lsp::CaptureRecord> records;
  for (int f = 0; f < 1000; ++f) {
    lsp::CaptureRecord record;
    for (std::uint64_t k = 0; k < 100; ++k) record.text_keys.push_back((static_cast<std::uint64_t>(f) * 100 + k) * 0x9E3779B97F4A7C15ULL);
    records.insert_or_assign("file:///m/f" + std::to_string(f), std::move(record));
  }
  const auto root = std::filesystem::temp_directory_path() / ("qelvok-bench-baseline-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  const auto canonical = std::filesystem::canonical(root);
  auto server = lsp::ServerState::create();
  for (auto _ : state) {
    auto text = lsp::baseline_runtime::capture_file_text(records);
    auto staged = lsp::baseline_runtime::write_capture(*server, {}, canonical, canonical / "baseline.txt", text);
    auto* guard = std::get_if<lsp::baseline_runtime::CaptureGuard>(&staged);
    if (guard == nullptr) {
      state.SkipWithError(std::get<std::string>(staged).c_str());
      break;
    }
    if (auto error = lsp::baseline_runtime::commit_capture(std::move(*guard))) {
      state.SkipWithError(error->c_str());
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(canonical / "baseline.txt"));
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_BaselineWrite100000Keys)->Unit(benchmark::kMillisecond);

// 50,000 entities in 5,000 files; every entity is used by 10 others (500,000 references).
void BM_EntityGraphDepth3(benchmark::State& state) {
  using analysis::graph::GraphInstance;
  using analysis::graph::GraphUseSite;
  constexpr std::uint32_t kEntities = 50'000;
  std::vector<GraphInstance> instances;
  for (std::uint32_t i = 0; i < kEntities; ++i) {
    const std::uint32_t start = 1 + (i % 10) * 10;
    instances.push_back(GraphInstance{i % 2 ? "scripted_effect" : "scripted_trigger", "e" + std::to_string(i),
                                      "f" + std::to_string(i / 10), {start + 9, 0}, {start, 0}});
  }
  analysis::graph::GraphSources sources;
  sources.instances_of_type = [&](std::string_view type) {
    std::vector<GraphInstance> out;
    for (const auto& g : instances) {
      if (g.type == type) out.push_back(g);
    }
    return out;
  };
  sources.file_instances = [&](std::string_view file) {
    const auto f = static_cast<std::uint32_t>(std::stoul(std::string(file.substr(1))));
    return std::vector<GraphInstance>(instances.begin() + f * 10, instances.begin() + f * 10 + 10);
  };
  sources.use_sites_of = [&](std::string_view, std::string_view name, std::uint64_t cap) {
    const auto i = static_cast<std::uint32_t>(std::stoul(std::string(name.substr(1))));
    std::vector<GraphUseSite> sites;
    for (std::uint32_t k = 1; k <= 10 && sites.size() < cap; ++k) {
      const auto user = (i * 7 + k * 4099) % kEntities;
      sites.push_back(GraphUseSite{instances[user].file, {instances[user].start.line + 1, 4}});
    }
    return std::make_pair(sites, std::uint64_t{0});
  };
  sources.relative_text = [](std::string_view f) { return std::string(f); };
  sources.path_text = [](std::string_view f) { return std::string(f); };
  analysis::graph::GraphRequest request;
  request.entity_type = "scripted_trigger";
  request.max_depth = 3;
  for (auto _ : state) {
    auto result = analysis::graph::build_entity_graph(sources, request);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_EntityGraphDepth3)->Unit(benchmark::kMillisecond);

// 1,000,000 pushes into the workspace-symbol heap of 500: names spread so that the heap keeps
// being improved on, as a search over many entities does.
void BM_SymbolHeap1000000Pushes(benchmark::State& state) {
  std::vector<analysis::graph::SymbolCandidate> candidates;
  candidates.reserve(1'000'000);
  for (std::uint32_t i = 0; i < 1'000'000; ++i) {
    const std::uint32_t mixed = (i * 2654435761u) % 1'000'000u;
    candidates.push_back(analysis::graph::SymbolCandidate{static_cast<std::uint8_t>(mixed % 4),
                                                          "sym_" + std::to_string(mixed), "common/x.txt", i, 0,
                                                          std::nullopt, 12});
  }
  for (auto _ : state) {
    analysis::graph::CandidateHeap heap(500);
    for (const auto& candidate : candidates) analysis::graph::push_top_candidate(heap, candidate);
    benchmark::DoNotOptimize(heap.items.data());
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_SymbolHeap1000000Pushes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
