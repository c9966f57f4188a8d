// Completion: localisation-key candidates over 500,000 keys (target under 2 ms), the ASCII
// subsequence filter (target 50 M labels/s as items_per_second), a script completion in a clause
// whose type has 50,000 instances (p95 target under 30 ms), a localisation-file completion
// over 500,000 keys (p95 target under 20 ms) and, through the built qelvok-server, completions at
// 20 places of a generated 2.8 MB event file (p95 target under 20 ms), also each right after an
// edit of it, and the replay of an event typed at 100 and 300 ms a key with a completion inside
// every key typed (how many answers offer the key). Latencies are reported as p50_ms and p95_ms.
// QELVOK_BENCH_SERVER names another server binary to drive (an earlier build, to compare).
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "analysis/completion/filter.hpp"
#include "analysis/completion/loc_keys.hpp"
#include "analysis/completion/request.hpp"
#include "analysis/completion/scope_names.hpp"
#include "game/scope_registry.hpp"
#include "info/workspace_info.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "string_table/string_table.hpp"
#include "bench_server.hpp"
#include "server_process.hpp"

namespace {

namespace ac = qelvok::analysis::completion;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kKeys = 500000;

// 500,000 distinct keys in byte order, packed as the localisation rebuild packs them.
struct KeyCorpus {
  std::string bytes;
  std::vector<std::size_t> offsets{0};
  std::vector<std::uint64_t> masks;

  KeyCorpus() {
    static const char* const kWords[] = {"event", "trait", "building", "decision", "mission", "modifier",
                                         "country", "desc", "title", "tooltip", "name", "effect"};
    std::vector<std::string> keys;
    keys.reserve(kKeys);
    for (std::size_t i = 0; i < kKeys; ++i) {
      keys.push_back(std::string(kWords[i % 12]) + "_" + kWords[(i / 12) % 12] + "_" + std::to_string(i));
    }
    std::sort(keys.begin(), keys.end());
    for (const std::string& key : keys) {
      bytes += key;
      offsets.push_back(bytes.size());
      masks.push_back(ac::loc_keys::character_mask(key));
    }
  }
  ac::loc_keys::SortedKeys view() const { return ac::loc_keys::SortedKeys{bytes, offsets, masks}; }
};

const KeyCorpus& corpus() {
  static const KeyCorpus c;
  return c;
}

void report_latencies(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void BM_CandidateKeys(benchmark::State& state, const char* typed) {
  const auto view = corpus().view();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    ac::loc_keys::CandidateSet set(typed);
    ac::loc_keys::add_from_index(set, view, typed);
    benchmark::DoNotOptimize(set.keys());
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  report_latencies(state, ms);
}
BENCHMARK_CAPTURE(BM_CandidateKeys, prefix, "trait_na")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CandidateKeys, subsequence, "ttlx9")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CandidateKeys, empty, "")->Unit(benchmark::kMillisecond);

void BM_MatchesTypedAscii(benchmark::State& state) {
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < 10000; ++i) labels.push_back("country_event_title_" + std::to_string(i));
  std::size_t matched = 0;
  for (auto _ : state) {
    for (const std::string& label : labels) matched += ac::filter::matches_typed(label, "cevt9");
  }
  benchmark::DoNotOptimize(matched);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * labels.size()));
}
BENCHMARK(BM_MatchesTypedAscii);

