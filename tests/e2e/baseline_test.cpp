// The diagnostics baseline seen from an editor: a failure is reported once, an installed
// baseline hides the diagnostics it lists and tells the editor how many it hides (also those of
// closed files a scan recorded), and a hidden diagnostic stays hidden when its line moves or
// gains trailing blanks.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_manager/driver/baseline_keys.hpp"
#include "file_manager/text_file.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace baseline_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

// Plays the editor against a running server on a throwaway workspace. Each test gets its server
// from start, which returns once the first scan has ended, then sends settings or document changes
// and compares the lists, warnings and suppressed counts that come back. Since a notification has
// no answer, a test waits for a message the change must cause; that something was not sent is
// checked by counting received messages after a later one has arrived. To hide a diagnostic, a
// test computes its key from path, code, message and line text and writes it to a file before the
// setting names that file.
class Baseline : public ::testing::Test {
 protected:
  // The process id and the test's name keep parallel runs apart, and leftovers under the same name
  // are removed first. canonical needs an existing directory, so it comes after the creation; it
  // resolves links in the temporary path, because paths and URIs are compared as text later.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qelvok-baseline-e2e-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    root_ = fs::canonical(root_);
  }
  // The overload with an error code does not throw, so a directory that cannot be removed does not
  // fail the test.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string uri(const std::string& relative) const { return "file://" + (root_ / relative).string(); }
  // Starts the server on the workspace with the plain fixture rules and the baseline setting.
  std::unique_ptr<ServerProcess> start(const std::string& baseline, bool workspace_wide = true) const {
    ServerOptions options;
    options.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_VALIDATE_PANIC_ONCE"};
    auto server = std::make_unique<ServerProcess>(options);
    const std::string root_uri = "file://" + root_.string();
    // Taken from the current directory, so the tests have to run from the directory that holds
    // tests/fixtures.
    const fs::path rules = fs::current_path() / "tests/fixtures/pipeline/plain_rules";
    json::object init{{"diagnosticsBaseline", baseline}, {"rulesCache", rules.string()}, {"language", "custom"},
                      {"workspaceWideDiagnostics", workspace_wide}};
    json::object params{{"processId", nullptr},
                        {"rootUri", root_uri},
                        {"capabilities", json::object{}},
                        {"initializationOptions", std::move(init)},
                        {"workspaceFolders", json::array{json::object{{"uri", root_uri}, {"name", "mod"}}}}};
    // ASSERT cannot be used in a function that returns a value. A failed start is recorded as a
    // failure here, and the test still goes on with the server it gets.
    EXPECT_TRUE(server->initialize_with_params(params));
    // Documents opened during the initial workspace scan get an empty list until the index is
    // ready, and are published again when the scan revalidates them: the scan ends first.
    EXPECT_TRUE(server->wait_for([](const Message& m) {
      return m.method() == "window/logMessage" &&
             std::string_view(m.params()->at("message").as_string()).starts_with("Workspace validation complete");
    }));
    EXPECT_TRUE(qelvok::testsupport::wait_scan_summary(*server));
    return server;
  }
  // Names this one setting and leaves the others out. The caller has to wait for a message the
  // change causes before it judges the result.
  static void configure(ServerProcess& server, const std::string& baseline) {
    server.notify("workspace/didChangeConfiguration",
                  json::object{{"settings", json::object{{"diagnosticsBaseline", baseline}}}});
  }
  // Gives an empty optional when the wait fails. Calls in a row with the same method give
  // successive messages, so expecting 0 and then 1 from two calls also checks their order.
  static std::optional<Message> next(ServerProcess& server, const std::string& method) {
    return server.wait_for([&](const Message& m) { return m.method() == method; });
  }
  static std::optional<Message> published(ServerProcess& server, const std::string& uri) {
    return server.wait_for([&](const Message& m) {
      return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == uri;
    });
  }
  // Does not wait: it looks at what has been received so far, including messages an earlier wait
  // has already returned. Called too early, it would miss an unwanted message still on its way.
  static std::size_t count(const ServerProcess& server, const std::string& method) {
    std::size_t n = 0;
    for (const auto& m : server.received()) n += m.method() == method;
    return n;
  }
  fs::path root_;
};

