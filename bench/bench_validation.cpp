// Validation benchmarks: a generated 5,000-line file validated against a generated mid-size rules
// set on one thread (target under 50 ms), the same work on 8 files and 8 threads (near-linear
// scaling), a pathological alias fan-out file that stops at the alias branch limit (target
// under 2 s), and the value predicates with their heap allocations per pass. The common case of
// the predicates allocates none; the one allocation per pass is the rule set lower-casing the
// 32-byte mixed-case DNA text for the enum test.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "game/scope_registry.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"
#include "validation/common.hpp"
#include "validation/entry.hpp"

#include "allocation_counter.hpp"

namespace {

namespace common = qelvok::validation::common;
namespace st = qelvok::string_table;

// Times the twelve value predicates over fourteen token texts that have been interned beforehand.
// The texts cover numbers, booleans, dates, a percentage, a quoted string, a variable and plain
// identifiers, so a predicate meets tokens it should reject as well as ones it should accept.
void BM_TokenPredicates(benchmark::State& state) {
  const st::StringTable table = st::new_table();
  qelvok::rules::RuleSet rules;
  rules.enums.push_back({"colours", "colours", {"red", "green", "blue", "Cyan", "magenta", "yellow"}});
  // The enum list is filled in by hand rather than loaded from a rules file, so build has to run
  // after the push_back and before the rule set is handed to token_in_enum.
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
    // The counter is read at the start and end of each pass and only the difference is added up,
    // so allocations made by interning, by building the rules or by the benchmark loop itself stay
    // out of the figure.
    const std::uint64_t before = g_allocations;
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
    // The sum is passed on so that the compiler cannot drop the predicate calls as having no
    // effect.
    benchmark::DoNotOptimize(accepted);
    allocations += g_allocations - before;
    ++passes;
  }
  // One item is one predicate call on one token: 14 ids times 12 predicates gives 168 items per
  // pass. The 12 is written by hand and must follow the number of calls in the loop above.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ids.size() * 12));
  state.counters["allocs_per_pass"] = passes ? static_cast<double>(allocations) / static_cast<double>(passes) : 0.0;
}
BENCHMARK(BM_TokenPredicates);

// Times number_form on seven spellings of numbers, with and without trailing zeros, sign and
// exponent. Three of them, 0.0015, 1.5e-3 and 15E-4, write the same value in different ways.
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

// ---- whole-file validation

namespace v = qelvok::validation;

// generated_event wraps its key numbers with kTriggers and kEffects, so the keys it writes are
// among those generated_rules defines. kTriggers must stay even: a trigger's scope follows from
// whether its number is odd, and wrapping by an odd count would change that.
constexpr int kTriggers = 300;
constexpr int kEffects = 300;
constexpr int kFanOut = 8;

// A mid-size rules set: one event type, 300 triggers and 300 effects in two scopes, control
// blocks, scope targets, duplicated keys (two branches each), and one key with eight variants.
std::string generated_rules() {
  // The fixed part of the rules. The two scope_field aliases let a link such as capital or owner
  // open a block of further triggers or effects, which the generated events rely on for their
  // nested blocks.
  std::string out = R"(types = {
    type[event] = {
        path = "events"
    }
}
event = {
    ## cardinality = 0..1
    title = scalar
    ## cardinality = 0..1
    trigger = {
        alias_name[trigger] = alias_match_left[trigger]
    }
    ## cardinality = 0..1
    immediate = {
        alias_name[effect] = alias_match_left[effect]
    }
    ## cardinality = 0..inf
    option = {
        name = scalar
        alias_name[effect] = alias_match_left[effect]
    }
}
enums = {
    enum[modes] = { fast slow careful }
}
scopes = {
    Country = { aliases = { country } }
    Planet = { aliases = { planet } }
}
links = {
    owner = {
        input_scopes = planet
        output_scope = country
    }
    capital = {
        input_scopes = country
        output_scope = planet
    }
}
alias[trigger:scope_field] = {
    alias_name[trigger] = alias_match_left[trigger]
}
alias[effect:scope_field] = {
    alias_name[effect] = alias_match_left[effect]
}
)";
  // The first literal is made a std::string because two character pointers cannot be joined with a
  // plus sign.
  for (const char* control : {"AND", "OR", "NOT"})
    out += std::string("alias[trigger:") + control + "] = {\n    alias_name[trigger] = alias_match_left[trigger]\n}\n";
  // Even numbers get the country scope and odd ones planet, so trig_4 is a country trigger and
  // trig_5 a planet one.
  for (int i = 0; i < kTriggers; ++i)
    out += "## scope = " + std::string(i % 2 ? "planet" : "country") + "\nalias[trigger:trig_" + std::to_string(i) +
           "] = bool\n";
  for (int i = 0; i < kEffects; ++i) {
    const std::string name = "eff_" + std::to_string(i);
    // Every third effect takes a plain integer and the others a block with an amount and an
    // optional mode. generated_event repeats this test on the number in the name to write a value
    // of the right shape, so the two must change together.
    if (i % 3 == 0) {
      out += "alias[effect:" + name + "] = int\n";
    } else {
      out += "alias[effect:" + name + "] = {\n    amount = int\n    ## cardinality = 0..1\n    mode = enum[modes]\n}\n";
    }
  }
  // Each dup key is defined twice, once as an integer and once as a block, so a use of it has two
  // branches to choose from.
  for (int i = 0; i < 20; ++i) {
    out += "alias[effect:dup_" + std::to_string(i) + "] = int\n";
    out += "alias[effect:dup_" + std::to_string(i) + "] = {\n    amount = int\n}\n";
  }
  // The eight variants share the key fan and accept the same nested effects. Only the tag name,
  // tag_0 to tag_7, tells them apart.
  for (int i = 0; i < kFanOut; ++i)
    out += "alias[effect:fan] = {\n    ## cardinality = 0..inf\n    alias_name[effect] = alias_match_left[effect]\n"
           "    ## cardinality = 0..1\n    tag_" + std::to_string(i) + " = int\n}\n";
  return out;
}

