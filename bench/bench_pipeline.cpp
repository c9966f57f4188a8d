// The document pipeline's costs that an editor feels: validating a large script (without the
// debounce), choosing the dependents of a change among many open documents, and the usage check
// of a keystroke validation, which merges every other file's usages each time.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "analysis/index_update.hpp"
#include "analysis/script_validation.hpp"
#include "lsp/pipeline/dependents.hpp"
#include "lsp/pipeline/document_validation.hpp"
#include "lsp/core/state.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "support/hash.hpp"

namespace {

namespace qa = qelvok::analysis;
namespace ql = qelvok::lsp;

// QELVOK_SOURCE_DIR has to be a macro that expands to a string literal, because the path is formed
// by joining adjacent literals at compile time.
const char* const kRules = QELVOK_SOURCE_DIR "/tests/fixtures/pipeline/rules";

// Events of five lines each, every one firing the one before it.
std::string events_text(std::size_t lines) {
  // The first event has none before it and fires itself. The loop ends at the event count: 10000
  // lines give 2000 events of about 73 bytes, some 146 kB, which stays under the 200000-byte
  // bound.
  std::string text;
  for (std::size_t i = 0; text.size() < lines * 20 && i < lines / 5; ++i) {
    text += "ev_" + std::to_string(i) + " = {\n    title = ev_" + std::to_string(i) + "_title\n";
    text += "    count = " + std::to_string(i % 12) + "\n    fire = ev_" + std::to_string(i == 0 ? 0 : i - 1) + "\n}\n";
  }
  return text;
}

// Rules and script text are prepared once, outside the timing. Each iteration then parses, indexes
// and validates from a new info and a new string overlay, so no iteration starts with the previous
// one's index.
void BM_ValidateTenThousandLineScript(benchmark::State& state) {
  auto strings = qelvok::string_table::new_table();
  auto loaded = qelvok::rules::load_rules(kRules, strings, qelvok::rules::kRulesScanBudget);
  auto rules = std::make_shared<const qelvok::rules::RuleSet>(std::move(loaded.rules));
  const std::string text = events_text(10000);
  for (auto _ : state) {
    auto info = qelvok::info::new_info();
    info.type_index.make_mut().ready = true;
    auto overlay = qelvok::string_table::with_overlay(strings);
    const auto tree = qelvok::parser::parse_string(text, overlay);
    qa::integrate_file(info, "events/big.txt", tree, "events/big.txt", *rules, overlay,
                       qa::collect_file(*rules, tree, "events/big.txt", overlay), false);
    qelvok::validation::ValidationInputs inputs;
    // The aliasing constructor with an empty owner gives a pointer that owns nothing: the index
    // stays part of info, which must outlive inputs and the validation run. It is taken after
    // integrate_file, so it refers to the index that already holds this file.
    inputs.type_index = std::shared_ptr<const qelvok::index::type_index::TypeIndex>(
        std::shared_ptr<const void>(), &info.type_index.get());
    inputs.rules = rules;
    inputs.strings = overlay;
    qa::ScriptRunOptions options;
    // The same key as in integrate_file above and in the reference check below, so all three speak
    // of one file.
    options.index_key = "events/big.txt";
    options.collect_usages = true;
    // The callback captures rules and info by reference, so it is valid only within this
    // iteration.
    options.reference_check = [&](qa::UsageMap& usages) {
      return qa::unused_definitions(*rules, 255, info.type_index.get(), "events/big.txt", usages);
    };
    auto run = qa::validate_script(tree, "events/big.txt", inputs, options);
    benchmark::DoNotOptimize(run);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ValidateTenThousandLineScript)->Unit(benchmark::kMillisecond);

// The 128 documents share one parsed tree and have equal text and name keys; only their URIs
// differ.
void BM_SelectDependentsOf128OpenDocumentsNothingDirty(benchmark::State& state) {
  auto server = ql::ServerState::create();
  auto tree = std::make_shared<const qelvok::parser::ParsedFile>(
      qelvok::parser::parse_string("ev = { fire = other }\n", server->strings));
  for (int i = 0; i < 128; ++i) {
    const std::string uri = "file:///w/mod/events/e" + std::to_string(i) + ".txt";
    auto text = std::make_shared<const std::string>("ev = { fire = other }\n");
    ql::OpenDocument doc = ql::OpenDocument::opened(text, 1);
    doc.tree = tree;
    // Equal to the version the document was opened with, so the tree counts as parsed from the
    // current text.
    doc.tree_version = 1;
    server->document_store.insert_open_document(uri, std::move(doc), qelvok::support::fnv1a64(*text));
    server->document_name_keys[uri] = ql::NameKeySet{1, 2, 3, 4, 5, 6, 7, 8};
  }
  // An engaged optional holding an empty set, which is distinct from nullopt: the changed names
  // are known, and there are none.
  const std::optional<ql::HashSet> dirty = ql::HashSet{};
  for (auto _ : state) {
    auto selection = ql::validate::select_dependents(*server, "", dirty);
    benchmark::DoNotOptimize(selection);
  }
}
BENCHMARK(BM_SelectDependentsOf128OpenDocumentsNothingDirty)->Unit(benchmark::kMicrosecond);

// Only the check itself is timed; the usage maps and the index are built once before the loop.
void BM_TransientUsageCheckOverFiveThousandFiles(benchmark::State& state) {
  auto server = ql::ServerState::create();
  server->workspace_index_ready.store(true);
  auto loaded = qelvok::rules::load_rules(kRules, server->strings, qelvok::rules::kRulesScanBudget);
  const qelvok::rules::RuleSet& rules = loaded.rules;
  for (int f = 0; f < 5000; ++f) {
    qelvok::validation::UsageMap map;
    // The 40000 insertions wrap at 20000 names, so each name occurs in two files: ev_0 to ev_7 are
    // in both file 0 and file 2500.
    for (int n = 0; n < 8; ++n) map["event"].insert("ev_" + std::to_string((f * 8 + n) % 20000));
    server->usage_maps.emplace("file:///w/mod/events/f" + std::to_string(f) + ".txt", std::move(map));
  }
  auto info = qelvok::info::new_info();
  info.type_index.make_mut().ready = true;
  // 200 lines make 40 events, ev_0 to ev_39, and each of these names is also among the usages of
  // the other files.
  const auto tree = qelvok::parser::parse_string(events_text(200), server->strings);
  qa::integrate_file(info, "file:///w/mod/events/own.txt", tree, "events/own.txt", rules, server->strings,
                     qa::collect_file(rules, tree, "events/own.txt", server->strings), false);
  // The file's own usages are passed to the check as an argument and are not entered in
  // usage_maps.
  qelvok::validation::UsageMap own;
  own["event"].insert("ev_1");
  for (auto _ : state) {
    auto findings = ql::validate::check_unused_definitions_transient(*server, "file:///w/mod/events/own.txt", own, rules,
                                                                      255, info.type_index.get());
    benchmark::DoNotOptimize(findings);
  }
}
BENCHMARK(BM_TransientUsageCheckOverFiveThousandFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
