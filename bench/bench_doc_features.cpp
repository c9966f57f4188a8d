// Document features on generated building files with the rules of tests/fixtures/doc_features:
// semantic tokens of a 20,000-line file (target under 150 ms), a full-token cache hit on a 1 MB
// file (target under 2 ms), hover at cursors spread over a 5,000-line file (p95 target under
// 15 ms) and inlay hints for a 200-line range of a 5,000-line file (target under 20 ms).
#include <benchmark/benchmark.h>

#include <boost/json/value_from.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/hover/hover_text.hpp"
#include "analysis/hover/cursor_context.hpp"
#include "analysis/index_update.hpp"
#include "analysis/inlay/inlay_hints.hpp"
#include "analysis/semantic/semantic_tokens.hpp"
#include "game/scope_registry.hpp"
#include "info/workspace_info.hpp"
#include "jsonrpc/message.hpp"
#include "lsp/core/state.hpp"
#include "lsp/doc_features/semantic_token_cache.hpp"
#include "lsp/documents/document_store.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/loc/loc_inlay_titles.hpp"
#include "lsp/loc/loc_text.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "string_table/string_table.hpp"
#include "support/hash.hpp"
#include "validation/entry.hpp"
#include "validation/scope_changes.hpp"

namespace {

namespace sem = qelvok::analysis::semantic;
namespace v = qelvok::validation;
using Clock = std::chrono::steady_clock;

// Indexing, token collection, hover and scope changes all get this same path, so they treat the
// generated text as one file. The text exists only in memory.
constexpr const char* kPath = "common/buildings/generated.txt";

// Ten lines per entity: an enum value, a number, a localisation key, a scope, a type reference,
// an alias block with a scope change and a block of bare enum values.
std::string generated(std::uint32_t lines) {
  std::string text;
  // Only whole steps of 10 produce an entity and a remainder is dropped: 5000 gives b_0 to b_499,
  // and 25 gives b_0 and b_1.
  for (std::uint32_t n = 0, at = 0; at + 10 <= lines; ++n, at += 10) {
    const std::string name = "b_" + std::to_string(n);
    text += name + " = {\n    size = large\n    cost = 5\n    title = " + name +
            "_title\n    owner_scope = root\n    upgrade = b_1\n    potential = {\n        owner = { has_owner = yes }\n"
            "    }\n    tags = { large huge }\n}\n";
    // Dropping the last newline puts the comment on the line of the closing brace, as in "} #
    // b_0".
    text.pop_back();
    text += " # " + name + "\n";
  }
  return text;
}

// Everything the benchmarks read about one generated file. The inputs point into info without
// owning it, so info must outlive them and its type index must not be replaced once the
// constructor is done.
struct Mod {
  qelvok::string_table::StringTable strings = qelvok::string_table::new_table();
  std::shared_ptr<const qelvok::rules::RuleSet> rules;
  std::shared_ptr<const qelvok::game::ScopeRegistry> scopes;
  qelvok::info::WorkspaceInfo info = qelvok::info::new_info();
  std::string text;
  std::shared_ptr<const qelvok::parser::ParsedFile> file;
  std::vector<std::uint32_t> line_starts;
  v::ValidationInputs inputs;