TEST_F(Baseline, AnInvalidTargetIsReportedOncePerDistinctFailure) {
  auto server = start("");
  configure(*server, "../outside.txt");
  const auto warning = next(*server, "window/showMessage");
  ASSERT_TRUE(warning);
  // Type 2 is a warning in the protocol's message types.
  EXPECT_EQ(warning->params()->at("type").as_int64(), 2);
  const std::string outside =
      "Invalid diagnostics baseline target: \"../outside.txt\" must be a non-empty workspace-relative path without "
      "'..'";
  EXPECT_EQ(warning->params()->at("message").as_string(), outside);

  // The same failure again shows nothing; a different one is shown.
  configure(*server, "../outside.txt");
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // setting names the file. The sixteen digits have the form of a hash; what makes the line
  // malformed is the comment after them, which needs a line of its own.
  std::ofstream(root_ / "bad.txt", std::ios::binary) << "0123456789abcdef # trailing comment\n";
  configure(*server, "bad.txt");
  // This wait also checks that the repeated failure was silent: a second warning about
  // ../outside.txt would be returned here first, and its text would not match.
  const auto malformed = next(*server, "window/showMessage");
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->params()->at("message").as_string(),
            "Malformed diagnostics baseline " + (root_ / "bad.txt").string() +
                " at line 1: expected a 16-digit hexadecimal hash or comment");
  EXPECT_EQ(count(*server, "window/showMessage"), 2u);
  // The end of its input must make the server leave with code 0, so a crash late in the test is
  // noticed too.
  server->close_stdin();
  EXPECT_EQ(server->wait_exit(), 0);
}

TEST_F(Baseline, ListedDiagnosticsAreSuppressedAndCounted) {
  auto server = start("");
  const std::string a = uri("events/a.txt");
  const std::string text = "ev_b = { count = 30 }\n";
  // Written after the first scan has ended, so the list awaited below comes from opening the
  // document.
  fs::create_directories(root_ / "events");
  std::ofstream(root_ / "events/a.txt", std::ios::binary) << text;
  server->notify("textDocument/didOpen",
                 json::object{{"textDocument", json::object{{"uri", a}, {"languageId", "paradox"}, {"version", 1},
                                                            {"text", text}}}});
  auto first = published(*server, a);
  ASSERT_TRUE(first);
  const auto& found = first->params()->at("diagnostics").as_array();
  ASSERT_EQ(found.size(), 1u) << json::serialize(first->json);
  const std::string code(found[0].at("code").as_string());
  const std::string message(found[0].at("message").as_string());

  // Accept that diagnostic by its text key and install the baseline.
  const fs::path path = root_ / "events/a.txt";
  // The key takes the text of the line but no line number, which is why a diagnostic can move and
  // stay hidden. The text is passed without its line end, and code and message are those the
  // server has just published.
  const auto key = qelvok::driver::baseline_key_text(root_, qelvok::file_manager::path_key(path), path, code,
                                                     message, "ev_b = { count = 30 }");
  std::ofstream(root_ / "baseline.txt", std::ios::binary) << "# accepted\n" << qelvok::driver::baseline_key_hex(key) << "\n";
  configure(*server, "baseline.txt");
  // The order matters: installing the baseline first announces 0, then the open document is
  // filtered, and the new count of 1 follows.
  const auto reset = next(*server, "diagnosticsBaselineStatus");
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset->params(), json::parse(R"({"suppressed": 0})"));
  const auto quiet = published(*server, a);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->params()->at("diagnostics"), json::array());
  // Nothing was edited, so the filtered list still belongs to the version that was opened.
  EXPECT_EQ(quiet->params()->at("version"), 1);
  const auto counted = next(*server, "diagnosticsBaselineStatus");
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted->params(), json::parse(R"({"suppressed": 1})"));

  // The line moves and gains trailing blanks: still suppressed, same count, no new status.
  server->notify("textDocument/didChange",
                 json::object{{"textDocument", json::object{{"uri", a}, {"version", 2}}},
                              {"contentChanges", json::array{json::object{{"text", "\nev_b = { count = 30 }   \n"}}}}});
  const auto moved = published(*server, a);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->params()->at("version"), 2);
  EXPECT_EQ(moved->params()->at("diagnostics"), json::array());

  // Another line text: the diagnostic is shown again and the count drops to 0.
  server->notify("textDocument/didChange",
                 json::object{{"textDocument", json::object{{"uri", a}, {"version", 3}}},
                              {"contentChanges", json::array{json::object{{"text", "ev_b = { count = 30  }\n"}}}}});
  // The added blank is inside the braces, before the closing one. Blanks there belong to the line
  // text, so the key differs and the entry in the baseline no longer applies.
  const auto shown = published(*server, a);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->params()->at("diagnostics").as_array().size(), 1u);
  const auto dropped = next(*server, "diagnosticsBaselineStatus");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(*dropped->params(), json::parse(R"({"suppressed": 0})"));
  // The three are 0 at the install, 1 after the first filtered list and 0 after the last edit. A
  // status sent for the moved line would make it four.
  EXPECT_EQ(count(*server, "diagnosticsBaselineStatus"), 3u);
  EXPECT_EQ(count(*server, "window/showMessage"), 0u);
  server->close_stdin();
  EXPECT_EQ(server->wait_exit(), 0);
}

