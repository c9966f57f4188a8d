// Files changed on disk behind the editor's back, reported through workspace/didChangeWatchedFiles
// to the real binary: a changed closed script is validated again after the debounce, a failed
// batch is retried, localisation files outside a localisation folder are dropped, and a change of
// the diagnostics baseline file reloads it and validates the workspace again.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mod_session.hpp"
#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace watched_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;
using qelvok::testsupport::codes;
using qelvok::testsupport::published;
using qelvok::testsupport::wait_logged;

// Runs the real server on a temporary mod folder, changes files there and reports each change by
// hand, then reads the outcome from the published diagnostics or from the log on stderr. A test
// writes its starting files through Workspace, starts the server with the environment that options
// builds, writes again and only then calls notify_watched. The write has to come first, as the
// server goes by what is on disk when it handles the batch. Positive checks wait for a message;
// checks that a log line is absent come after such a wait.
struct Workspace : qelvok::testsupport::ModWorkspace {
  explicit Workspace(const std::string& name) : ModWorkspace("qelvok-watched-", name) {}
  // The stream is a temporary, closed at the end of its statement, so the whole text is on disk
  // before a notification can follow. A file stream does not create folders, hence the call before
  // it.
  void write(const std::string& relative, const std::string& text) const {
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
};

ServerOptions options(std::vector<std::pair<std::string, std::string>> env = {}) {
  ServerOptions o;
  // Clears what the shell running the tests may have set. The failed-batch test names two of these
  // in env as well, so it depends on set_env winning over unset_env.
  o.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_VALIDATE_PANIC_ONCE",
                 "QELVOK_WATCHED_DEBOUNCE_MS", "QELVOK_WATCHED_BATCH_PANIC_ONCE"};
  o.set_env = {{"QELVOK_LOG", "qelvok_lsp::scan=debug,qelvok_lsp::baseline_runtime=info,warn"}};
  for (auto& e : env) o.set_env.push_back(std::move(e));
  return o;
}

// All events go out in one notification. The numbers are the protocol's change types: 1 for
// created, 2 for changed.
void notify_watched(ServerProcess& server, std::vector<std::pair<std::string, int>> events) {
  json::array changes;
  for (auto& [uri, type] : events) changes.push_back(json::object{{"uri", uri}, {"type", type}});
  server.notify("workspace/didChangeWatchedFiles", json::object{{"changes", std::move(changes)}});
}

// The plain_rules fixture has to reject a count of 99 and accept 1; the tests tell the old text
// from the new by that alone.
constexpr const char* kBad = "e1 = { count = 99 }\n";
constexpr const char* kGood = "e1 = { count = 1 }\n";

// The next publication for the URI whose diagnostics are empty (or not).
std::optional<Message> published_with(ServerProcess& server, const std::string& uri, bool empty,
                                      std::chrono::milliseconds timeout = 20s) {
  return server.wait_for(
      [&](const Message& m) {
        // The method is compared first, so the params are read only from a message that has a uri
        // and diagnostics. A publication of the other kind does not end the wait.
        return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == uri &&
               m.params()->at("diagnostics").as_array().empty() == empty;
      },
      timeout);
}

TEST(WatchedFiles, AChangedClosedScriptIsValidatedAgainAfterTheDebounce) {
  Workspace ws("changed");
  ws.write("events/a.txt", kBad);
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "plain_rules");
  const std::string a = ws.uri("events/a.txt");
  ASSERT_TRUE(published_with(server, a, false)) << "the initial scan reports the bad count";

  ws.write("events/a.txt", kGood);
  // Taken before the notification is sent, so the measured span covers the whole debounce and
  // delays elsewhere can only lengthen it.
  const auto sent = std::chrono::steady_clock::now();
  notify_watched(server, {{a, 2}});
  ASSERT_TRUE(published_with(server, a, true));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 400ms) << "the batch waits for the debounce";
  EXPECT_TRUE(server.wait_stderr_contains("did_change_watched_files_impl"));
}

TEST(WatchedFiles, AFailedBatchIsRetriedOnce) {
  Workspace ws("panic");
  ws.write("events/a.txt", kBad);
  ServerProcess server(options({{"QELVOK_WATCHED_BATCH_PANIC_ONCE", "yes"}, {"QELVOK_WATCHED_DEBOUNCE_MS", "+100"}}));
  qelvok::testsupport::start_with_rules(server, ws, "plain_rules");
  const std::string a = ws.uri("events/a.txt");
  ASSERT_TRUE(published_with(server, a, false));

  ws.write("events/a.txt", kGood);
  notify_watched(server, {{a, 2}});
  // Seen before the publication is awaited: the first attempt has failed, so the empty diagnostics
  // come from the retry.
  EXPECT_TRUE(server.wait_stderr_contains("watched batch panicked: "));
  ASSERT_TRUE(published_with(server, a, true)) << "the retry applies the requeued change";
  // Read last, when the retry has already published.
  EXPECT_EQ(server.stderr_text().find("panicked twice in a row"), std::string::npos);
}

TEST(WatchedFiles, LocalisationFilesOutsideALocalisationFolderAreDropped) {
  Workspace ws("stray");
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "plain_rules");
  // The extension makes it a localisation file and the common folder makes it a stray one.
  ws.write("common/text.yml", "l_english:\n");
  notify_watched(server, {{ws.uri("common/text.yml"), 1}});
  EXPECT_TRUE(server.wait_stderr_contains("watched localisation file outside a localisation folder; skipping"));
}

TEST(WatchedFiles, AChangedBaselineFileIsReloadedAndTheWorkspaceValidatedAgain) {
  Workspace ws("baseline");
  ws.write("events/a.txt", kGood);
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "plain_rules",
                                        json::object{{"diagnosticsBaseline", "baseline.txt"}});
  // The file is absent when the server starts, so its creation, type 1, is the change reported.
  ws.write("baseline.txt", "0123456789abcdef\n");
  notify_watched(server, {{ws.uri("baseline.txt"), 1}});
  EXPECT_TRUE(server.wait_stderr_contains("diagnostics baseline changed"));
  EXPECT_TRUE(wait_logged(server, "Workspace validation complete")) << "the workspace is validated again";
  EXPECT_EQ(server.stderr_text().find("watched file created; queued"), std::string::npos)
      << "the server's own file is not queued";
}

}  // namespace watched_e2e
}  // namespace
