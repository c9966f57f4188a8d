// A scan's progress and the background re-index seen from an editor, through the built
// qelvok-server binary: the loading bar with its work-done mirror "qelvok/scan" (accepted and
// refused), the phase lines, and the re-index loop with a failing first pass, with the frames'
// arrival times.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "mod_session.hpp"
#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace progress_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using qelvok::testsupport::Message;
using qelvok::testsupport::ModWorkspace;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

constexpr std::string_view kFirstBar = R"({"enable":true,"percentage":0,"value":"Scanning workspace…"})";
constexpr std::string_view kBarOff = R"({"enable":false,"value":""})";

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

ServerOptions options(std::vector<std::pair<std::string, std::string>> env = {}) {
  ServerOptions o;
  o.unset_env = {"QELVOK_PROFILE",        "QELVOK_SCAN_HOLD_FILE",        "QELVOK_REINDEX_PANIC_ONCE",
                 "QELVOK_REINDEX_IDLE_SECS", "QELVOK_REINDEX_INTERVAL_SECS", "QELVOK_SAMPLE_INTERVAL_MS"};
  o.set_env = {{"QELVOK_LOG", "qelvok_lsp::scan=info,warn"}};
  for (auto& e : env) o.set_env.push_back(std::move(e));
  return o;
}

// Initialises on the workspace with the scan fixture's rules; "initialized" goes with it. The
// editor announces work-done progress and semantic-token refreshes when asked.
void start(ServerProcess& server, const ModWorkspace& ws, bool work_done, bool token_refresh = false) {
  const fs::path rules = fs::current_path() / "tests/fixtures/scan/rules";
  json::object workspace{{"workspaceFolders", true}};
  if (token_refresh) workspace["semanticTokens"] = json::object{{"refreshSupport", true}};
  json::object capabilities{{"workspace", std::move(workspace)}};
  if (work_done) capabilities["window"] = json::object{{"workDoneProgress", true}};
  ASSERT_TRUE(server.initialize_with_params(json::object{
      {"processId", nullptr},
      {"rootUri", nullptr},
      {"workspaceFolders", json::array{json::object{{"uri", ws.folder()}, {"name", "mod"}}}},
      {"initializationOptions", json::object{{"rulesCache", rules.string()}, {"language", "custom"}}},
      {"capabilities", std::move(capabilities)}}));
}

void write_mod(const ModWorkspace& ws) {
  write(ws.root / "events/a.txt", "ev_a = {\n    count = 1\n}\n");
  write(ws.root / "common/ideas/b.txt", "idea_b = {\n    cost = 2\n}\n");
}

bool is_bar_off(const Message& m) { return m.method() == "loadingBar" && json::serialize(*m.params()) == kBarOff; }

bool is_scan_progress(const Message& m) {
  return m.method() == "$/progress" && m.params()->at("token") == "qelvok/scan";
}

// The type-3 log lines that start with `prefix`, in arrival order.
std::vector<std::string> lines_starting(const ServerProcess& server, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& m : server.received()) {
    if (m.method() != "window/logMessage" || m.params()->at("type") != 3) continue;
    const std::string_view text = m.params()->at("message").as_string();
    if (text.starts_with(prefix)) out.emplace_back(text);
  }
  return out;
}

TEST(Progress, ScanProgressMirrorsTheLoadingBarOnAnEditorWithWorkDoneProgress) {
  ModWorkspace ws("qelvok-progress-", "accepted");
  write_mod(ws);
  ServerProcess server(options());
  start(server, ws, true);
  auto create = server.wait_for([](const Message& m) { return m.method() == "window/workDoneProgress/create"; });
  ASSERT_TRUE(create);
  ASSERT_TRUE(create->is_request());
  EXPECT_EQ(json::serialize(*create->params()), R"({"token":"qelvok/scan"})");
  server.respond(*create->id(), nullptr);
  ASSERT_TRUE(server.wait_for(is_bar_off));
  ASSERT_TRUE(server.wait_for([](const Message& m) {
    return is_scan_progress(m) && m.params()->at("value").at("kind") == "end";
  }));

  const auto all = server.received();
  std::vector<std::string> bars;
  std::vector<json::value> values;
  std::size_t creates = 0;
  std::size_t first_bar_at = all.size();
  std::size_t create_at = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& m = all[i];
    if (m.method() == "loadingBar") {
      if (first_bar_at == all.size()) first_bar_at = i;
      bars.push_back(json::serialize(*m.params()));
    }
    if (m.method() == "window/workDoneProgress/create") {
      ++creates;
      create_at = i;
    }
    if (is_scan_progress(m)) values.push_back(m.params()->at("value"));
  }
  ASSERT_FALSE(bars.empty());
  EXPECT_EQ(bars.front(), kFirstBar);
  EXPECT_EQ(bars.back(), kBarOff);
  EXPECT_LT(first_bar_at, create_at);
  EXPECT_EQ(creates, 1u);
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(json::serialize(values.front()),
            R"({"kind":"begin","title":"Qelvok","cancellable":false,"message":"Scanning workspace…","percentage":0})");
  EXPECT_EQ(json::serialize(values.back()), R"({"kind":"end"})");
  for (std::size_t i = 1; i + 1 < values.size(); ++i) {
    EXPECT_EQ(values[i].at("kind"), "report");
    EXPECT_EQ(values[i].at("cancellable"), false);
  }
  // Every phase ends with its line, in order; without a base game there is no base-game phase.
  const auto finished = lines_starting(server, "Scan phase finished: ");
  const std::vector<std::string> titles{"Scanning workspace…", "Indexing workspace…", "Building localisation index…",
                                        "Validating workspace…", "Publishing diagnostics…"};
  ASSERT_EQ(finished.size(), titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) {
    EXPECT_TRUE(finished[i].starts_with("Scan phase finished: " + titles[i] + " (")) << finished[i];
    EXPECT_TRUE(finished[i].ends_with("s)")) << finished[i];
  }
}

