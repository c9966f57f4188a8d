// The workspace notifications seen from an editor: closing a document, the file operations and
// their refresh requests, and a change of the workspace folders.

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/json.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace workspace_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

class Workspace : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qelvok-workspace-e2e-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "common");
    root_ = fs::canonical(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string uri(const std::string& relative) const { return "file://" + (root_ / relative).string(); }
  std::string root_uri() const { return "file://" + root_.string(); }
  void write(const std::string& relative, const std::string& text) const {
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }

  // Starts a server as an editor would: the workspace folder, and refresh support as given.
  std::unique_ptr<ServerProcess> start(bool refresh_support) const {
    ServerOptions options;
    options.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_VALIDATE_PANIC_ONCE"};
    auto server = std::make_unique<ServerProcess>(options);
    json::object workspace{{"workspaceFolders", true}};
    if (refresh_support) {
      workspace["semanticTokens"] = json::object{{"refreshSupport", true}};
      workspace["codeLens"] = json::object{{"refreshSupport", true}};
    }
    json::object params{{"processId", nullptr},
                        {"rootUri", root_uri()},
                        {"capabilities", json::object{{"workspace", workspace}}},
                        {"workspaceFolders", json::array{json::object{{"uri", root_uri()}, {"name", "mod"}}}}};
    EXPECT_TRUE(server->initialize_with_params(params));
    // The initial workspace scan publishes the folder's files and revalidates open documents:
    // it ends before the test goes on.
    EXPECT_TRUE(server->wait_for([](const Message& m) {
      return m.method() == "window/logMessage" &&
             std::string_view(m.params()->at("message").as_string()).starts_with("Workspace validation complete");
    }));
    if (refresh_support) {
      // The scan's own refresh requests.
      EXPECT_EQ(answer_refresh(*server), "workspace/semanticTokens/refresh");
      EXPECT_EQ(answer_refresh(*server), "workspace/codeLens/refresh");
      sync(*server);
    }
    return server;
  }

  static void open(ServerProcess& server, const std::string& u, std::int64_t version, const std::string& text) {
    server.notify("textDocument/didOpen",
                  json::object{{"textDocument", json::object{{"uri", u}, {"languageId", "paradox"},
                                                             {"version", version}, {"text", text}}}});
  }
  // The next publishDiagnostics for the URI.
  static std::optional<Message> publication(ServerProcess& server, const std::string& u) {
    return server.wait_for([&](const Message& m) {
      return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == u;
    });
  }
  // Answers the next refresh request and gives its method.
  static std::string answer_refresh(ServerProcess& server) {
    auto request = server.wait_for([](const Message& m) {
      return m.is_request() && m.method().find("/refresh") != std::string::npos;
    });
    if (!request) return "<none>";
    server.respond(*request->id(), nullptr);
    return request->method();
  }
  // Waits until every notification sent before has been applied. A refresh request the server
  // sends meanwhile is answered: the server waits for that answer before it goes on.
  static void sync(ServerProcess& server) {
    const auto id = server.request("textDocument/documentLink",
                                   json::object{{"textDocument", json::object{{"uri", "file:///tmp/none.txt"}}}});
    for (;;) {
      auto next = server.wait_for([&](const Message& m) {
        return (m.is_response() && m.id() != nullptr && *m.id() == id) ||
               (m.is_request() && m.method().find("/refresh") != std::string::npos);
      });
      ASSERT_TRUE(next);
      if (next->is_response()) return;
      server.respond(*next->id(), nullptr);
    }
  }
  static std::size_t refresh_requests(const ServerProcess& server) {
    std::size_t n = 0;
    for (const auto& m : server.received()) n += m.is_request() && m.method().find("/refresh") != std::string::npos;
    return n;
  }

  fs::path root_;
};

TEST_F(Workspace, CloseEmptiesDiagnosticsThenRefreshesCodeLenses) {
  auto server = start(true);
  const auto a = uri("common/a.txt");
  write("common/a.txt", "a = 1\n");
  open(*server, a, 1, "a = 2\n");
  auto opened = publication(*server, a);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->params()->at("version"), 1);
  EXPECT_EQ(answer_refresh(*server), "workspace/codeLens/refresh");  // the first tree stored for it

  server->notify("textDocument/didClose", json::object{{"textDocument", json::object{{"uri", a}}}});
  auto closed = publication(*server, a);
  ASSERT_TRUE(closed);
  EXPECT_FALSE(closed->params()->as_object().contains("version"));
  EXPECT_TRUE(closed->params()->at("diagnostics").as_array().empty());
  EXPECT_EQ(answer_refresh(*server), "workspace/codeLens/refresh");
  sync(*server);
}

