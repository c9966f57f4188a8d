// Document synchronisation seen from an editor: what didOpen and didChange refuse, the warnings
// shown once per document and reason, and the validation that follows a burst of changes or a
// large change.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mod_session.hpp"
#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace documents_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

ServerOptions logging_options() {
  ServerOptions options;
  options.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_VALIDATE_PANIC_ONCE"};
  options.set_env = {{"QELVOK_LOG", "qelvok_lsp=debug,info"}};
  return options;
}

json::object open_params(const std::string& uri, std::int64_t version, std::string text) {
  return json::object{{"textDocument", json::object{{"uri", uri},
                                                    {"languageId", "paradox"},
                                                    {"version", version},
                                                    {"text", std::move(text)}}}};
}

json::object change_params(const std::string& uri, std::int64_t version, std::string text) {
  return json::object{{"textDocument", json::object{{"uri", uri}, {"version", version}}},
                      {"contentChanges", json::array{json::object{{"text", std::move(text)}}}}};
}

// Waits until every notification sent before has been applied: a request waits for them.
void sync(ServerProcess& server) {
  const auto id = server.request("textDocument/hover",
                                 json::object{{"textDocument", json::object{{"uri", "file:///tmp/x.txt"}}},
                                              {"position", json::object{{"line", 0}, {"character", 0}}}});
  ASSERT_TRUE(server.wait_response(id));
}

std::vector<std::string> shown_messages(const ServerProcess& server) {
  std::vector<std::string> out;
  for (const auto& m : server.received()) {
    if (m.method() != "window/showMessage") continue;
    EXPECT_EQ(m.params()->at("type"), 2);
    out.emplace_back(m.params()->at("message").as_string());
  }
  return out;
}

TEST(DocumentsSync, RefusalsAreLoggedAndWarnedOncePerDocumentAndReason) {
  ServerProcess server(logging_options());
  ASSERT_TRUE(server.initialize());
  const std::string long_uri = "file:///tmp/" + std::string(8200, 'u') + ".txt";
  const std::string uri = "file:///tmp/qelvok-documents-e2e/a.txt";
  const std::string too_long(0x2000000 + 1, 'x');

  // The over-long URI warns once, for didOpen and didChange together.
  server.notify("textDocument/didOpen", open_params(long_uri, 1, "a"));
  server.notify("textDocument/didChange", change_params(long_uri, 2, "b"));
  // A text one byte over the limit warns once for the document and reason, for didOpen and
  // didChange together.
  server.notify("textDocument/didOpen", open_params(uri, 1, too_long));
  server.notify("textDocument/didChange", change_params(uri, 2, too_long));
  // A document outside the workspace folders, and a change of a document that is not open, are
  // logged but not shown.
  server.notify("textDocument/didOpen", open_params(uri, 3, "a = 1"));
  server.notify("textDocument/didChange", change_params(uri, 4, "a = 2"));
  // An empty list of changes changes nothing and logs nothing.
  server.notify("textDocument/didChange",
                json::object{{"textDocument", json::object{{"uri", uri}, {"version", 5}}},
                             {"contentChanges", json::array{}}});
  sync(server);

  const std::vector<std::string> expected{
      "Qelvok ignored a document because its URI exceeds the maximum supported length.",
      "Qelvok did not open " + uri + ": the document exceeds the per-document byte limit."};
  EXPECT_EQ(shown_messages(server), expected);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
  const std::string log = server.stderr_text();
  EXPECT_NE(log.find("ignoring didOpen with an oversized URI"), std::string::npos);
  EXPECT_NE(log.find("ignoring didChange with an oversized URI"), std::string::npos);
  EXPECT_NE(log.find("ignoring oversized didOpen document"), std::string::npos);
  EXPECT_NE(log.find("ignoring oversized didChange document"), std::string::npos);
  EXPECT_NE(log.find("the document is outside the workspace folders"), std::string::npos) << log;
  EXPECT_NE(log.find("the document is not open"), std::string::npos) << log;
  EXPECT_EQ(log.find("version=5"), std::string::npos) << log;
}

TEST(DocumentsSync, FiveChangesFiftyMillisecondsApartValidateOnceForTheLastVersion) {
  const fs::path root = fs::canonical(fs::temp_directory_path()) /
                        ("qelvok-documents-e2e-" + std::to_string(::getpid()));
  fs::create_directories(root / "events");
  const std::string folder = "file://" + root.string();
  const std::string uri = folder + "/events/a.txt";

  ServerProcess server(logging_options());
  const json::object workspace{{"workspaceFolders", true}};
  ASSERT_TRUE(server.initialize_with_params(json::object{
      {"processId", nullptr},
      {"rootUri", nullptr},
      {"workspaceFolders", json::array{json::object{{"uri", folder}, {"name", "mod"}}}},
      {"capabilities", json::object{{"workspace", workspace}}}}));
  // The workspace scan revalidates open documents when it ends: it ends first here.
  ASSERT_TRUE(server.wait_for([](const Message& m) {
    return m.method() == "window/logMessage" &&
           std::string_view(m.params()->at("message").as_string()).starts_with("Workspace validation complete");
  }));
  ASSERT_TRUE(qelvok::testsupport::wait_scan_summary(server));
  server.notify("textDocument/didOpen", open_params(uri, 1, "a = 1"));
  sync(server);
  const auto first = server.wait_notification("textDocument/publishDiagnostics");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->params()->at("version"), 1);

  for (int version = 2; version <= 6; ++version) {
    server.notify("textDocument/didChange", change_params(uri, version, "a = " + std::to_string(version)));
    std::this_thread::sleep_for(50ms);
  }
  const auto last = server.wait_notification("textDocument/publishDiagnostics");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->params()->at("version"), 6);
  EXPECT_EQ(last->params()->at("diagnostics"), json::array());
  sync(server);
  std::size_t published = 0;
  for (const auto& m : server.received()) published += m.method() == "textDocument/publishDiagnostics";
  EXPECT_EQ(published, 2u);

  // A large text is parsed ahead in the last part of the pause; the publication still comes after
  // the whole pause, with the findings of that text (an unclosed block on its last line).
  std::string large;
  for (int i = 0; large.size() < 300 * 1024; ++i) large += "a_" + std::to_string(i) + " = { b = 1 }\n";
  const auto last_line = static_cast<std::int64_t>(std::count(large.begin(), large.end(), '\n'));
  large += "broken = {\n";
  const auto sent = std::chrono::steady_clock::now();
  server.notify("textDocument/didChange", change_params(uri, 7, large));
  const auto big = server.wait_notification("textDocument/publishDiagnostics");
  ASSERT_TRUE(big);
  EXPECT_GE(big->received_at - sent, 250ms);
  EXPECT_EQ(big->params()->at("version"), 7);
  const auto& findings = big->params()->at("diagnostics").as_array();
  ASSERT_FALSE(findings.empty());
  for (const auto& finding : findings) {
    EXPECT_GE(finding.at("range").at("start").at("line").as_int64(), last_line) << json::serialize(finding);
  }
  fs::remove_all(root);
}

}  // namespace documents_e2e
}  // namespace