void BM_ScriptCompletion50kInstances(benchmark::State& state) {
  const auto strings = qelvok::string_table::new_table();
  qelvok::rules::LoadedRules loaded = qelvok::rules::load_rules(
      std::string(QELVOK_SOURCE_DIR) + "/tests/fixtures/pipeline/completion_rules", strings,
      qelvok::rules::kRulesScanBudget);
  auto rules = std::make_shared<const qelvok::rules::RuleSet>(std::move(loaded.rules));
  qelvok::info::WorkspaceInfo info = qelvok::info::new_info();
  qelvok::index::type_index::TypeCollection units;
  for (std::size_t i = 0; i < 50000; ++i) {
    qelvok::index::type_index::FoundInstance instance;
    instance.name = "unit_" + std::to_string(i);
    units["small_unit"].push_back(std::move(instance));
  }
  qelvok::info::type_index_mut(info).merge("common/small_units/u.txt", std::move(units));
  const std::string text = "a = {\n    name = yes\n    small = {\n        unit_12\n    }\n}\n";
  const auto tree = qelvok::parser::parse_string(text, strings);
  qelvok::validation::ValidationInputs inputs;
  inputs.rules = rules;
  inputs.strings = strings;
  inputs.type_index = std::shared_ptr<const qelvok::index::type_index::TypeIndex>(
      std::shared_ptr<const qelvok::index::type_index::TypeIndex>(), &info.type_index.get());
  inputs.scopes = std::make_shared<const qelvok::game::ScopeRegistry>(
      qelvok::game::scope_registry::build(rules->scopes, rules->links));
  std::vector<double> ms;
  std::size_t answered = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    ac::CompletionContext context;
    context.rules = rules.get();
    context.info = &info;
    context.scopes = inputs.scopes;
    context.game = "custom";
    context.relative_path = "common/armies/a.txt";
    const auto word = ac::request::word_at_cursor(text, 3, 15, "utf-16");
    context.typed = word.typed;
    auto build = ac::request::build_script(tree, inputs, text, 3, 15, "utf-16", context, {});
    auto limited = ac::filter::limit_items(std::move(build.batch), word.typed, true, true, 750, 1000);
    ac::request::apply_edit_range(limited.items, word.range);
    answered = limited.items.size();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["items"] = static_cast<double>(answered);
  report_latencies(state, ms);
}
BENCHMARK(BM_ScriptCompletion50kInstances)->Unit(benchmark::kMillisecond);

void BM_LocalisationCompletion(benchmark::State& state) {
  const auto view = corpus().view();
  const std::string text = "l_english:\n key:0 \"$trait_na\"\n";
  std::vector<double> ms;
  std::size_t answered = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto cursor = ac::scope_names::loc_context_at(text, 1, 17, "utf-16");
    const auto range = ac::scope_names::loc_word_range(text, 1, 17, cursor, "utf-16");
    const std::string typed = "trait_na";
    ac::loc_keys::CandidateSet set(typed);
    ac::loc_keys::add_from_index(set, view, typed);
    auto items = ac::scope_names::localisation_items(set.keys(), "stellaris", nullptr, cursor);
    items = ac::filter::retain_matching(std::move(items), typed);
    ac::request::apply_edit_range(items, range);
    answered = items.size();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["items"] = static_cast<double>(answered);
  report_latencies(state, ms);
}
BENCHMARK(BM_LocalisationCompletion)->Unit(benchmark::kMillisecond);

// An event file of 4,700 lines of about 660 characters, each a block of 12 blocks (about 63,000
// blocks, 2.8 MB), in the immediate block of one country event.
std::string big_event_file(std::size_t lines = 4700) {
  std::string text = "country_event = {\n    id = big.1\n    immediate = {\n";
  for (std::size_t i = 0; i < lines; ++i) {
    text += "        n" + std::to_string(i) + " = {";
    for (std::size_t j = 0; j < 12; ++j)
      text += " set_key = { lhs = Name_of_variable_" + std::to_string(j) + " value = 12.5 }";
    text += " }\n";
  }
  text += "    }\n}\n";
  return text;
}

// The built qelvok-server (or QELVOK_BENCH_SERVER) on the rules of bench/rules/hoi4, in a mod of its
// own whose events/big.txt is open with `text` and validated once.
struct BigDocumentSession {
  static constexpr std::chrono::milliseconds kTimeout{120000};
  std::filesystem::path root;
  std::string text;
  std::string uri;
  qelvok::testsupport::ServerProcess server;

  static qelvok::testsupport::ServerOptions options() {
    qelvok::testsupport::ServerOptions options;
    options.unset_env = {"QELVOK_LOG", "QELVOK_PROFILE"};
    if (const char* other = std::getenv("QELVOK_BENCH_SERVER")) options.executable = other;
    return options;
  }

