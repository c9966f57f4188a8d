// The logging spans of the pipeline and the scan, read from the server's log: a span closes with
// the time it was entered as its busy time, so a span whose work runs outside it (on another
// thread, or after the task that made it resumed elsewhere) would close with little busy time,
// and the events its body logs would not carry it.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "mod_session.hpp"
#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace spans_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;
using qelvok::testsupport::published;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// For a span's close line ("... outer{..}:name{fields}: target: close time.busy=X time.idle=Y"),
// the innermost span's name and the busy text; none for any other line.
std::optional<std::pair<std::string, std::string>> closed_span(std::string_view line) {
  static constexpr std::string_view kClose = ": close time.busy=";
  const std::size_t close = line.find(kClose);
  if (close == std::string_view::npos) return std::nullopt;
  const std::size_t busy_at = close + kClose.size();
  const std::string busy(line.substr(busy_at, line.find(' ', busy_at) - busy_at));
  // Drop ": target", then the innermost span's fields.
  std::string_view context = line.substr(0, close);
  context = context.substr(0, context.rfind(": "));
  std::size_t end = context.size();
  if (end > 0 && context[end - 1] == '}') {
    int depth = 0;
    while (end > 0) {
      --end;
      if (context[end] == '}') ++depth;
      if (context[end] == '{' && --depth == 0) break;
    }
  }
  const std::size_t begin = context.substr(0, end).find_last_of(": ");
  return std::make_pair(std::string(context.substr(begin == std::string_view::npos ? 0 : begin + 1,
                                                   end - (begin == std::string_view::npos ? 0 : begin + 1))),
                        busy);
}

// A span's close line: the innermost span's name, its busy and idle texts, and the whole line.
struct ClosedSpan {
  std::string name;
  std::string busy;
  std::string idle;
  std::string line;
};

std::vector<ClosedSpan> closed_spans(const std::string& log_text) {
  std::vector<ClosedSpan> out;
  std::istringstream log(log_text);
  for (std::string line; std::getline(log, line);) {
    const auto span = closed_span(line);
    if (!span) continue;
    const std::size_t idle_at = line.find("time.idle=");
    std::string idle = idle_at == std::string::npos ? std::string() : line.substr(idle_at + 10);
    idle = idle.substr(0, idle.find(' '));
    out.push_back(ClosedSpan{span->first, span->second, idle, line});
  }
  return out;
}

// "1.23ms", "45.6µs", "789ns", "2.00s" in nanoseconds; -1 for any other text.
double nanoseconds(std::string_view text) {
  static const std::vector<std::pair<std::string_view, double>> units{
      {"ns", 1.0}, {"\u00b5s", 1e3}, {"ms", 1e6}, {"s", 1e9}};
  for (const auto& [unit, scale] : units) {
    if (!text.ends_with(unit)) continue;
    const std::string number(text.substr(0, text.size() - unit.size()));
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    if (end == number.c_str() || *end != '\0') return -1;
    return value * scale;
  }
  return -1;
}

// The part of a log line before "{target}: {message}": the span context, empty without one.
std::string span_context(std::string_view line, std::string_view target_and_message) {
  const std::size_t at = line.find(target_and_message);
  if (at == std::string_view::npos) return {};
  const std::string_view before = line.substr(0, at);
  // "<time> <LEVEL> <context>: " or "<time> <LEVEL> "
  for (std::string_view level : {"TRACE ", "DEBUG ", " INFO ", " WARN ", "ERROR "}) {
    const std::size_t l = before.find(level);
    if (l != std::string_view::npos) {
      std::string_view rest = before.substr(l + level.size());
      while (rest.starts_with(' ')) rest.remove_prefix(1);
      return std::string(rest);
    }
  }
  return std::string(before);
}