  // The order matters: the scopes are built from the loaded rules, indexing needs both the rules
  // and the parsed file, and the inputs are filled last from the finished parts. Rules and text go
  // through the same string table.
  explicit Mod(std::uint32_t lines) {
    auto loaded = qelvok::rules::load_rules(std::string(QELVOK_SOURCE_DIR) + "/tests/fixtures/doc_features/rules", strings,
                                            qelvok::rules::kRulesScanBudget);
    rules = std::make_shared<const qelvok::rules::RuleSet>(std::move(loaded.rules));
    scopes = std::make_shared<const qelvok::game::ScopeRegistry>(
        qelvok::game::scope_registry::build(rules->scopes, rules->links));
    // No workspace scan runs here, as the single file is integrated directly below, so the index
    // is marked ready by hand.
    info.type_index.make_mut().ready = true;
    text = generated(lines);
    file = std::make_shared<const qelvok::parser::ParsedFile>(qelvok::parser::parse_string(text, strings));
    qelvok::analysis::integrate_file(info, kPath, *file, kPath, *rules, strings,
                                     qelvok::analysis::collect_file(*rules, *file, kPath, strings), false);
    line_starts = *qelvok::lsp::build_line_starts(text);
    // This aliasing constructor with an empty owner gives a non-null pointer that counts no
    // references and deletes nothing. It is taken after integrate_file, when the index is filled.
    inputs.type_index = std::shared_ptr<const qelvok::index::type_index::TypeIndex>(std::shared_ptr<const void>(),
                                                                                   &info.type_index.get());
    inputs.rules = rules;
    inputs.scopes = scopes;
    inputs.strings = strings;
    inputs.game = 9;
  }
};

// About 200 bytes per ten lines: 52,000 lines make a little over 1 MB.
constexpr std::uint32_t kOneMegabyteLines = 52000;

// Each Mod is built on the first call that asks for its size and kept until the program ends. The
// benchmarks call this before their timed loops, so loading rules, parsing and indexing are not
// measured. Any count other than 5000 and kOneMegabyteLines gets the file of 20,000.
const Mod& mod_of(std::uint32_t lines) {
  if (lines == 5000) {
    static const Mod small(5000);
    return small;
  }
  if (lines == kOneMegabyteLines) {
    static const Mod megabyte(kOneMegabyteLines);
    return megabyte;
  }
  static const Mod large(20000);
  return large;
}

std::vector<double> sorted(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values;
}
// Expects ascending values and rounds the position down without interpolating. With 10 values, q =
// 0.95 gives 0.95 * 9 = 8.55, so index 8, the ninth value; no values give 0.
double quantile(const std::vector<double>& values, double q) {
  return values.empty() ? 0.0 : values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

void BM_SemanticTokensFull(benchmark::State& state) {
  const Mod& m = mod_of(20000);
  const sem::RuleInputs rule_inputs{m.inputs, kPath};
  std::size_t tokens = 0;
  for (auto _ : state) {
    // Collecting, encoding and flattening are all timed, with nothing reused from the previous
    // pass.
    auto encoded = sem::flatten(sem::encode_tokens(
        sem::collect_document_tokens(*m.file, m.strings, m.text, m.line_starts, "utf-16", &rule_inputs, std::nullopt)));
    // The flat form has five integers for each token, so 10 integers are 2 tokens.
    tokens = encoded.size() / 5;
    benchmark::DoNotOptimize(encoded);
  }
  state.counters["tokens"] = static_cast<double>(tokens);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.text.size()));
}
BENCHMARK(BM_SemanticTokensFull)->Unit(benchmark::kMillisecond);

void BM_SemanticTokensCacheHit(benchmark::State& state) {
  // About 1 MB of text with its real tokens cached under the URI; a hit is what the full request
  // does for an unchanged text: the store's hash of the open text, the look-up, a fresh id, the
  // tokens written as the answer's JSON text and the response framed as it goes to the editor.
  const Mod& m = mod_of(kOneMegabyteLines);
  const sem::RuleInputs rule_inputs{m.inputs, kPath};
  auto data = sem::flatten(sem::encode_tokens(
      sem::collect_document_tokens(*m.file, m.strings, m.text, m.line_starts, "utf-16", &rule_inputs, std::nullopt)));
  auto server = qelvok::lsp::ServerState::create();
  const std::string uri = "file:///mod/common/buildings/big.txt";
  const auto text = std::make_shared<const std::string>(m.text);
  // The open document and the cached tokens are stored with this one hash. The look-up passes the
  // hash from the open document, which is how the cached answer is matched to the text.
  const auto text_hash = qelvok::support::fnv1a64(*text);
  server->document_store.insert_open_document(uri, qelvok::lsp::OpenDocument::opened(text, 1), text_hash);
  // The size has to be read here, because the next statement moves the data into the cache.
  state.counters["tokens"] = static_cast<double>(data.size() / 5);
  qelvok::lsp::semantic::store_tokens(*server, uri, "0", std::move(data), text_hash);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Declared outside the block so that the lock covers only the look-up; the snapshot is used
    // after the mutex is free.
    std::optional<qelvok::lsp::OpenDocumentSnapshot> open;
    {
      std::lock_guard lock(server->document_store_mutex);
      open = server->document_store.lookup_open_document(uri);
    }
    auto hit = open ? qelvok::lsp::semantic::cached_full_answer(*server, open->text_hash, uri) : std::nullopt;
    // A miss ends the benchmark with an error, so its time is never reported as that of a hit.
    if (!hit) {
      state.SkipWithError("no cache hit");
      break;
    }
    // The hit is already JSON text and is moved into the response, so the token array is not
    // serialised again.
    const auto response = qelvok::jsonrpc::encode_response(qelvok::jsonrpc::RequestId(7),
                                                          qelvok::jsonrpc::EncodedResult{std::move(*hit)});
    bytes = response.size();
    benchmark::DoNotOptimize(response.data());
  }
  state.counters["MB"] = static_cast<double>(m.text.size()) / (1 << 20);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.text.size()));
}
BENCHMARK(BM_SemanticTokensCacheHit)->Unit(benchmark::kMicrosecond);