  BigDocumentSession(std::string_view name, std::string document)
      : root(std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))),
        text(std::move(document)),
        uri("file://" + (root / "events" / "big.txt").string()),
        server(options()) {
    namespace fs = std::filesystem;
    namespace json = boost::json;
    fs::remove_all(root);
    fs::create_directories(root / "events");
    qelvok::bench::initialize_and_wait_for_scan(
        server, "file://" + root.string(),
        json::object{{"rulesCache", (fs::path(QELVOK_SOURCE_DIR) / "bench" / "rules" / "hoi4").string()},
                     {"language", "hoi4"},
                     {"cacheDir", (root / ".cache").string()}},
        kTimeout);
    server.notify("textDocument/didOpen",
                  json::object{{"textDocument", json::object{{"uri", uri},
                                                             {"languageId", "paradox"},
                                                             {"version", 1},
                                                             {"text", text}}}});
    server.wait_for(
        [&](const qelvok::testsupport::Message& m) {
          return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == uri;
        },
        kTimeout);
  }
  ~BigDocumentSession() {
    server.close_stdin();
    server.wait_exit(kTimeout);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

void BM_CompletionBigDocumentServer(benchmark::State& state) {
  namespace json = boost::json;
  BigDocumentSession session("qelvok-bench-completion", big_event_file());
  constexpr auto kTimeout = BigDocumentSession::kTimeout;
  auto& server = session.server;
  const std::string& text = session.text;
  const std::string& uri = session.uri;
  // Ten places on the key side of the immediate block (after a line's last brace) and ten inside
  // a line's first nested block (after its opening brace), spread over the file.
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    lines.push_back(std::string_view(text).substr(at, nl - at));
    at = nl + 1;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> places;
  for (std::uint32_t k = 0; k < 10; ++k) {
    const std::uint32_t line = 3 + k * 470 + 17;
    places.emplace_back(line, static_cast<std::uint32_t>(lines[line].size()));
    places.emplace_back(line + 100, static_cast<std::uint32_t>(lines[line + 100].find("set_key = { ") + 12));
  }
  std::vector<double> ms;
  std::size_t answered = 0;
  for (auto _ : state) {
    for (const auto& [line, character] : places) {
      const auto start = Clock::now();
      const auto id = server.request(
          "textDocument/completion",
          json::object{{"textDocument", json::object{{"uri", uri}}},
                       {"position", json::object{{"line", line}, {"character", character}}}});
      const auto answer = server.wait_response(id, kTimeout);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (answer && answer->result() && answer->result()->is_object())
        answered += answer->result()->at("items").as_array().size();
    }
  }
  state.counters["items_per_pass"] = static_cast<double>(answered) / static_cast<double>(state.iterations());
  report_latencies(state, ms);
}
BENCHMARK(BM_CompletionBigDocumentServer)->Unit(benchmark::kMillisecond)->Iterations(10);

// The event file of state.range(0) lines (4,700: 2.8 MB; 800: 0.5 MB) while it is edited: at each
// of 20 lines one value is changed (a ranged didChange) and a completion is asked at the start of
// the line right after it, before the change is validated, so the document's stored tree is older
// than its text. p95 of the completions, sending to answer.
void BM_CompletionBigDocumentTypingServer(benchmark::State& state) {
  namespace json = boost::json;
  const auto line_count = static_cast<std::size_t>(state.range(0));
  BigDocumentSession session("qelvok-bench-completion-typing", big_event_file(line_count));
  constexpr auto kTimeout = BigDocumentSession::kTimeout;
  auto& server = session.server;
  const std::string& text = session.text;
  const std::string& uri = session.uri;
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    lines.push_back(std::string_view(text).substr(at, nl - at));
    at = nl + 1;
  }
  state.counters["document_MB"] = static_cast<double>(text.size()) / 1e6;
  std::int64_t version = 1;
  std::vector<double> ms;
  std::size_t answered = 0;
  for (auto _ : state) {
    for (std::uint32_t k = 0; k < 20; ++k) {
      const auto line = static_cast<std::uint32_t>(3 + k * (line_count / 20) + 11);
      // The last digit of the line's first value ("12.5") becomes another digit.
      const auto digit = static_cast<std::uint32_t>(lines[line].find("12.5") + 3);
      const json::object range{{"start", json::object{{"line", line}, {"character", digit}}},
                               {"end", json::object{{"line", line}, {"character", digit + 1}}}};
      ++version;
      server.notify("textDocument/didChange",
                    json::object{{"textDocument", json::object{{"uri", uri}, {"version", version}}},
                                 {"contentChanges", json::array{json::object{
                                                        {"range", range}, {"text", std::to_string(version % 10)}}}}});
      // The start of the line: the key side of the immediate block (its effects).
      const std::uint32_t character = 8;
      const auto start = Clock::now();
      const auto id = server.request(
          "textDocument/completion",
          json::object{{"textDocument", json::object{{"uri", uri}}},
                       {"position", json::object{{"line", line}, {"character", character}}}});
      const auto answer = server.wait_response(id, kTimeout);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (answer && answer->result() && answer->result()->is_object())
        answered += answer->result()->at("items").as_array().size();
    }
  }
  state.counters["items_per_pass"] = static_cast<double>(answered) / static_cast<double>(state.iterations());
  report_latencies(state, ms);
}
BENCHMARK(BM_CompletionBigDocumentTypingServer)->Arg(4700)->Arg(800)->Unit(benchmark::kMillisecond)->Iterations(10);