TEST_F(Workspace, FileOperationsRefreshInOrderAndRenameMovesTheDocument) {
  auto server = start(true);
  const auto a = uri("common/a.txt");
  const auto b = uri("common/b.txt");
  const json::object files{{"files", json::array{json::object{{"uri", a}}}}};

  server->notify("workspace/didCreateFiles", files);
  EXPECT_EQ(answer_refresh(*server), "workspace/semanticTokens/refresh");
  sync(*server);
  EXPECT_EQ(refresh_requests(*server), 2u + 1u);  // the scan's two, then no code-lens refresh after a creation

  server->notify("workspace/didDeleteFiles", files);
  EXPECT_EQ(answer_refresh(*server), "workspace/semanticTokens/refresh");
  EXPECT_EQ(answer_refresh(*server), "workspace/codeLens/refresh");

  write("common/a.txt", "a = 1\n");
  open(*server, a, 4, "a = 1\n");
  ASSERT_TRUE(publication(*server, a));
  EXPECT_EQ(answer_refresh(*server), "workspace/codeLens/refresh");  // the first tree stored for it
  server->notify("workspace/didRenameFiles",
                 json::object{{"files", json::array{json::object{{"oldUri", a}, {"newUri", b}}}}});
  auto cleared = publication(*server, a);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->params()->at("diagnostics").as_array().empty());
  EXPECT_FALSE(cleared->params()->as_object().contains("version"));
  auto moved = publication(*server, b);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->params()->at("version"), 4);
  // The moved document's own validation may ask for a code-lens refresh at any point; the rename
  // asks for tokens, then lenses.
  std::vector<std::string> asked;
  while (asked.size() < 3) {
    asked.push_back(answer_refresh(*server));
    const auto tokens = std::find(asked.begin(), asked.end(), "workspace/semanticTokens/refresh");
    if (tokens != asked.end() && std::find(tokens, asked.end(), "workspace/codeLens/refresh") != asked.end()) break;
  }
  const auto tokens = std::find(asked.begin(), asked.end(), "workspace/semanticTokens/refresh");
  ASSERT_NE(tokens, asked.end());
  EXPECT_NE(std::find(tokens, asked.end(), "workspace/codeLens/refresh"), asked.end());
  sync(*server);
}

TEST_F(Workspace, NoRefreshRequestsWithoutClientSupport) {
  auto server = start(false);
  const json::object files{{"files", json::array{json::object{{"uri", uri("common/a.txt")}}}}};
  server->notify("workspace/didDeleteFiles", files);
  server->notify("workspace/didRenameFiles", json::object{{"files", json::array()}});
  sync(*server);
  EXPECT_EQ(refresh_requests(*server), 0u);
}

TEST_F(Workspace, RemovingTheFolderClosesItsDocumentsBeforeTheLogLine) {
  auto server = start(false);
  const auto a = uri("common/a.txt");
  write("common/a.txt", "a = 1\n");
  open(*server, a, 1, "a = 1\n");
  ASSERT_TRUE(publication(*server, a));

  server->notify("workspace/didChangeWorkspaceFolders",
                 json::object{{"event", json::object{{"added", json::array()},
                                                     {"removed", json::array{json::object{{"uri", root_uri()},
                                                                                          {"name", "mod"}}}}}}});
  auto closed = publication(*server, a);
  ASSERT_TRUE(closed);
  EXPECT_FALSE(closed->params()->as_object().contains("version"));
  auto logged = server->wait_for([](const Message& m) {
    return m.method() == "window/logMessage" &&
           m.params()->at("message").as_string().starts_with("workspace folders changed");
  });
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->params()->at("type"), 3);
  EXPECT_EQ(logged->params()->at("message").as_string(), "workspace folders changed (+0 / -1); primary folder: <none>");
  sync(*server);
  // Nothing more is published for the closed document.
  EXPECT_FALSE(server->wait_for([&](const Message& m) {
    return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == a;
  }, 300ms));
}

}  // namespace workspace_e2e
}  // namespace
