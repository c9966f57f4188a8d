// Value predicates of validation: every token test of the value matcher over a mix of scalar
// texts, with the heap allocations per pass. The common case allocates none; the one allocation
// per pass is the rule set lower-casing the 32-byte mixed-case DNA text for the enum test.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"
#include "validation/common.hpp"

// Every heap allocation is counted; storage comes from malloc and goes back to free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace common = qelvok::validation::common;
namespace st = qelvok::string_table;

void BM_TokenPredicates(benchmark::State& state) {
  const st::StringTable table = st::new_table();
  qelvok::rules::RuleSet rules;
  rules.enums.push_back({"colours", "colours", {"red", "green", "blue", "Cyan", "magenta", "yellow"}});
  qelvok::rules::build(rules);
  std::vector<st::StringId> ids;
  for (const char* text : {"0.5", "yes", "NO", "1444.11.11", "1444.11.11.12", "Green", "50%", "\"quoted text\"",
                           "-12", "1e-3", "@variable", "0123456789abcdefABCDEF0123456789", "some_long_identifier",
                           "deadbeef"}) {
    ids.push_back(st::intern(table, text).exact);
  }
  std::uint64_t allocations = 0;
  std::uint64_t passes = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    int accepted = 0;
    for (const st::StringId id : ids) {
      accepted += common::token_is_dynamic_value(table, id);
      accepted += common::token_int_in_range(table, id, -100, 100);
      accepted += common::token_float_in_range(table, id, -1.0, 1.0);
      accepted += common::token_is_bool(table, id);
      accepted += common::token_is_percent(table, id);
      accepted += common::token_is_date(table, id);
      accepted += common::token_is_datetime(table, id);
      accepted += common::token_is_ck2_dna(table, id);
      accepted += common::token_is_ck2_dna_property(table, id);
      accepted += common::token_in_enum(table, id, rules, "colours");
      accepted += common::token_number_within(table, id, 0.0, 10.0);
      accepted += common::token_equals_unquoted(table, id, "quoted TEXT") == common::TokenAnswer::Yes;
    }
    benchmark::DoNotOptimize(accepted);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    ++passes;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ids.size() * 12));
  state.counters["allocs_per_pass"] = passes ? static_cast<double>(allocations) / static_cast<double>(passes) : 0.0;
}
BENCHMARK(BM_TokenPredicates);

void BM_NumberForm(benchmark::State& state) {
  const char* texts[] = {"1", "1.500", "0.0015", "1.5e-3", "15E-4", "-0.25", "123456.789"};
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const char* text : texts) sum += common::number_form(text);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * std::size(texts)));
}
BENCHMARK(BM_NumberForm);

}  // namespace

BENCHMARK_MAIN();