void BM_Hover(benchmark::State& state) {
  const Mod& m = mod_of(5000);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cursors;
  // 7919 shares no factor with 5000, so the 499 cursors fall on different lines: 1, 2920, 839 and
  // so on. Characters run from 4 to 23.
  for (std::uint32_t i = 0; i < 499; ++i) cursors.emplace_back(1 + (i * 7919u) % 5000u, 4 + i % 20);
  std::vector<double> millis;
  std::size_t next = 0;
  for (auto _ : state) {
    // The index wraps, so the cursors repeat when there are more than 499 iterations.
    const auto [line, character] = cursors[next++ % cursors.size()];
    // The library reports a mean time, while a percentile needs each sample, so every pass also
    // reads the clock itself. The time for storing the sample stays out of it.
    const auto start = Clock::now();
    // As the request does: the document's lines, the cursor's column in characters, the context.
    const auto lines = qelvok::lsp::lines::DocumentLines::create(m.text, "utf-16", qelvok::support::paths::TextSource::Editor);
    // Lines here count from 1 but char_column takes them from 0. The column is capped at 65535.
    const std::uint32_t column = std::min<std::uint32_t>(lines.char_column(line - 1, character), 65535);
    std::string text;
    // A cursor without a context leaves the text empty but still counts as a sample, so the
    // percentiles include such quick answers.
    if (auto context = qelvok::analysis::hover::cursor_context(*m.file, kPath, m.inputs, line, column)) {
      text = qelvok::analysis::hover::hover_markdown(context->cursor_node, context->symbol, context->category,
                                                     context->description, context->required_scopes, context->scopes,
                                                     false, m.rules.get());
    }
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    benchmark::DoNotOptimize(text);
  }
  const auto ordered = sorted(std::move(millis));
  state.counters["p50_ms"] = quantile(ordered, 0.50);
  state.counters["p95_ms"] = quantile(ordered, 0.95);
}
BENCHMARK(BM_Hover)->Unit(benchmark::kMicrosecond);

void BM_InlayHintsRange(benchmark::State& state) {
  const Mod& m = mod_of(5000);
  qelvok::lsp::LocText texts;
  // The keys b_0 to b_499 are the names of the 500 entities that generated(5000) writes.
  for (int n = 0; n < 500; ++n) {
    texts.insert(qelvok::index::SharedText("b_" + std::to_string(n)), "file:///mod/localisation/english/l_english.yml",
                 qelvok::localization::Language::English, "Building " + std::to_string(n));
  }
  // These lines count from 0, unlike those given to scope_changes_in_range below.
  const qelvok::analysis::inlay::Range range{{2400, 0}, {2600, 0}};
  std::size_t hints = 0;
  for (auto _ : state) {
    // As the request does: the document's lines first, then titles and scope hints.
    const auto lines = qelvok::lsp::lines::DocumentLines::create(m.text, "utf-16", qelvok::support::paths::TextSource::Editor);
    const qelvok::lsp::loc_text::TitleContext context{lines, m.info.type_index.get(), texts};
    std::vector<qelvok::analysis::inlay::Hint> titles;
    qelvok::analysis::inlay::collect_hints(
        m.file->children, *m.file, m.strings, range,
        [&](std::string_view value, std::uint32_t line, std::uint32_t column, bool bare)
            -> std::optional<qelvok::analysis::inlay::Hint> {
          // The callback receives column before bare, while title_for_key takes bare before
          // column. Both convert silently, so a swap would still compile.
          auto hint = qelvok::lsp::loc_text::title_for_key(context, value, line, bare, column);
          if (!hint) return std::nullopt;
          // The title comes back as the server's hint type and is rebuilt as the analysis type, so
          // that merge_hints can join it with the scope hints.
          return qelvok::analysis::inlay::Hint{{hint->position.line, hint->position.character}, hint->label};
        },
        titles);
    const auto changes = v::position::scope_changes_in_range(*m.file, kPath, m.inputs, range.start.line + 1,
                                                             range.end.line + 2, v::kMaxScopeChanges);
    auto merged = qelvok::analysis::inlay::merge_hints(
        std::move(titles), qelvok::analysis::inlay::scope_hints(changes, *m.scopes, lines.lines, "utf-16", range));
    hints = merged.size();
    benchmark::DoNotOptimize(merged);
  }
  state.counters["hints"] = static_cast<double>(hints);
}
BENCHMARK(BM_InlayHintsRange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