// The event typed into an empty document of events/, one key at a time (a line break with
// the next line's indentation is one key), through the built qelvok-server on the rules of
// bench/rules/hoi4.
constexpr std::string_view kTypedEvent =
    "country_event = {\n"
    "\tid = typed.1\n"
    "\ttitle = typed.1.t\n"
    "\tdesc = typed.1.d\n"
    "\tpicture = GFX_report_event_generic\n"
    "\tis_triggered_only = yes\n"
    "\ttrigger = {\n"
    "\t\thas_country_flag = typed_flag\n"
    "\t\tis_ai = no\n"
    "\t\thas_war = yes\n"
    "\t\toriginal_tag = GER\n"
    "\t}\n"
    "\timmediate = {\n"
    "\t\tset_country_flag = typed_flag\n"
    "\t\tadd_political_power = 50\n"
    "\t\tadd_stability = 0.05\n"
    "\t}\n"
    "\toption = {\n"
    "\t\tname = typed.1.a\n"
    "\t\tadd_war_support = 0.1\n"
    "\t\thidden_effect = {\n"
    "\t\t\tclr_country_flag = typed_flag\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

// The text an editor shows once `typed` is typed: each brace still open is closed on a line of
// its own below the cursor, indented as the line that opened it.
std::string with_closed_braces(std::string_view typed) {
  std::vector<std::size_t> open;
  std::size_t indent = 0;
  bool line_start = true;
  for (const char c : typed) {
    if (c == '\n') {
      indent = 0;
      line_start = true;
      continue;
    }
    if (line_start && c == '\t') {
      ++indent;
      continue;
    }
    line_start = false;
    if (c == '{') open.push_back(indent);
    if (c == '}' && !open.empty()) open.pop_back();
  }
  std::string text(typed);
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    text += '\n';
    text.append(*it, '\t');
    text += '}';
  }
  return text + "\n";
}

// One key of the replay: the text once it is typed, the cursor after it and, inside a field's
// key (below the first line), the key: the item the completion asked there should offer.
struct TypedKey {
  std::size_t end = 0;
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  std::string wanted;
};