// One event of 25 lines, with a few findings (an unknown key, a trigger in the wrong scope).
std::string generated_event(int n) {
  // Steps of two keep the triggers of one event in one scope: event 2 uses trig_14, 16, 18, 20 and
  // 22, all country, while event 3 uses trig_21 to trig_29, all planet.
  const auto t = [n](int k) { return "trig_" + std::to_string((n * 7 + k * 2) % kTriggers); };
  const auto e = [n](int k) { return "eff_" + std::to_string((n * 11 + k) % kEffects); };
  std::string out = "ev_" + std::to_string(n) + " = {\n";
  out += "    title = ev_" + std::to_string(n) + "_title\n";
  out += "    trigger = {\n";
  out += "        " + t(0) + " = yes\n";
  out += "        " + t(1) + " = no\n";
  // The number is odd for every n, so this is a planet trigger, which fits the scope that capital
  // leads to.
  out += "        capital = { trig_" + std::to_string((n * 2 + 1) % kTriggers) + " = yes }\n";
  out += "        OR = { " + t(2) + " = yes " + t(3) + " = no }\n";
  out += "        NOT = { " + t(4) + " = yes }\n";
  // Also odd for every n, but written outside the capital block, so a planet trigger stands
  // directly in the event's own scope.
  out += "        trig_" + std::to_string((n * 2 + 3) % kTriggers) + " = yes\n";
  out += "    }\n";
  out += "    immediate = {\n";
  for (int k = 0; k < 4; ++k) {
    const std::string name = e(k);
    // Dropping the four characters of "eff_" leaves the number that decides the shape. For event 1
    // the names are eff_11 to eff_14: eff_12 is written as "= 1" and the other three as blocks.
    if (std::stoi(name.substr(4)) % 3 == 0) {
      out += "        " + name + " = " + std::to_string(k) + "\n";
    } else {
      out += "        " + name + " = { amount = " + std::to_string(k) + " mode = fast }\n";
    }
  }
  // capital leads from country to planet and owner back to country. The integer here and the block
  // on the next line use both branches of the dup keys: event 25 writes dup_5 = 4 and dup_8 = {
  // amount = 2 }.
  out += "        capital = { owner = { dup_" + std::to_string(n % 20) + " = 4 } }\n";
  out += "        dup_" + std::to_string((n + 3) % 20) + " = { amount = 2 }\n";
  out += "        unknown_effect_" + std::to_string(n % 5) + " = 1\n";
  out += "    }\n";
  out += "    option = {\n";
  out += "        name = ev_" + std::to_string(n) + "_a\n";
  // The same shape test, inline: event 2 gives eff_27 the plain value 1, while eff_28 on the next
  // line gets a block.
  out += "        " + e(5) + " = " + (std::stoi(e(5).substr(4)) % 3 == 0 ? "1" : "{ amount = 1 }") + "\n";
  out += "        capital = { " + e(6) + " = " + (std::stoi(e(6).substr(4)) % 3 == 0 ? "2" : "{ amount = 2 }") + " }\n";
  out += "    }\n";
  out += "    option = {\n";
  out += "        name = ev_" + std::to_string(n) + "_b\n";
  out += "    }\n";
  out += "}\n";
  return out;
}