TEST(Progress, RefusedCreateAndUnansweredRefreshLeaveTheTokenAloneAndTheBarGoesOff) {
  ModWorkspace ws("qelvok-progress-", "refused");
  write_mod(ws);
  ServerProcess server(options());
  start(server, ws, true, true);
  // Every phase start asks again; each is refused. Refresh requests are never answered.
  std::size_t refused = 0;
  for (;;) {
    auto next = server.wait_for(
        [](const Message& m) { return m.method() == "window/workDoneProgress/create" || is_bar_off(m); });
    ASSERT_TRUE(next);
    if (next->method() == "loadingBar") break;
    server.send(json::object{{"jsonrpc", "2.0"},
                             {"id", *next->id()},
                             {"error", json::object{{"code", -32603}, {"message", "no progress here"}}}});
    ++refused;
  }
  EXPECT_EQ(refused, 5u);
  for (const auto& m : server.received()) EXPECT_NE(m.method(), "$/progress");
  ASSERT_TRUE(server.wait_for([](const Message& m) { return m.method() == "workspace/semanticTokens/refresh"; }));
  // The server still answers while its refresh request waits.
  const auto id = server.request("shutdown");
  ASSERT_TRUE(server.wait_response(id, 5s));
}

TEST(Progress, ReindexLoopContainsAFailingPassThenRunsAQuietScanAFullIntervalLater) {
  ModWorkspace ws("qelvok-progress-", "reindex");
  write_mod(ws);
  ServerProcess server(options({{"QELVOK_REINDEX_INTERVAL_SECS", "1"},
                                {"QELVOK_REINDEX_IDLE_SECS", "0"},
                                {"QELVOK_REINDEX_PANIC_ONCE", "1"}}));
  start(server, ws, false);
  const auto initialized_at = std::chrono::steady_clock::now();
  auto first = server.wait_for([](const Message& m) {
    return m.method() == "window/logMessage" &&
           std::string_view(m.params()->at("message").as_string()).starts_with("Workspace validation complete");
  });
  ASSERT_TRUE(first);
  ASSERT_TRUE(server.wait_for(is_bar_off));
  // A change on disk makes the re-index pass scan again instead of skipping.
  write(ws.root / "events/c.txt", "ev_c = {\n    count = 99\n}\n");
  auto second = server.wait_for([](const Message& m) {
    return m.method() == "window/logMessage" &&
           std::string_view(m.params()->at("message").as_string()).starts_with("Workspace validation complete");
  });
  ASSERT_TRUE(second);
  // The first pass (after one interval) failed; the next waited a full interval more.
  EXPECT_GE(second->received_at - initialized_at, 1900ms);
  EXPECT_TRUE(server.wait_stderr_contains("background reindex pass panicked: task "));
  const std::string err = server.stderr_text();
  EXPECT_NE(err.find(R"(panicked with message "QELVOK_REINDEX_PANIC_ONCE: injected panic for #155 test coverage")"),
            std::string::npos)
      << err;
  // A quiet pass shows no loading bar.
  for (const auto& m : server.received()) {
    if (m.method() == "loadingBar") {
      EXPECT_LT(m.received_at, second->received_at);
    }
  }
  const auto id = server.request("shutdown");
  ASSERT_TRUE(server.wait_response(id));
  server.notify("exit");
  EXPECT_EQ(server.wait_exit(), 0);
  const std::string all_err = server.stderr_text();
  std::size_t failures = 0;
  for (auto at = all_err.find("background reindex pass panicked"); at != std::string::npos;
       at = all_err.find("background reindex pass panicked", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 1u);
  EXPECT_EQ(all_err.find("background reindex loop panicked"), std::string::npos);
}

}  // namespace progress_e2e
}  // namespace
