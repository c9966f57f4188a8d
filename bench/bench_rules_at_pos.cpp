// Position queries on a generated 20,000-line file of building entities: the rules at a cursor
// (latency per query with its median and 95th percentile; the target is a p95 under 5 ms) and
// the scope changes of a range holding 200 transitions (the target is under 10 ms per call).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/scope_registry.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "string_table/string_table.hpp"
#include "validation/entry.hpp"
#include "validation/rules_at_pos.hpp"
#include "validation/scope_changes.hpp"

namespace {

namespace v = qelvok::validation;

constexpr const char* kPath = "common/buildings/generated.txt";
constexpr std::uint32_t kLines = 20000;

// Eleven lines per entity; three scope changes each (the entity, owner, capital).
const char* const kEntity[] = {
    " = {\n",
    "    category = military\n",
    "    cost = 5\n",
    "    potential = {\n",
    "        owner = {\n",
    "            capital = { is_rich = yes }\n",
    "        }\n",
    "        all_of = { is_rich = no }\n",
    "    }\n",
    "    flags = { first second third }\n",
    "}\n",
};
constexpr std::uint32_t kEntityLines = 11;

struct Fixture {
  qelvok::string_table::StringTable strings = qelvok::string_table::new_table();
  v::ValidationInputs inputs;
  qelvok::parser::ParsedFile file;
  std::uint32_t lines = 0;

  Fixture() {
    qelvok::rules::LoadedRules loaded =
        qelvok::rules::load_rules(std::string(QELVOK_SOURCE_DIR) + "/tests/fixtures/validation/positions/rules",
                                  strings, qelvok::rules::kRulesScanBudget);
    inputs.rules = std::make_shared<const qelvok::rules::RuleSet>(std::move(loaded.rules));
    inputs.scopes = std::make_shared<const qelvok::game::ScopeRegistry>(
        qelvok::game::scope_registry::build(inputs.rules->scopes, inputs.rules->links));
    inputs.strings = strings;
    inputs.game = 1;  // stellaris
    std::string text;
    for (std::uint32_t n = 0; lines + kEntityLines <= kLines; ++n, lines += kEntityLines) {
      text += "building_" + std::to_string(n);
      for (const char* line : kEntity) text += line;
    }
    file = qelvok::parser::parse_string(text, strings);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_RulesAtPos(benchmark::State& state) {
  const Fixture& f = fixture();
  // Cursor positions spread over the whole file, each in a different place of its entity.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cursors;
  for (std::uint32_t i = 0; i < 997; ++i) {
    const std::uint32_t line = 1 + static_cast<std::uint32_t>((static_cast<std::uint64_t>(i) * 7919) % f.lines);
    cursors.emplace_back(line, 4 + i % 20);
  }
  std::vector<double> millis;
  millis.reserve(1 << 16);
  std::size_t next = 0;
  std::size_t answered = 0;
  for (auto _ : state) {
    const auto [line, column] = cursors[next++ % cursors.size()];
    const auto start = std::chrono::steady_clock::now();
    auto result = v::rules_at_pos(f.file, kPath, f.inputs, line, column, state.range(0) != 0);
    const auto stop = std::chrono::steady_clock::now();
    answered += result.has_value();
    benchmark::DoNotOptimize(result);
    millis.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(millis.begin(), millis.end());
  const auto at = [&](double q) { return millis.empty() ? 0.0 : millis[static_cast<std::size_t>(q * (millis.size() - 1))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
  state.counters["answered"] = static_cast<double>(answered) / static_cast<double>(std::max<std::size_t>(1, millis.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RulesAtPos)->Arg(0)->Arg(1)->ArgNames({"full_merge"})->Unit(benchmark::kMicrosecond);

void BM_ScopeChangesInRange(benchmark::State& state) {
  const Fixture& f = fixture();
  // A range in the middle of the file with more than 200 transitions; the call stops at 200.
  const std::uint32_t first = f.lines / 2;
  const std::uint32_t last = first + 100 * kEntityLines;
  std::size_t found = 0;
  for (auto _ : state) {
    auto changes = v::position::scope_changes_in_range(f.file, kPath, f.inputs, first, last, v::kMaxScopeChanges);
    found = changes.size();
    benchmark::DoNotOptimize(changes);
  }
  state.counters["changes"] = static_cast<double>(found);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ScopeChangesInRange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
