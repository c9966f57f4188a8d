/*
 * Checks the logging and profiling library from its switches and filter rules up to the finished
 * log lines. The plain tests call the filter, the ring-shaped profile log, the UTF-8 repair and
 * the memory reader directly. The Logging tests install a process-wide logger on a scratch file,
 * emit events and spans, then read the text back, strip the timestamps and compare lines. Span
 * close lines hold measured times, so they are matched by prefix and shape. The order of scopes
 * matters throughout, since a span writes its close line when it is destroyed.
 */
#include "profiling/profiling.hpp"
#include "support/background_tasks.hpp"
#include "support/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace pf = qelvok::profiling;
using pf::Level;

namespace {

// Returns everything written so far, not just what is new: it flushes pending output, goes back to
// the start and reads to the end. That leaves the position at the end, so later log lines are
// appended and a test may call it more than once.
std::string read_all(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// Each test starts with no logger installed and a scratch file standing in for standard error.
class Logging : public ::testing::Test {
 protected:
  // The logger is shared by the whole process and a second installation is refused, so one left
  // over from another test would make the next init return AlreadyInstalled.
  void SetUp() override {
    pf::detail::uninstall_logging_for_tests();
    err_ = std::tmpfile();
    ASSERT_NE(err_, nullptr);
  }
  void TearDown() override {
    // Uninstalling comes before fclose, because the installed logger may still be writing to err_.
    pf::detail::uninstall_logging_for_tests();
    std::fclose(err_);
  }
  std::string err_text() { return read_all(err_); }
  std::FILE* err_ = nullptr;
};

// Splits log text into lines with the leading "YYYY-MM-DDTHH:MM:SS.ffffffZ " checked and removed.
std::vector<std::string> lines_without_timestamps(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // In this pattern d stands for one digit and each other character for itself, including the
  // space at the end.
  const std::string shape = "dddd-dd-ddTdd:dd:dd.ddddddZ ";
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    // The line must be longer than the pattern, which keeps line[i] in range and also rejects a
    // timestamp with nothing after it.
    bool ok = line.size() > shape.size();
    for (std::size_t i = 0; ok && i < shape.size(); ++i)
      ok = shape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
    // A bad line is kept and marked, so the line count stays right and the failed comparison shows
    // the text.
    out.push_back(ok ? line.substr(shape.size()) : "BAD TIMESTAMP: " + line);
  }
  return out;
}

// True when `text` is a span timing such as "1.23ms", "45.6µs" or "789ns".
bool is_timing(std::string_view text) {
  // Skips digits and dots, then requires the rest to be exactly one unit. With i at 0 there was no
  // number, so a bare "ms" is refused.
  std::size_t i = 0;
  while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
  std::string_view unit = text.substr(i);
  return i > 0 && (unit == "ns" || unit == "µs" || unit == "ms" || unit == "s");
}

// The close line of a span "<prefix>close time.busy=<t> time.idle=<t>", or "" when absent.
std::string find_close(const std::vector<std::string>& lines, const std::string& prefix, std::string* busy = nullptr) {
  // Returns the first matching line whole, so a caller can pass a single line and compare the
  // result with "" or with the line itself. busy is written only on a match, and a line with
  // malformed times is passed over.
  for (const auto& l : lines) {
    if (l.rfind(prefix + "close time.busy=", 0) != 0) continue;
    std::string rest = l.substr(prefix.size() + std::string("close time.busy=").size());
    auto sp = rest.find(" time.idle=");
    if (sp == std::string::npos) continue;
    std::string b = rest.substr(0, sp), idle = rest.substr(sp + std::string(" time.idle=").size());
    if (!is_timing(b) || !is_timing(idle)) continue;
    if (busy) *busy = b;
    return l;
  }
  return "";
}

}  // namespace