std::vector<TypedKey> typed_keys(std::string_view text) {
  std::vector<TypedKey> keys;
  std::uint32_t line = 0, character = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\n') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] == '\t') ++end;
      ++line;
      character = static_cast<std::uint32_t>(end - i - 1);
      keys.push_back(TypedKey{end, line, character, {}});
      i = end;
      continue;
    }
    ++character;
    TypedKey key{i + 1, line, character, {}};
    const std::size_t line_start = text.rfind('\n', i) == std::string_view::npos ? 0 : text.rfind('\n', i) + 1;
    const std::size_t word_start = text.find_first_not_of('\t', line_start);
    const std::size_t word_end = text.find(" = ", word_start);
    if (line > 0 && text[i] != '\t' && i >= word_start && i < word_end && word_end < text.find('\n', i))
      key.wanted = std::string(text.substr(word_start, word_end - word_start));
    keys.push_back(std::move(key));
    ++i;
  }
  return keys;
}

// The replay at state.range(0) ms a key: each key is sent as a full-text didChange of the text an
// editor that closes braces shows, and inside a field's key a completion follows at once; the next key goes out on the pace's tick. Counters:
// requests, wanted_offered (answers that offer the key being typed) and their share.
void BM_CompletionTypedEventServer(benchmark::State& state) {
  namespace fs = std::filesystem;
  namespace json = boost::json;
  const auto pace = std::chrono::milliseconds(state.range(0));
  const fs::path root = fs::temp_directory_path() / ("qelvok-bench-completion-typed-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "events");
  constexpr std::chrono::milliseconds kTimeout(120000);
  const std::vector<TypedKey> keys = typed_keys(kTypedEvent);
  std::size_t requests = 0, offered = 0;
  for (auto _ : state) {
    qelvok::testsupport::ServerOptions options;
    options.unset_env = {"QELVOK_LOG", "QELVOK_PROFILE"};
    if (const char* other = std::getenv("QELVOK_BENCH_SERVER")) options.executable = other;
    qelvok::testsupport::ServerProcess server(options);
    qelvok::bench::initialize_and_wait_for_scan(
        server, "file://" + root.string(),
        json::object{{"rulesCache", (fs::path(QELVOK_SOURCE_DIR) / "bench" / "rules" / "hoi4").string()},
                     {"language", "hoi4"},
                     {"cacheDir", (root / ".cache").string()}},
        kTimeout);
    const std::string uri = "file://" + (root / "events" / "typed.txt").string();
    server.notify("textDocument/didOpen",
                  json::object{{"textDocument",
                                json::object{{"uri", uri}, {"languageId", "paradox"}, {"version", 1}, {"text", ""}}}});
    server.wait_for(
        [&](const qelvok::testsupport::Message& m) {
          return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == uri;
        },
        kTimeout);
    std::int64_t version = 1;
    auto tick = Clock::now();
    for (const TypedKey& key : keys) {
      std::this_thread::sleep_until(tick);
      tick += pace;
      ++version;
      server.notify("textDocument/didChange",
                    json::object{{"textDocument", json::object{{"uri", uri}, {"version", version}}},
                                 {"contentChanges",
                                  json::array{json::object{{"text", with_closed_braces(kTypedEvent.substr(0, key.end))}}}}});
      if (key.wanted.empty()) continue;
      const auto id = server.request(
          "textDocument/completion",
          json::object{{"textDocument", json::object{{"uri", uri}}},
                       {"position", json::object{{"line", key.line}, {"character", key.character}}}});
      const auto answer = server.wait_response(id, kTimeout);
      ++requests;
      if (!answer || !answer->result() || !answer->result()->is_object()) continue;
      for (const auto& item : answer->result()->at("items").as_array()) {
        if (item.at("label").as_string() == key.wanted) {
          ++offered;
          break;
        }
      }
    }
    server.close_stdin();
    server.wait_exit(kTimeout);
  }
  state.counters["requests"] = static_cast<double>(requests) / static_cast<double>(state.iterations());
  state.counters["wanted_offered"] = static_cast<double>(offered) / static_cast<double>(state.iterations());
  state.counters["offered_share"] = requests == 0 ? 0.0 : static_cast<double>(offered) / static_cast<double>(requests);
  fs::remove_all(root);
}
BENCHMARK(BM_CompletionTypedEventServer)->Arg(100)->Arg(300)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