// A rules document with many types and rules: its validation is measurable work.
std::string large_rules_document() {
  std::string text = "types = {\n";
  constexpr int kTypes = 600;
  for (int i = 0; i < kTypes; ++i) {
    text += "    type[t_" + std::to_string(i) + "] = {\n        path = \"common/t_" + std::to_string(i) + "\"\n    }\n";
  }
  text += "}\n";
  for (int i = 0; i < kTypes; ++i) {
    text += "t_" + std::to_string(i) + " = {\n    ## cardinality = 0..1\n    cost = int[0..10]\n    ## cardinality = 0..inf\n"
            "    other = <t_" + std::to_string((i + 1) % kTypes) + ">\n    name = scalar\n}\n";
  }
  return text;
}

TEST(Spans, EverySpanOfTheScanAndTheDocumentRoadsClosesWithBusyTime) {
  qelvok::testsupport::ModWorkspace ws("qelvok-spans-", "roads");
  write(ws.root / "events/a.txt", "ev_a = {\n    count = 3\n}\n");
  write(ws.root / "events/b.txt", "ev_b = {\n    count = 4\n}\n");
  write(ws.root / "localisation/english/mod_l_english.yml", "l_english:\n ev_a_desc:0 \"A\"\n");
  const std::string rules_text = large_rules_document();
  write(ws.root / "notes/big.qzt", rules_text);
  ServerOptions options;
  options.unset_env = {"QELVOK_PROFILE"};
  // A background re-index pass a second after the scan: a quiet scan that finds nothing changed.
  options.set_env = {{"QELVOK_LOG", "info,qelvok_validation=trace,qelvok_lsp::validate=debug"},
                     {"QELVOK_WATCHED_DEBOUNCE_MS", "+50"},
                     {"QELVOK_REINDEX_INTERVAL_SECS", "1"},
                     {"QELVOK_REINDEX_IDLE_SECS", "0"}};
  ServerProcess server(options);
  qelvok::testsupport::start_with_rules(server, ws, "rules");
  const std::string a = ws.uri("events/a.txt");
  const std::string b = ws.uri("events/b.txt");
  const std::string big = ws.uri("notes/big.qzt");
  ASSERT_TRUE(published(server, a));
  ASSERT_TRUE(published(server, b));
  ASSERT_TRUE(server.wait_stderr_contains("quiet scan: workspace fingerprint unchanged, skipping reindex",
                                          std::chrono::seconds(30)));

  // An open, a change and a close of b.txt, then a watched change of a.txt; the rules document
  // is opened, and changed on disk.
  qelvok::testsupport::open_document(server, b, 1, "ev_b = {\n    count = 5\n}\n");
  ASSERT_TRUE(published(server, b));
  qelvok::testsupport::change_document(server, b, 2, "ev_b = {\n    count = 6\n    fire = ev_a\n}\n");
  ASSERT_TRUE(published(server, b));
  server.notify("textDocument/didClose", json::object{{"textDocument", json::object{{"uri", b}}}});
  ASSERT_TRUE(published(server, b));
  write(ws.root / "events/a.txt", "ev_a = {\n    count = 99\n}\n");
  server.notify("workspace/didChangeWatchedFiles",
                json::object{{"changes", json::array{json::object{{"uri", a}, {"type", 2}}}}});
  ASSERT_TRUE(published(server, a));
  qelvok::testsupport::open_document(server, big, 1, rules_text, "qzt");
  ASSERT_TRUE(published(server, big));
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
  const std::string log_text = server.stderr_text();
  const std::vector<ClosedSpan> spans = closed_spans(log_text);

  const std::set<std::string> watched = {
      "parse_and_validate",  "index_parsed_file_as",  "validate_entire_workspace_inner",
      "rebuild_and_publish_discovered_loc", "merged_rules_for_type", "validate_prepared",
      "rules_at_pos",        "count_and_validate_children", "validate_leaf", "debounced_validate",
      "did_close_impl"};
  std::map<std::string, int> closed;
  for (const ClosedSpan& span : spans) {
    if (!watched.contains(span.name)) continue;
    ++closed[span.name];
    ASSERT_TRUE(!span.busy.empty() && std::isdigit(static_cast<unsigned char>(span.busy[0]))) << span.line;
    EXPECT_NE(span.busy, "0.00ns") << span.line;
  }
  // The roads above run these spans; the test would prove nothing without them.
  for (const char* name : {"parse_and_validate", "index_parsed_file_as", "validate_entire_workspace_inner",
                           "rebuild_and_publish_discovered_loc", "merged_rules_for_type", "debounced_validate",
                           "count_and_validate_children", "validate_leaf", "did_close_impl"}) {
    EXPECT_GT(closed[name], 0) << name << " never closed";
  }

  // What a span's body logs carries the span, also between its waits: the quiet scan's own
  // line, and the parsing step of every document validation.
  std::size_t quiet_lines = 0;
  std::size_t parsing_lines = 0;
  std::istringstream log(log_text);
  for (std::string line; std::getline(log, line);) {
    if (line.find("quiet scan: workspace fingerprint unchanged") != std::string::npos) {
      ++quiet_lines;
      EXPECT_TRUE(span_context(line, "qelvok_lsp::scan::workspace: quiet scan").starts_with(
          "validate_entire_workspace_inner"))
          << line;
    }
    if (line.find("qelvok_lsp::validate: [validate] parsing") != std::string::npos) {
      ++parsing_lines;
      const std::string context = span_context(line, "qelvok_lsp::validate: [validate] parsing");
      EXPECT_TRUE(context.find("debounced_validate{") != std::string::npos ||
                  context.find("parse_and_validate{") != std::string::npos ||
                  context.find("validate_entire_workspace_inner") != std::string::npos)
          << line;
    }
  }
  EXPECT_GT(quiet_lines, 0u);
  EXPECT_GT(parsing_lines, 0u);

  // The close's disk validation of b.txt runs inside the close's span.
  EXPECT_NE(log_text.find("did_close_impl:count_and_validate_children"), std::string::npos);

  // A rules document is validated in the task's own steps: that work is the span's busy time.
  bool measured = false;
  for (const ClosedSpan& span : spans) {
    if (span.name != "debounced_validate" || span.line.find("big.qzt") == std::string::npos) continue;
    measured = true;
    const double busy = nanoseconds(span.busy);
    const double idle = nanoseconds(span.idle);
    ASSERT_GE(busy, 0) << span.line;
    ASSERT_GE(idle, 0) << span.line;
    EXPECT_GT(busy, idle) << span.line;
  }
  EXPECT_TRUE(measured);
}