TEST(ProfileSwitch, OnlyTheFourExactWordsTurnItOn) {
  // The match is exact: letter case and surrounding blanks count, and an unset variable is the
  // same as off.
  for (const char* on : {"1", "on", "yes", "true"}) EXPECT_TRUE(pf::profile_switch_on(std::string_view(on))) << on;
  for (const char* off : {"TRUE", " 1", "1 ", "On", "Yes", "", "0", "false", "y", "enabled"})
    EXPECT_FALSE(pf::profile_switch_on(std::string_view(off))) << off;
  EXPECT_FALSE(pf::profile_switch_on(std::nullopt));
}

TEST(ProfileSwitch, IsReadFromTheEnvironmentEachTime) {
  ::unsetenv("QELVOK_PROFILE");
  EXPECT_FALSE(pf::enabled());
  ::setenv("QELVOK_PROFILE", "yes", 1);
  // The same process sees the new value at once, so enabled() must not keep an earlier answer. The
  // variable is removed at the end to leave the environment clear for other tests.
  EXPECT_TRUE(pf::enabled());
  ::setenv("QELVOK_PROFILE", "TRUE", 1);
  EXPECT_FALSE(pf::enabled());
  ::unsetenv("QELVOK_PROFILE");
}

TEST(Filter, DirectivesDecideByLongestTargetPrefix) {
  struct Case {
    const char* directives;
    Level level;
    const char* target;
    bool expected;
  };
  // With "qelvok_lsp=debug,warn", the target qelvok_lsp::validate matches the prefix and gets
  // debug, while qelvok_parser falls back to warn. The two lists that name both qelvok_lsp and
  // qelvok_lsp::validate differ in order but give the same answer, so length decides and not
  // position.
  const Case cases[] = {
      {"info", Level::Info, "qelvok_lsp::validate", true},
      {"info", Level::Debug, "qelvok_lsp::validate", false},
      {"info", Level::Error, "anything", true},
      {"DEBUG", Level::Debug, "x", true},
      {"qelvok_lsp=debug,warn", Level::Debug, "qelvok_lsp::validate", true},
      {"qelvok_lsp=debug,warn", Level::Info, "qelvok_parser", false},
      {"qelvok_lsp=debug,warn", Level::Warn, "qelvok_parser", true},
      {"qelvok_lsp=warn,qelvok_lsp::validate=trace", Level::Trace, "qelvok_lsp::validate", true},
      {"qelvok_lsp=warn,qelvok_lsp::validate=trace", Level::Info, "qelvok_lsp::access", false},
      {"qelvok_lsp::validate=trace,qelvok_lsp=warn", Level::Trace, "qelvok_lsp::validate", true},
      {"qelvok_lsp=debug", Level::Info, "other", false},       // no default directive: dropped
      {"qelvok_lsp", Level::Trace, "qelvok_lsp::scan", true},  // a bare target allows everything
      {"off", Level::Error, "x", false},
      {"warn,qelvok::profile=off", Level::Error, "qelvok::profile", false},
      {"", Level::Error, "x", true},  // set but empty: errors only
      {"", Level::Warn, "x", false},
      {" info , qelvok_lsp = trace ", Level::Trace, "qelvok_lsp", true},
  };
  for (const auto& c : cases) {
    auto f = pf::Filter::parse(c.directives);
    EXPECT_EQ(f.enabled(c.level, c.target), c.expected)
        << "'" << c.directives << "' " << pf::level_name(c.level) << " " << c.target;
  }
}

TEST(Filter, InvalidDirectivesAreSkippedWithAWarning) {
  std::vector<std::string> warnings;
  // Three entries fail: loud is not a level, a=b=c has two equals signs, and [span=info never
  // closes its bracket. Only debug remains, so it also sets max_level.
  auto f = pf::Filter::parse("qelvok_lsp=loud,debug,a=b=c,[span=info", &warnings);
  EXPECT_EQ(warnings.size(), 3u);
  EXPECT_TRUE(f.enabled(Level::Debug, "qelvok_lsp"));  // the valid default still applies
  EXPECT_EQ(f.max_level(), pf::LevelFilter::Debug);

  warnings.clear();
  // When no directive survives, the filter behaves as it does for an empty string: errors pass and
  // warnings do not.
  auto only_bad = pf::Filter::parse("nonsense=level", &warnings);
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(only_bad.enabled(Level::Error, "x"));
  EXPECT_FALSE(only_bad.enabled(Level::Warn, "x"));
}

