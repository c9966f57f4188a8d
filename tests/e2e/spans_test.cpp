// The logging spans of the pipeline and the scan, read from the server's log: a span closes with
// the time it was entered as its busy time, so a span whose work runs outside it (on another
// thread, or after the task that made it resumed elsewhere) would close with no busy time.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cctype>
#include <filesystem>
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

TEST(Spans, EverySpanOfTheScanAndTheDocumentRoadsClosesWithBusyTime) {
  qelvok::testsupport::ModWorkspace ws("qelvok-spans-", "roads");
  write(ws.root / "events/a.txt", "ev_a = {\n    count = 3\n}\n");
  write(ws.root / "events/b.txt", "ev_b = {\n    count = 4\n}\n");
  write(ws.root / "localisation/english/mod_l_english.yml", "l_english:\n ev_a_desc:0 \"A\"\n");
  ServerOptions options;
  options.unset_env = {"QELVOK_PROFILE"};
  options.set_env = {{"QELVOK_LOG", "info,qelvok_validation=trace"}, {"QELVOK_WATCHED_DEBOUNCE_MS", "+50"}};
  ServerProcess server(options);
  qelvok::testsupport::start_with_rules(server, ws, "rules");
  const std::string a = ws.uri("events/a.txt");
  const std::string b = ws.uri("events/b.txt");
  ASSERT_TRUE(published(server, a));
  ASSERT_TRUE(published(server, b));

  // An open, a change and a close of b.txt, then a watched change of a.txt.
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
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);

  const std::set<std::string> watched = {
      "parse_and_validate",  "index_parsed_file_as",  "validate_entire_workspace_inner",
      "rebuild_and_publish_discovered_loc", "merged_rules_for_type", "validate_prepared",
      "rules_at_pos",        "count_and_validate_children", "validate_leaf", "debounced_validate"};
  std::map<std::string, int> closed;
  std::istringstream log(server.stderr_text());
  for (std::string line; std::getline(log, line);) {
    const auto span = closed_span(line);
    if (!span || !watched.contains(span->first)) continue;
    ++closed[span->first];
    ASSERT_TRUE(!span->second.empty() && std::isdigit(static_cast<unsigned char>(span->second[0]))) << line;
    EXPECT_NE(span->second, "0.00ns") << line;
  }
  // The roads above run these spans; the test would prove nothing without them.
  for (const char* name : {"parse_and_validate", "index_parsed_file_as", "validate_entire_workspace_inner",
                           "rebuild_and_publish_discovered_loc", "merged_rules_for_type", "debounced_validate",
                           "count_and_validate_children", "validate_leaf"}) {
    EXPECT_GT(closed[name], 0) << name << " never closed";
  }
}

}  // namespace spans_e2e
}  // namespace
