// The initialized notification seen from an editor: the announcement, the watched-files
// registration with an answering and a refusing editor, and the output that the rules loading
// of initialize held back until "initialized", delivered in order.

#include <gtest/gtest.h>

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
namespace initialized_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerProcess;

// Follows the protocol's nesting for client capabilities, workspace, then didChangeWatchedFiles,
// then dynamicRegistration. Only the registration test passes it.
const json::value kWatchedCapabilities =
    json::object{{"workspace", json::object{{"didChangeWatchedFiles", json::object{{"dynamicRegistration", true}}}}}};

// Types are the protocol's message types: 1 error, 2 warning, 3 info. Matching a prefix leaves the
// variable tail, such as a path or an error text, out of the comparison.
bool is_log(const Message& m, std::int64_t type, std::string_view prefix) {
  if (m.method() != "window/logMessage") return false;
  // Reached only for log messages: the method check above must stay first, because other messages
  // may carry no params to dereference.
  const auto& p = m.params()->as_object();
  return p.at("type") == type && std::string_view(p.at("message").as_string()).starts_with(prefix);
}

// Waits until every notification sent before has been handled: a request waits for them.
void sync(ServerProcess& server) {
  // The hover result is irrelevant, only its arrival counts, so the file need not exist or be
  // open.
  const auto id = server.request("textDocument/hover",
                                 json::object{{"textDocument", json::object{{"uri", "file:///tmp/x.txt"}}},
                                              {"position", json::object{{"line", 0}, {"character", 0}}}});
  ASSERT_TRUE(server.wait_response(id));
}

TEST(Initialized, WithoutDynamicRegistrationOnlyAnnounces) {
  ServerProcess server;
  ASSERT_TRUE(server.initialize());
  ASSERT_TRUE(server.wait_for([](const Message& m) { return is_log(m, 3, "Qelvok server initialized!"); }));
  // The checks below look for absent messages, which proves something only once the server has
  // finished handling "initialized".
  sync(server);
  for (const auto& m : server.received()) {
    EXPECT_NE(m.method(), "client/registerCapability");
    EXPECT_FALSE(is_log(m, 2, "Could not register"));
  }
}

TEST(Initialized, RegistersWatchedFilesAndWarnsWhenRefused) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "accepted");
    ServerProcess server;
    ASSERT_TRUE(server.initialize(kWatchedCapabilities));
    auto request = server.wait_for([](const Message& m) { return m.method() == "client/registerCapability"; });
    ASSERT_TRUE(request);
    // Compares the whole params value, so an extra watcher, option or registration fails as well
    // as a missing one.
    EXPECT_EQ(*request->params(),
              json::parse(R"({"registrations":[{"id":"qelvok-watched-files","method":"workspace/didChangeWatchedFiles",)"
                          R"("registerOptions":{"watchers":[{"globPattern":"**/*"}]}}]})"));
    if (refuse) {
      // The refusal must echo the request's id to be matched to it; -32601 is JSON-RPC's "method
      // not found".
      server.send(json::object{{"jsonrpc", "2.0"},
                               {"id", *request->id()},
                               {"error", json::object{{"code", -32601}, {"message", "not here"}}}});
      ASSERT_TRUE(server.wait_for([](const Message& m) {
        return is_log(m, 2, "Could not register watched-file notifications: ");
      }));
    } else {
      // A null result is how a client accepts a registration.
      server.respond(*request->id(), nullptr);
    }
    // In the accepted pass this gives a wrongly sent warning time to arrive before the count.
    sync(server);
    std::size_t warnings = 0;
    // Positions are stored as index + 1 so that 0 can mean "not seen": an announcement at index 0
    // gives 1.
    std::size_t hello_at = 0;
    std::size_t warning_at = 0;
    const auto all = server.received();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (is_log(all[i], 3, "Qelvok server initialized!")) hello_at = i + 1;
      if (is_log(all[i], 2, "Could not register watched-file notifications: ")) {
        ++warnings;
        warning_at = i + 1;
      }
    }
    EXPECT_NE(hello_at, 0u);
    EXPECT_EQ(warnings, refuse ? 1u : 0u);
    if (refuse) {
      // Checked only when refused: when accepted, warning_at stays 0 and the comparison would
      // fail.
      EXPECT_GT(warning_at, hello_at);
    }
  }
}

TEST(Initialized, DeliversTheRulesOutputQueuedDuringInitialize) {
  // The process id keeps concurrent runs apart; the removal below clears what an earlier run with
  // the same id left.
  const fs::path dir = fs::temp_directory_path() / ("qelvok-initialized-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Two braces are opened and none closed, which gives the rules loading something to report. The
  // temporary stream closes at the end of this statement, so the text is on disk before the server
  // starts.
  std::ofstream(dir / "broken.qzt") << "enums = {\n    enum[moods] = { happy\n";

  ServerProcess server;
  json::object params{{"processId", nullptr},
                      {"rootUri", nullptr},
                      {"capabilities", json::object{}},
                      {"initializationOptions", json::object{{"rulesCache", dir.string()}, {"language", "stellaris"}}}};
  // The test sends "initialized" itself further down, so the stretch in between can be checked for
  // silence.
  ASSERT_TRUE(server.initialize_with_params(params, false));
  sync(server);
  for (const auto& m : server.received()) {
    EXPECT_NE(m.method(), "textDocument/publishDiagnostics");
    EXPECT_NE(m.method(), "window/showMessage");
    EXPECT_FALSE(is_log(m, 3, "Loaded rules from"));
  }

  server.notify("initialized", json::object{});
  // The summary line is the last output expected, so once it is here the others must already have
  // been received.
  ASSERT_TRUE(server.wait_for([](const Message& m) { return is_log(m, 3, "Loaded rules from"); }));

  // After the announcement: the publication, the finding lines, the popup, the summary line.
  std::vector<std::string> order;
  bool announced = false;
  for (const auto& m : server.received()) {
    if (is_log(m, 3, "Qelvok server initialized!")) announced = true;
    // The announcement itself passes this check but matches no branch below, so it adds nothing to
    // the order.
    if (!announced) continue;
    if (m.method() == "textDocument/publishDiagnostics") {
      const auto& p = m.params()->as_object();
      EXPECT_TRUE(std::string_view(p.at("uri").as_string()).ends_with("broken.qzt"));
      // Stops the test here on an empty list, since reading element 0 below would throw.
      ASSERT_FALSE(p.at("diagnostics").as_array().empty());
      EXPECT_EQ(p.at("diagnostics").at(0).at("source"), "qelvok-rules");
      order.push_back("publish");
    } else if (is_log(m, 1, (dir / "broken.qzt").string() + ":")) {
      // A run of finding lines counts once: publish, line, line, popup becomes publish, line,
      // popup. A line after the popup would be added again and fail the comparison.
      if (order.empty() || order.back() != "line") order.push_back("line");
    } else if (m.method() == "window/showMessage") {
      EXPECT_EQ(m.params()->at("type"), 1);
      EXPECT_TRUE(std::string_view(m.params()->at("message").as_string()).starts_with("Qelvok: "));
      order.push_back("popup");
    } else if (is_log(m, 3, "Loaded rules from")) {
      order.push_back("loaded");
    }
  }
  EXPECT_TRUE(announced);
  EXPECT_EQ(order, (std::vector<std::string>{"publish", "line", "popup", "loaded"}));
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing out of the test.
  fs::remove_all(dir, ec);
}

}  // namespace initialized_e2e
}  // namespace