TEST(Filter, SpanSelectors) {
  std::vector<std::string> warnings;
  const auto f = pf::Filter::parse(
      "warn,[parse]=debug,qelvok_lsp[validate{file=a.txt, trigger}]=trace,[{uri=\"file:///x\"}]=info,"
      "qelvok_lsp=info,[parse]=info",
      &warnings);
  EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
  // The entry at index 1 shows how fields are stored: file has a value that must match, while
  // trigger has nullopt and only needs to be present. The blank after the comma is dropped.
  EXPECT_EQ(f.span_directives()[1],
            (pf::Directive{"qelvok_lsp", pf::LevelFilter::Trace,
                           pf::SpanSelector{"validate", {{"file", std::string("a.txt")}, {"trigger", std::nullopt}}}}));
  // Trace occurs only in a span directive, so max_level has to take those into account; otherwise
  // a quick check against it could discard events that a span lets through.
  EXPECT_EQ(f.max_level(), pf::LevelFilter::Trace);
  // Span directives leave the plain ones alone; the plain ones still collapse by target.
  EXPECT_FALSE(f.enabled(Level::Debug, "qelvok_parser"));
  EXPECT_TRUE(f.enabled(Level::Info, "qelvok_lsp"));

  struct Case {
    const char* target;
    const char* name;
    std::initializer_list<pf::Field> fields;
    pf::LevelFilter expected;
  };
  const Case cases[] = {
      {"qelvok_parser", "parse", {}, pf::LevelFilter::Debug},  // the most verbose of two directives
      {"qelvok_lsp::validate", "validate", {{"file", "a.txt"}, {"trigger", "didOpen"}}, pf::LevelFilter::Trace},
      {"qelvok_lsp::validate", "validate", {{"file", "b.txt"}, {"trigger", "didOpen"}}, pf::LevelFilter::Off},
      {"qelvok_lsp::validate", "validate", {{"file", "a.txt"}}, pf::LevelFilter::Off},  // a named field is missing
      {"qelvok_parser", "validate", {{"file", "a.txt"}, {"trigger", 1}}, pf::LevelFilter::Off},  // other target
      {"any", "open", {{"uri", "file:///x"}}, pf::LevelFilter::Info},  // a field without a span name
      {"any", "Parse", {}, pf::LevelFilter::Off},
  };
  // span_level answers from the span directives alone. The validate span with b.txt gives Off
  // although the plain qelvok_lsp=info covers its target. Names are compared with case, so Parse
  // does not match parse.
  for (const auto& c : cases) {
    EXPECT_EQ(f.span_level(c.target, c.name, c.fields), c.expected) << c.target << " " << c.name;
  }

  // Selectors that do not parse are skipped with a warning; the rest of the list still applies.
  for (const char* bad : {"[]=debug", "[parse{}]=debug", "[parse{file=}]=debug", "[pa rse]=debug", "x[parse=debug",
                          "[parse]x=debug", "[parse{a}b}]=debug", "a b[parse]=debug", "[parse]=loud"}) {
    warnings.clear();
    // A valid info follows each bad entry, so the checks show both that the bad one is dropped and
    // that it does not swallow its neighbour.
    const auto g = pf::Filter::parse(std::string(bad) + ",info", &warnings);
    ASSERT_EQ(warnings.size(), 1u) << bad;
    EXPECT_TRUE(warnings[0].starts_with(std::string("ignoring invalid filter directive `") + bad + "`: ")) << warnings[0];
    EXPECT_FALSE(g.has_span_directives()) << bad;
    EXPECT_TRUE(g.enabled(Level::Info, "x")) << bad;
  }
}