// The lines of the log holding every one of `needles`.
std::vector<std::string> lines_with(const std::string& log_text, std::initializer_list<std::string_view> needles) {
  std::vector<std::string> out;
  std::istringstream log(log_text);
  for (std::string line; std::getline(log, line);) {
    bool all = true;
    for (const std::string_view needle : needles) all = all && line.find(needle) != std::string::npos;
    if (all) out.push_back(line);
  }
  return out;
}

// A span filter on the scan selects the type-index merge of every file it reads, also of those
// filed in runs, whose type-index halves run on a thread of the run's own.
TEST(Spans, AFilterOnTheScansSpanSelectsEveryTypeIndexMerge) {
  qelvok::testsupport::ModWorkspace ws("qelvok-spans-", "merges");
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i)
    write(ws.root / ("events/e_" + std::to_string(i) + ".txt"), "ev_" + std::to_string(i) + " = {\n    count = 1\n}\n");
  ServerOptions options;
  options.unset_env = {"QELVOK_PROFILE"};
  options.set_env = {{"QELVOK_LOG", "warn,[validate_entire_workspace_inner]=info"}};
  ServerProcess server(options);
  qelvok::testsupport::start_with_rules(server, ws, "plain_rules");
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);

  const std::vector<std::string> merges = lines_with(server.stderr_text(), {"merge{types=", ": close time.busy="});
  EXPECT_GE(merges.size(), static_cast<std::size_t>(kFiles)) << server.stderr_text();
  for (const std::string& line : merges)
    EXPECT_NE(line.find(" INFO validate_entire_workspace_inner:"), std::string::npos) << line;
}