std::string generated_file(int lines) {
  std::string out;
  int n = 0;
  // The count advances by 25 per event, so 5000 gives 200 events, numbered 0 to 199. A remainder
  // below 25 adds nothing, and an argument below 25 gives an empty text.
  for (int written = 0; written + 25 <= lines; written += 25) out += generated_event(n++);
  return out;
}

// Every event nests the eight-variant key six deep: the walk fans out until the alias branch
// limit stops it.
std::string fan_out_file() {
  std::string out;
  for (int n = 0; n < 2000; ++n) {
    out += "fan_" + std::to_string(n) + " = {\n    immediate = {\n        ";
    // With eight variants tried at each of six levels, one event could reach 8 to the power of 6,
    // or 262,144, paths. The innermost key x is not defined by the rules.
    for (int d = 0; d < 6; ++d) out += "fan = { ";
    out += "x = 1";
    for (int d = 0; d < 6; ++d) out += " }";
    out += "\n    }\n}\n";
  }
  return out;
}

// The rules, scopes and string table shared by the file benchmarks. The files must be parsed with
// this same strings table, since the rules were loaded with it. It is declared before inputs and
// is ready when the constructor body runs.
struct ValidationFixture {
  qelvok::string_table::StringTable strings = qelvok::string_table::new_table();
  v::ValidationInputs inputs;

  ValidationFixture() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qelvok_bench_rules_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before load_rules reads it.
    std::ofstream(dir / "rules.qzt", std::ios::binary) << generated_rules();
    qelvok::rules::LoadedRules loaded = qelvok::rules::load_rules(dir.string(), strings, qelvok::rules::kRulesScanBudget);
    std::filesystem::remove_all(dir);
    inputs.rules = std::make_shared<const qelvok::rules::RuleSet>(std::move(loaded.rules));
    // Built from inputs.rules and not from loaded.rules, which has just been moved from.
    inputs.scopes = std::make_shared<const qelvok::game::ScopeRegistry>(
        qelvok::game::scope_registry::build(inputs.rules->scopes, inputs.rules->links));
    inputs.strings = strings;
    inputs.game = 9;  // custom
  }
};

ValidationFixture& validation_fixture() {
  // A static local is initialised once even when several threads arrive together, so with 8
  // threads one builds the fixture and the others wait for it.
  static ValidationFixture fixture;
  return fixture;
}

// One file per thread, each parsed once. The time is the wall time of one file; with 8 threads,
// near-linear scaling shows as a time close to the single-thread one.
void BM_ValidateFile(benchmark::State& state) {
  ValidationFixture& fixture = validation_fixture();
  const std::string text = generated_file(5000);
  const qelvok::parser::ParsedFile file = qelvok::parser::parse_string(text, fixture.strings);
  const std::string path = "events/generated_" + std::to_string(state.thread_index()) + ".txt";
  std::size_t findings = 0;
  for (auto _ : state) {
    const v::Diagnostics found = v::validate_prepared(file, path, fixture.inputs);
    findings = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  // Counters are summed over the threads by default. Averaging them keeps this the number of
  // findings in one file for both thread counts.
  state.counters["findings"] = benchmark::Counter(static_cast<double>(findings), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_ValidateFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(8);

// Calls run_validation directly because its result carries the alias branch count beside the
// diagnostics. Both counters describe the last iteration.
void BM_AliasFanOut(benchmark::State& state) {
  ValidationFixture& fixture = validation_fixture();
  const std::string text = fan_out_file();
  const qelvok::parser::ParsedFile file = qelvok::parser::parse_string(text, fixture.strings);
  std::uint64_t branches = 0;
  bool stopped = false;
  for (auto _ : state) {
    const v::RunResult result = v::ctx::run_validation(file, "events/fan_out.txt", fixture.inputs, nullptr, nullptr);
    branches = result.alias_branches;
    // The stop is recognised by the last diagnostic's code. The empty test comes first because
    // back() on an empty list is undefined.
    stopped = !result.diagnostics.empty() && result.diagnostics.back().code == std::string_view("QZ277");
    benchmark::DoNotOptimize(result.diagnostics.data());
  }
  state.counters["alias_branches"] = static_cast<double>(branches);
  state.counters["stopped_with_QZ277"] = stopped ? 1.0 : 0.0;
}
BENCHMARK(BM_AliasFanOut)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