// A malformed directive ends at its comma, whichever side of a valid one it stands on.
TEST(Filter, AMalformedDirectiveEndsAtItsComma) {
  // The empty target means that the selector applies to spans of any target.
  const pf::Directive completion{"", pf::LevelFilter::Info, pf::SpanSelector{"completion_impl", {}}};
  for (const char* text : {"warn,x[oops=debug,[completion_impl]=info", "warn,[completion_impl]=info,x[oops=debug",
                           "x[{a=1,debug,[completion_impl]=info,warn"}) {
    std::vector<std::string> warnings;
    const auto f = pf::Filter::parse(text, &warnings);
    ASSERT_EQ(warnings.size(), 1u) << text << ": " << ::testing::PrintToString(warnings);
    EXPECT_TRUE(warnings[0].starts_with("ignoring invalid filter directive `x[")) << warnings[0];
    EXPECT_EQ(warnings[0].find("completion_impl"), std::string::npos) << warnings[0];
    EXPECT_EQ(f.span_directives(), std::vector<pf::Directive>{completion}) << text;
    EXPECT_TRUE(f.enabled(Level::Warn, "x")) << text;
    // In the third text a plain debug stands before warn. Info is still refused, so the last
    // default in the list is the one that counts.
    EXPECT_FALSE(f.enabled(Level::Info, "x")) << text;
  }
  // Commas inside a field list still belong to it.
  const auto fields = pf::Filter::parse("[v{a=1, b=2}]=debug,warn");
  // Were the list split at every comma, "[v{a=1" and "b=2}]=debug" would be two broken entries
  // instead of one directive with two fields.
  ASSERT_EQ(fields.span_directives().size(), 1u);
  EXPECT_EQ(fields.span_directives()[0].span->fields.size(), 2u);
}

TEST_F(Logging, TheDirectiveAfterAMalformedOneStillSelectsItsSpan) {
  ASSERT_EQ(pf::init_logging_from("warn,x[oops=debug,[completion_impl]=info", std::nullopt, err_),
            pf::InitOutcome::Stderr);
  {
    // The span's target differs from the event's, and the default is warn. The info event gets
    // through only because it happens while completion_impl is entered.
    pf::Span span(Level::Info, "qelvok_lsp::completion", "completion_impl");
    auto entered = span.enter();
    pf::info("qelvok_analysis::completion", "items", {{"count", 3}});
  }
  const std::string text = err_text();
  EXPECT_NE(text.find("warning: ignoring invalid filter directive `x[oops=debug`: "), std::string::npos) << text;
  EXPECT_NE(text.find("completion_impl: qelvok_analysis::completion: items count=3"), std::string::npos) << text;
}

TEST_F(Logging, ASpanDirectiveLetsThroughTheEventsInsideItsSpan) {
  ASSERT_EQ(pf::init_logging_from("warn,[validate{file=a.txt}]=debug", std::nullopt, err_), pf::InitOutcome::Stderr);
  {
    pf::Span selected(Level::Info, "qelvok_lsp", "validate", {{"file", "a.txt"}});
    // Has the same name and target as the selected span and differs only in the field value, so a
    // filter that ignored fields would let its debug event through.
    pf::Span other(Level::Info, "qelvok_lsp", "validate", {{"file", "b.txt"}});
    {
      auto entered = other.enter();
      pf::debug("qelvok_parser", "in another file");
    }
    {
      auto entered = selected.enter();
      pf::debug("qelvok_parser", "inside");
      pf::trace("qelvok_parser", "too verbose");
      // Created while the selected span is entered, so it is let through at debug itself, and
      // events inside it stay enabled although no directive names parse.
      pf::Span nested(Level::Debug, "qelvok_parser", "parse");
      auto nested_entered = nested.enter();
      pf::debug("qelvok_index", "nested");
    }
    pf::debug("qelvok_parser", "outside");
    pf::warn("qelvok_parser", "a warning");
  }
  auto lines = lines_without_timestamps(err_text());
  // The five lines are the two debug events, the close of parse, the warning and the close of the
  // selected span. parse dies with the inner block, but selected lives until the outer one ends,
  // so its close line follows the warning.
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "DEBUG validate{file=a.txt}: qelvok_parser: inside");
  EXPECT_EQ(lines[1], "DEBUG validate{file=a.txt}:parse: qelvok_index: nested");
  EXPECT_NE(find_close({lines[2]}, "DEBUG validate{file=a.txt}:parse: qelvok_parser: "), "") << lines[2];
  EXPECT_EQ(lines[3], " WARN qelvok_parser: a warning");
  // The selected span is shown itself (info passes its debug level); the other one is not.
  EXPECT_NE(find_close({lines[4]}, " INFO validate{file=a.txt}: qelvok_lsp: "), "") << lines[4];
}