// With workspace-wide diagnostics off, the scan records closed files for the baseline without
// publishing them, and tells the editor how many diagnostics the baseline hid in them.
TEST_F(Baseline, AScanTellsHowManyDiagnosticsOfClosedFilesItSuppressed) {
  // On disk before the server starts, so the scan finds it as a closed file.
  const fs::path path = root_ / "events/a.txt";
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "ev_b = { count = 30 }\n";
  // No list is published in this test that code and message could be read from, so they are
  // spelled out. They must match the server's wording exactly: another message gives another key,
  // and nothing would be suppressed.
  const auto key = qelvok::driver::baseline_key_text(
      root_, qelvok::file_manager::path_key(path), path, "QZ240",
      "Field 'count' has value '30', expected Int { min: 0, max: 10 }", "ev_b = { count = 30 }");
  std::ofstream(root_ / "baseline.txt", std::ios::binary) << qelvok::driver::baseline_key_hex(key) << "\n";
  auto server = start("baseline.txt", false);
  // Passes over statuses that report 0, so an announcement made before the scan has counted
  // anything does not end the wait.
  const auto counted = server->wait_for([](const Message& m) {
    return m.method() == "diagnosticsBaselineStatus" && m.params()->at("suppressed") != 0;
  });
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted->params(), json::parse(R"({"suppressed": 1})"));
  // Not even an empty list may be sent for the closed file.
  EXPECT_EQ(count(*server, "textDocument/publishDiagnostics"), 0u);
  server->close_stdin();
  EXPECT_EQ(server->wait_exit(), 0);
}

// A baseline change filters the closed files' kept findings again: no rules reload and no scan;
// a round trip ends with the lists of the start.
TEST_F(Baseline, AChangeFiltersTheKeptFindingsOfClosedFilesWithoutReloadingRulesOrScanning) {
  fs::create_directories(root_ / "events");
  const fs::path path = root_ / "events/a.txt";
  std::ofstream(path, std::ios::binary) << "ev_a = { count = 30 }\n";
  std::ofstream(root_ / "events/b.txt", std::ios::binary) << "ev_b = { count = 40 }\n";
  auto server = start("");
  // A change while the scan still runs scans again: the scan ends first.
  ASSERT_TRUE(qelvok::testsupport::wait_scan_idle(*server));
  const auto a_start = published(*server, uri("events/a.txt"));
  const auto b_start = published(*server, uri("events/b.txt"));
  ASSERT_TRUE(a_start && b_start);
  // The full lists are kept, not their sizes, so that the later comparisons also cover ranges,
  // codes and messages.
  const json::value a_list = a_start->params()->at("diagnostics");
  const json::value b_list = b_start->params()->at("diagnostics");
  ASSERT_EQ(a_list.as_array().size(), 1u);
  ASSERT_EQ(b_list.as_array().size(), 1u);
  const auto& found = a_list.as_array().front();
  // The key lists the finding of a.txt alone. The one in b.txt stays unlisted and shows that the
  // filter does not hide too much.
  const auto key = qelvok::driver::baseline_key_text(root_, qelvok::file_manager::path_key(path), path,
                                                     std::string(found.at("code").as_string()),
                                                     std::string(found.at("message").as_string()),
                                                     "ev_a = { count = 30 }");
  std::ofstream(root_ / "baseline.txt", std::ios::binary) << qelvok::driver::baseline_key_hex(key) << "\n";
  const auto logged = [&server](std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& m : server->received()) {
      n += m.method() == "window/logMessage" &&
           std::string_view(m.params()->at("message").as_string()).starts_with(prefix);
    }
    return n;
  };
  // Counts from before the change. They are compared again at the end, so what the start itself
  // logged does not matter.
  const std::size_t loads = logged("Loaded rules from");
  const std::size_t scans = logged("Validating ");

  configure(*server, "baseline.txt");
  const auto a_hidden = published(*server, uri("events/a.txt"));
  // b.txt is published again although its list has not changed.
  const auto b_kept = published(*server, uri("events/b.txt"));
  ASSERT_TRUE(a_hidden && b_kept);
  EXPECT_EQ(a_hidden->params()->at("diagnostics"), json::array());
  EXPECT_EQ(b_kept->params()->at("diagnostics"), b_list);
  const auto counted = server->wait_for([](const Message& m) {
    return m.method() == "diagnosticsBaselineStatus" && m.params()->at("suppressed") != 0;
  });
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted->params(), json::parse(R"({"suppressed": 1})"));

  configure(*server, "");
  const auto a_back = published(*server, uri("events/a.txt"));
  ASSERT_TRUE(a_back);
  EXPECT_EQ(a_back->params()->at("diagnostics"), a_list);
  // Used as a barrier: the query is meant to find nothing and its answer is not looked at. A
  // reload or scan logged before the answer has been received by then and is counted below.
  const auto barrier = server->request("workspace/symbol", json::object{{"query", "no_such_symbol"}});
  ASSERT_TRUE(server->wait_response(barrier));
  EXPECT_EQ(logged("Loaded rules from"), loads);
  EXPECT_EQ(logged("Validating "), scans);
  server->close_stdin();
  EXPECT_EQ(server->wait_exit(), 0);
}