// A span filter on a validation selects the revalidation of the open documents that use what
// the validated edit renamed.
TEST(Spans, AFilterOnAValidationsSpanSelectsTheDependentsItRevalidates) {
  qelvok::testsupport::ModWorkspace ws("qelvok-spans-", "dependents");
  ServerOptions options;
  options.unset_env = {"QELVOK_PROFILE"};
  options.set_env = {{"QELVOK_LOG", "warn,[debounced_validate{version=2}]=info"}};
  ServerProcess server(options);
  qelvok::testsupport::start_with_rules(server, ws, "plain_rules");
  const std::string a = ws.uri("events/a.txt");
  const std::string b = ws.uri("events/b.txt");
  qelvok::testsupport::open_document(server, a, 1, "ev_a = { }\n");
  ASSERT_TRUE(published(server, a));
  qelvok::testsupport::open_document(server, b, 1, "ev_b = { fire = ev_a }\n");
  ASSERT_TRUE(published(server, b));
  qelvok::testsupport::change_document(server, a, 2, "ev_x = { }\n");
  ASSERT_TRUE(published(server, a));
  // B at its own version 1: the revalidation of the edit's sweep.
  const auto b_again = published(server, b);
  ASSERT_TRUE(b_again);
  EXPECT_EQ(b_again->params()->at("version"), 1);
  EXPECT_FALSE(b_again->params()->at("diagnostics").as_array().empty());
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);

  // The edit's own validation, which can be cancelled, opens no such span: B's revalidation does.
  const std::string log_text = server.stderr_text();
  const std::vector<std::string> revalidations =
      lines_with(log_text, {"debounced_validate{", " version=2}:validate_prepared: ", ": close time.busy="});
  EXPECT_GE(revalidations.size(), 1u) << log_text;
}

// A span filter on a watched batch selects the revalidation of the open documents that use what
// the batch changed on disk, as it does for an edit.
TEST(Spans, AFilterOnAWatchedBatchsSpanSelectsTheDependentsItRevalidates) {
  qelvok::testsupport::ModWorkspace ws("qelvok-spans-", "watched_dependents");
  ServerOptions options;
  options.unset_env = {"QELVOK_PROFILE"};
  options.set_env = {{"QELVOK_LOG", "warn,[process_watched_batch]=info"}, {"QELVOK_WATCHED_DEBOUNCE_MS", "+50"}};
  ServerProcess server(options);
  qelvok::testsupport::start_with_rules(server, ws, "plain_rules");
  const std::string a = ws.uri("events/a.txt");
  const std::string b = ws.uri("events/b.txt");
  qelvok::testsupport::open_document(server, b, 1, "ev_b = { fire = ev_a }\n");
  ASSERT_TRUE(published(server, b));
  write(ws.root / "events/a.txt", "ev_a = { }\n");
  server.notify("workspace/didChangeWatchedFiles",
                json::object{{"changes", json::array{json::object{{"uri", a}, {"type", 1}}}}});
  // B at its own version 1: the revalidation of the batch's sweep.
  const auto b_again = published(server, b);
  ASSERT_TRUE(b_again);
  EXPECT_EQ(b_again->params()->at("version"), 1);
  EXPECT_TRUE(b_again->params()->at("diagnostics").as_array().empty());
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);

  // The changed file's own validation runs in its parse_and_validate span; B's runs right in the batch's.
  const std::string log_text = server.stderr_text();
  const std::vector<std::string> validations =
      lines_with(log_text, {"process_watched_batch{", "}:validate_prepared: ", ": close time.busy="});
  const auto in_the_sweep = std::count_if(validations.begin(), validations.end(), [](const std::string& line) {
    return line.find("parse_and_validate") == std::string::npos;
  });
  EXPECT_GE(in_the_sweep, 1) << log_text;
}

}  // namespace spans_e2e
}  // namespace