// Work handed to the data-parallel helpers runs inside the spans of the thread that started it,
// whichever thread it runs on.
TEST_F(Logging, DataParallelWorkIsInsideTheStartingThreadsSpans) {
  ASSERT_EQ(pf::init_logging_from("info", std::nullopt, err_), pf::InitOutcome::Stderr);
  {
    pf::Span scan(Level::Info, "qelvok_lsp::scan", "scan");
    auto entered = scan.enter();
    // Each call writes two lines, the item and the close of its own collect span. The later loops
    // open no span and write one line per call.
    qelvok::support::parallel_for(std::size_t{0}, std::size_t{64}, [](std::size_t i) {
      pf::Span file(Level::Info, "qelvok_index", "collect");
      auto inside = file.enter();
      pf::info("qelvok_index", "item", {{"i", i}});
    });
    qelvok::support::parallel_for(std::size_t{0}, std::size_t{64}, std::size_t{8},
                                  [](std::size_t i) { pf::info("qelvok_index", "block", {{"i", i}}); });
    qelvok::support::parallel_for_in_order(std::size_t{0}, std::size_t{16},
                                           [](std::size_t i) { pf::info("qelvok_index", "ordered", {{"i", i}}); });
    qelvok::support::TaskGroup group;
    for (int t = 0; t < 4; ++t) group.run([t] { pf::info("qelvok_index", "task", {{"t", t}}); });
    // The tasks must finish before scan is closed and before the lines are counted.
    group.wait();
  }
  pf::info("qelvok_index", "after");
  const auto lines = lines_without_timestamps(err_text());
  // 64 items with 64 collect closes, 64 block lines, 16 ordered, 4 tasks, the close of scan and
  // the final event make 214 lines.
  ASSERT_EQ(lines.size(), 64u * 2 + 64 + 16 + 4 + 1 + 1) << ::testing::PrintToString(lines);
  std::size_t items = 0;
  for (const auto& line : lines) {
    // find_close returns the whole line or "", so comparing it with line is true only for scan's
    // own close line. The order of lines from different threads is not fixed, so they are checked
    // by prefix and count.
    if (line == " INFO qelvok_index: after" || find_close({line}, " INFO scan: qelvok_lsp::scan: ") == line) continue;
    EXPECT_TRUE(line.starts_with(" INFO scan:")) << line;
    if (line.starts_with(" INFO scan:collect: qelvok_index: item i=")) ++items;
  }
  EXPECT_EQ(items, 64u);
  // Nothing is left behind on the threads that ran the work.
  EXPECT_TRUE(qelvok::support::thread_context().empty());
}