// Workspace-wide diagnostics turned off and on again under a baseline, without a scan: the
// closed file's list is cleared and comes back filtered, and the suppressed count stays that of a
// scan throughout.
TEST_F(Baseline, WorkspaceWideOffAndOnKeepsTheClosedFilesSuppressedCount) {
  const fs::path path = root_ / "events/a.txt";
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "ev_a = { count = 30 }\n";
  std::ofstream(root_ / "events/b.txt", std::ios::binary) << "ev_b = { count = 40 }\n";
  const auto key = qelvok::driver::baseline_key_text(
      root_, qelvok::file_manager::path_key(path), path, "QZ240",
      "Field 'count' has value '30', expected Int { min: 0, max: 10 }", "ev_a = { count = 30 }");
  std::ofstream(root_ / "baseline.txt", std::ios::binary) << qelvok::driver::baseline_key_hex(key) << "\n";
  auto server = start("baseline.txt");
  ASSERT_TRUE(qelvok::testsupport::wait_scan_idle(*server));
  const auto a_start = published(*server, uri("events/a.txt"));
  const auto b_start = published(*server, uri("events/b.txt"));
  ASSERT_TRUE(a_start && b_start);
  // A file whose findings are all hidden is still published, with an empty list.
  ASSERT_EQ(a_start->params()->at("diagnostics"), json::array());
  const json::value b_list = b_start->params()->at("diagnostics");
  ASSERT_EQ(b_list.as_array().size(), 1u);
  // The most recent status received so far, or a JSON null when there was none, which equals no
  // expected count.
  const auto last_status = [&server] {
    json::value last;
    for (const auto& m : server->received())
      if (m.method() == "diagnosticsBaselineStatus") last = *m.params();
    return last;
  };
  // Called before last_status, so that a status sent ahead of the answer has arrived when the
  // messages are searched.
  const auto barrier = [&server] {
    const auto id = server->request("workspace/symbol", json::object{{"query", "no_such_symbol"}});
    return server->wait_response(id).has_value();
  };
  ASSERT_TRUE(barrier());
  const json::value counted = json::parse(R"({"suppressed": 1})");
  EXPECT_EQ(last_status(), counted);

  // The baseline is not named in these settings and has to stay installed; otherwise the list of
  // a.txt would come back unfiltered later.
  server->notify("workspace/didChangeConfiguration",
                 json::object{{"settings", json::object{{"workspaceWideDiagnostics", false}}}});
  const auto b_cleared = published(*server, uri("events/b.txt"));
  ASSERT_TRUE(b_cleared);
  EXPECT_EQ(b_cleared->params()->at("diagnostics"), json::array());
  ASSERT_TRUE(barrier());
  // The count still covers a.txt, although findings of closed files are no longer shown.
  EXPECT_EQ(last_status(), counted);

  server->notify("workspace/didChangeConfiguration",
                 json::object{{"settings", json::object{{"workspaceWideDiagnostics", true}}}});
  const auto b_back = published(*server, uri("events/b.txt"));
  ASSERT_TRUE(b_back);
  EXPECT_EQ(b_back->params()->at("diagnostics"), b_list);
  ASSERT_TRUE(barrier());
  EXPECT_EQ(last_status(), counted);
  std::size_t scans = 0;
  for (const auto& m : server->received()) {
    scans += m.method() == "window/logMessage" &&
             std::string_view(m.params()->at("message").as_string()).starts_with("Validating ");
  }
  // The total from the start on: the one scan is the first, so neither switch of the setting
  // caused another.
  EXPECT_EQ(scans, 1u);
  server->close_stdin();
  EXPECT_EQ(server->wait_exit(), 0);
}

}  // namespace baseline_e2e
}  // namespace