// Work handed to background threads runs inside the spans of the thread that handed it over, and
// so does the work such a task hands over in turn.
TEST_F(Logging, BackgroundWorkIsInsideTheHandingThreadsSpans) {
  ASSERT_EQ(pf::init_logging_from("info", std::nullopt, err_), pf::InitOutcome::Stderr);
  {
    pf::Span scan(Level::Info, "qelvok_lsp::scan", "scan");
    auto entered = scan.enter();
    qelvok::support::BackgroundTasks tasks(2);
    // This thread waits for the tasks without helping (wait() would run queued ones here).
    std::atomic<int> done{0};
    // Eight tasks are queued and the first queues one more, so done reaches 9. Each task raises it
    // after its own log call, so all nine lines are written once the loop below ends.
    for (int t = 0; t < 8; ++t) {
      tasks.run([t, &tasks, &done] {
        pf::info("qelvok_cache", "store", {{"t", t}});
        if (t == 0) {
          tasks.run([&done] {
            pf::info("qelvok_cache", "prune");
            done.fetch_add(1);
          });
        }
        done.fetch_add(1);
      });
    }
    while (done.load() < 9) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // done is raised inside the task bodies, so reaching 9 does not mean that they have returned.
    // Waiting here covers that before done goes out of scope.
    tasks.wait();
  }
  const auto lines = lines_without_timestamps(err_text());
  ASSERT_EQ(lines.size(), 8u + 1 + 1) << ::testing::PrintToString(lines);
  std::size_t inside = 0;
  // Adds 1 for each matching line. The tenth line, scan's close, carries the target
  // qelvok_lsp::scan and is therefore not counted.
  for (const auto& line : lines) inside += line.starts_with(" INFO scan: qelvok_cache: ");
  EXPECT_EQ(inside, 9u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(qelvok::support::thread_context().empty());
}

TEST_F(Logging, NothingIsInstalledWithoutEitherVariable) {
  EXPECT_EQ(pf::init_logging_from(std::nullopt, std::nullopt, err_), pf::InitOutcome::NotInstalled);
  // "TRUE" is not one of the accepted words, so it counts as no profiling request and nothing is
  // installed.
  EXPECT_EQ(pf::init_logging_from(std::nullopt, "TRUE", err_), pf::InitOutcome::NotInstalled);
  for (Level l : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace})
    EXPECT_FALSE(pf::is_enabled(l, "qelvok_lsp"));
  pf::error("qelvok_lsp", "dropped");
  QELVOK_ERROR("qelvok_lsp", "dropped too", {"n", 1});
  { pf::Span span(Level::Error, "qelvok_lsp", "quiet"); }
  EXPECT_EQ(err_text(), "");
}

TEST_F(Logging, StderrLinesCarryTimestampLevelTargetMessageAndFields) {
  EXPECT_EQ(pf::init_logging_from("debug", std::nullopt, err_), pf::InitOutcome::Stderr);
  // The refused call must leave the first filter in force: it asked for trace, yet the trace line
  // below is still dropped.
  EXPECT_EQ(pf::init_logging_from("trace", "1", err_), pf::InitOutcome::AlreadyInstalled);
  pf::info("qelvok_lsp::validate", "validated", {{"file", "common/a.txt"}, {"count", 3}, {"ok", true}, {"ratio", 0.5}});
  // With an empty message the fields follow the target directly, without a doubled space.
  pf::warn("qelvok_lsp", "", {{"reason", "too big"}});
  QELVOK_DEBUG("qelvok_lsp", "debug line");
  QELVOK_TRACE("qelvok_lsp", "filtered out");
  // Levels are right-aligned to five characters, which is why INFO and WARN begin with a space and
  // DEBUG does not.
  EXPECT_EQ(lines_without_timestamps(err_text()),
            (std::vector<std::string>{
                " INFO qelvok_lsp::validate: validated file=common/a.txt count=3 ok=true ratio=0.5",
                " WARN qelvok_lsp: reason=too big",
                "DEBUG qelvok_lsp: debug line",
            }));
}

TEST_F(Logging, SpansReportBusyAndIdleTimeWhenTheyClose) {
  ASSERT_EQ(pf::init_logging_from("info", std::nullopt, err_), pf::InitOutcome::Stderr);
  {
    pf::Span outer(Level::Info, "qelvok_lsp::validate", "parse_and_validate", {{"trigger", "didOpen"}});
    {
      auto entered = outer.enter();
      pf::info("qelvok_parser", "inside");
      // Never entered, yet its close line carries the path through the outer span, because that
      // span was entered when this one was created. The sleep counts as busy time of the outer
      // span.
      pf::Span inner(Level::Info, "qelvok_parser", "parse");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The outer span still exists here but is no longer entered, so the line has no span prefix.
    pf::info("qelvok_parser", "outside");
    pf::Span filtered(Level::Debug, "qelvok_parser", "hidden");
  }
  auto lines = lines_without_timestamps(err_text());
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], " INFO parse_and_validate{trigger=didOpen}: qelvok_parser: inside");
  EXPECT_NE(find_close({lines[1]}, " INFO parse_and_validate{trigger=didOpen}:parse: qelvok_parser: "), "") << lines[1];
  EXPECT_EQ(lines[2], " INFO qelvok_parser: outside");
  std::string busy;
  EXPECT_NE(find_close({lines[3]}, " INFO parse_and_validate{trigger=didOpen}: qelvok_lsp::validate: ", &busy), "")
      << lines[3];
  EXPECT_TRUE(!busy.ends_with("ns") && !busy.ends_with("µs")) << busy;  // at least the 2 ms sleep
  std::string text = err_text();
  EXPECT_EQ(text.find("hidden"), std::string::npos);
}

TEST_F(Logging, ProfilingModeWritesOnlyToTheProfileLog) {
  // With profiling on and no filter given, the default lets info through for qelvok::profile but
  // not debug.
  ASSERT_EQ(pf::init_logging_from(std::nullopt, "yes", err_), pf::InitOutcome::ProfileLog);
  EXPECT_TRUE(pf::is_enabled(Level::Info, "qelvok::profile"));
  EXPECT_FALSE(pf::is_enabled(Level::Debug, "qelvok::profile"));
  // 126,418,944 bytes divided by 1,048,576 is 120.5625, which is printed as 120.6 MiB. The phase
  // names are used by this test alone, so the searches hold whatever else the log contains.
  pf::log_rss_sample("unit_test_phase", 126'418'944);
  pf::log_rss_sample("unit_test_missing", std::nullopt);
  std::string log = pf::take_log_snapshot();
  EXPECT_NE(log.find(" INFO qelvok::profile: rss sample phase=unit_test_phase rss=120.6 MiB\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(" INFO qelvok::profile: rss sample (unavailable on this platform) phase=unit_test_missing\n"),
            std::string::npos);
  EXPECT_EQ(log.find("\x1b["), std::string::npos);  // no colours
  EXPECT_EQ(err_text(), "");
}

TEST_F(Logging, ProfilingWithAWarnFilterDropsTheSamples) {
  // Samples are written at info level, so a warn filter drops them while the warning reaches the
  // profile log. The filter sets what passes and the switch sets where it goes.
  ASSERT_EQ(pf::init_logging_from("warn", "on", err_), pf::InitOutcome::ProfileLog);
  pf::log_rss_sample("unit_test_filtered_phase", 1024);
  pf::warn("qelvok_lsp", "unit_test_warning_kept");
  std::string log = pf::take_log_snapshot();
  EXPECT_EQ(log.find("unit_test_filtered_phase"), std::string::npos);
  EXPECT_NE(log.find("unit_test_warning_kept"), std::string::npos);
  EXPECT_EQ(err_text(), "");
}

TEST(ProfileLog, KeepsTheNewestFourMebibytes) {
  pf::ProfileLog log;
  std::string expected;
  std::string line(1000, 'x');
  for (int i = 0; i < 5000; ++i) {  // about 5 MB
    std::string l = std::to_string(i) + line + "\n";
    // The return value is the full length of the input, even when older bytes were pushed out to
    // make room.
    EXPECT_EQ(log.write(l), l.size());
    expected += l;
  }
  EXPECT_EQ(log.size(), pf::ProfileLog::kCapacity);
  std::string snap = log.snapshot_bytes();
  ASSERT_EQ(snap.size(), 4'194'304u);
  EXPECT_EQ(snap, expected.substr(expected.size() - 4'194'304));

  // A single write longer than the capacity keeps its last bytes.
  std::string huge(pf::ProfileLog::kCapacity + 10, 'a');
  huge.replace(huge.size() - 3, 3, "end");
  log.write(huge);
  snap = log.snapshot_bytes();
  EXPECT_EQ(snap.size(), pf::ProfileLog::kCapacity);
  EXPECT_EQ(snap.substr(snap.size() - 3), "end");
}

TEST(ProfileLog, WrapsCorrectlyWithMixedWriteSizes) {
  // A capacity of 100 with pieces of 0 to 129 bytes covers empty writes, writes across the wrap
  // point and writes longer than the whole buffer.
  pf::ProfileLog log(100);
  std::string all;
  unsigned seed = 7;
  for (int i = 0; i < 500; ++i) {
    // Unsigned arithmetic wraps by definition and the seed is fixed, so each run uses the same
    // sizes and a failure at step i can be repeated.
    seed = seed * 1103515245u + 12345u;
    std::size_t n = (seed >> 16) % 130;
    std::string piece;
    // The starting letter moves on with i, so a piece stored at the wrong offset changes the text.
    for (std::size_t k = 0; k < n; ++k) piece.push_back(static_cast<char>('a' + (i + k) % 26));
    log.write(piece);
    all += piece;
    std::string want = all.size() > 100 ? all.substr(all.size() - 100) : all;
    ASSERT_EQ(log.snapshot_bytes(), want) << i;
  }
}

TEST(ProfileLog, SnapshotRepairsAByteCutThroughACharacter) {
  pf::ProfileLog log(4);
  log.write("a\xC3\xA9z");  // "aéz" is 4 bytes
  log.write("!");           // drops 'a'
  EXPECT_EQ(log.snapshot(), "\xC3\xA9z!");
  log.write("q");  // drops the first byte of 'é'
  // The stored bytes are now A9, z, ! and q. The lone continuation byte A9 becomes the three-byte
  // replacement character, so the repaired text has 6 bytes, more than the capacity of 4.
  EXPECT_EQ(log.snapshot(), "\xEF\xBF\xBDz!q");
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  // A cut-off but valid beginning is replaced as one unit, so E2 82 gives one mark. In E0 80 the
  // second byte cannot follow the first, so each gets its own, and F4 90 80 80 lies above U+10FFFF
  // and gives four.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", R},
      {"a\xE2\x82", "a" + R},
      {"\xE2\x82z", R + "z"},
      {"\xE0\x80", R + R},
      {"\xED\xA0\x80", R + R + R},  // surrogates are not UTF-8
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xC0\xAF", R + R},
  };
  for (const auto& c : cases) EXPECT_EQ(pf::utf8_lossy(c.in), c.out);
}

TEST(Rss, ParsesTheVmRssLine) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  // A kB counts as 1024 bytes, so 123456 becomes 126,418,944 and 7 becomes 7168 even without a
  // unit. The first VmRSS line wins, the label must start its line, and one plus sign is accepted.
  // A number whose product does not fit in 64 bits gives nullopt instead of a wrapped value.
  const Case cases[] = {
      {"Name:\tx\nVmRSS:     123456 kB\nVmData: 1 kB\n", 126'418'944},
      {"VmRSS:\t+5 kB\r\n", 5120},
      {"VmRSS:7", 7168},
      {"VmRSS: 1 kB\nVmRSS: 2 kB\n", 1024},
      {"VmHWM: 9 kB\n", std::nullopt},
      {"VmRSS:\n", std::nullopt},
      {"VmRSS: abc kB\n", std::nullopt},
      {"VmRSS: -5 kB\n", std::nullopt},
      {"VmRSS: ++5 kB\n", std::nullopt},
      {"VmRSS: 18446744073709551615 kB\n", std::nullopt},  // would overflow
      {" VmRSS: 5 kB\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pf::parse_vmrss(c.text), c.bytes) << c.text;
#ifdef __linux__
  // Reads this process's real memory use, which differs from run to run, so only presence and a
  // value above zero are checked.
  auto rss = pf::read_rss_bytes();
  ASSERT_TRUE(rss.has_value());
  EXPECT_GT(*rss, 0u);
#endif
}
