// The workspace scan seen from an editor: a small generated mod (scripts in common/ and events/,
// a file at the root, localisation, a descriptor and a parent mod) scanned after "initialized".

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iostream>
#include <iterator>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "mod_session.hpp"
#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace scan_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

// A mod folder, a parent mod beside it and a cache directory, in a fresh temporary directory.
class Scan : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(fs::temp_directory_path()) /
            ("qelvok-scan-e2e-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(mod());
    fs::create_directories(parent());
    write(mod() / "descriptor.mod", "name = \"Scan test\"\n");
    write(mod() / "localisation/english/scan_l_english.yml", "l_english:\n scan_key:0 \"Text\"\n");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  fs::path mod() const { return base_ / "mod"; }
  fs::path parent() const { return base_ / "parent"; }
  fs::path cache() const { return base_ / "cache"; }
  static std::string uri_of(const fs::path& path) { return "file://" + path.string(); }
  std::string uri(const std::string& relative) const { return uri_of(mod() / relative); }
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  static ServerOptions options(std::vector<std::pair<std::string, std::string>> env = {}) {
    ServerOptions o;
    o.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_VALIDATE_PANIC_ONCE",
                   "QELVOK_SCAN_HOLD_FILE", "QELVOK_REINDEX_PANIC_ONCE"};
    o.set_env = {{"QELVOK_LOG", "qelvok_lsp::scan=debug,qelvok::profile=info,warn"}};
    for (auto& e : env) o.set_env.push_back(std::move(e));
    return o;
  }

  void start(ServerProcess& server, json::object extra = {}) const {
    const fs::path rules = fs::current_path() / "tests/fixtures/scan/rules";
    json::object init{{"rulesCache", rules.string()}, {"language", "custom"}};
    for (auto& [key, value] : extra) init[key] = value;
    ASSERT_TRUE(server.initialize_with_params(json::object{
        {"processId", nullptr},
        {"rootUri", nullptr},
        {"workspaceFolders", json::array{json::object{{"uri", uri_of(mod())}, {"name", "mod"}}}},
        {"initializationOptions", std::move(init)},
        {"capabilities", json::object{{"workspace", json::object{{"workspaceFolders", true}}}}}}));
  }

  // The next window/logMessage whose text starts with `prefix`.
  static std::optional<Message> logged(ServerProcess& server, std::string_view prefix) {
    return server.wait_for([&](const Message& m) {
      return m.method() == "window/logMessage" &&
             std::string_view(m.params()->at("message").as_string()).starts_with(prefix);
    });
  }
  static std::vector<std::string> log_lines(const ServerProcess& server) {
    std::vector<std::string> out;
    for (const auto& m : server.received()) {
      if (m.method() == "window/logMessage") out.emplace_back(m.params()->at("message").as_string());
    }
    return out;
  }
  static std::vector<std::string> published_uris(const ServerProcess& server) {
    std::vector<std::string> out;
    for (const auto& m : server.received()) {
      if (m.method() == "textDocument/publishDiagnostics") out.emplace_back(m.params()->at("uri").as_string());
    }
    return out;
  }
  static std::optional<Message> publication(ServerProcess& server, const std::string& u) {
    return server.wait_for([&](const Message& m) {
      return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == u;
    });
  }

  fs::path base_;
};

TEST_F(Scan, PhasesMessagesPublishingAndFileList) {
  write(mod() / "events/bad.txt", "ev_bad = {\n    count = 50\n}\n");
  write(mod() / "common/ideas/ok.txt", "idea_ok = {\n    cost = 3\n}\n");
  write(mod() / "root.txt", "idea_root = { cost = 1 }\n");
  write(parent() / "events/parent_bad.txt", "ev_parent = {\n    count = 99\n}\n");
  // The parent mod is given through a symbolic link.
  const fs::path link = base_ / "parent_link";
  fs::create_directory_symlink(parent(), link);
  ServerProcess server(options());
  start(server, json::object{{"parentMods", json::array{link.string()}}});

  auto first = logged(server, "Validating 3 workspace files under " + mod().string() + " ...");
  if (!first) {
    for (const auto& line : log_lines(server)) std::cerr << "LOG " << line << "\n";
    std::cerr << "STDERR " << server.stderr_text() << "\n";
  }
  ASSERT_TRUE(first);
  ASSERT_TRUE(logged(server, "Indexing 1 parent-mod files not overridden by the workspace"));
  ASSERT_TRUE(logged(server, "Parse cache: disabled"));
  ASSERT_TRUE(logged(server, "Indexing pass: 0 cache hits, 4 misses"));
  auto bad = publication(server, uri("events/bad.txt"));
  ASSERT_TRUE(bad);
  ASSERT_FALSE(bad->params()->at("diagnostics").as_array().empty());
  auto done = logged(server, "Workspace validation complete: ");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->params()->at("message").as_string(), "Workspace validation complete: 1 errors across 3 files");
  auto list = server.wait_notification("updateFileList");
  ASSERT_TRUE(list);
  const json::object& params = list->params()->as_object();
  std::vector<std::string> keys;
  for (const auto& [key, value] : params) keys.emplace_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"fileList", "parentRoots", "vanillaRoots"}));
  EXPECT_TRUE(params.at("vanillaRoots").as_array().empty());
  // The link, then its target.
  EXPECT_EQ(params.at("parentRoots"), (json::array{json::value(uri_of(link)), json::value(uri_of(parent()))}));
  bool root_file_seen = false;
  for (const auto& item : params.at("fileList").as_array()) {
    const auto& o = item.as_object();
    std::vector<std::string> item_keys;
    for (const auto& [key, value] : o) item_keys.emplace_back(key);
    EXPECT_EQ(item_keys, (std::vector<std::string>{"logicalpath", "scope", "uri"}));
    if (o.at("logicalpath") == "root.txt") {
      root_file_seen = true;
      EXPECT_EQ(o.at("scope"), "root.txt");
      EXPECT_EQ(o.at("uri").as_string(), uri("root.txt"));
    }
    if (o.at("logicalpath") == "events/bad.txt") {
      EXPECT_EQ(o.at("scope"), "events");
    }
  }
  EXPECT_TRUE(root_file_seen);
  EXPECT_EQ(params.at("fileList").as_array().size(), 3u);

  // The loading bar: the phases in order (no base-game phase without a base game), then off.
  // A phase is told by its title: entering one sends the title with the phase's start, and only
  // then does its sampler report in-between values under the same title (which may reach the
  // next phase's start), so the first update of each title is where that phase began.
  std::vector<std::pair<std::string, std::int64_t>> phases;
  for (const auto& m : server.received()) {
    if (m.method() != "loadingBar") continue;
    const auto& p = m.params()->as_object();
    if (!p.at("enable").as_bool()) continue;
    const std::string title(p.at("value").as_string());
    if (std::none_of(phases.begin(), phases.end(), [&](const auto& phase) { return phase.first == title; })) {
      phases.emplace_back(title, p.at("percentage").as_int64());
    }
  }
  EXPECT_EQ(phases, (std::vector<std::pair<std::string, std::int64_t>>{{"Scanning workspace\u2026", 0},
                                                                         {"Indexing workspace\u2026", 3},
                                                                         {"Building localisation index\u2026", 55},
                                                                         {"Validating workspace\u2026", 70},
                                                                         {"Publishing diagnostics\u2026", 92}}));
  auto off = server.wait_for([](const Message& m) {
    return m.method() == "loadingBar" && !m.params()->at("enable").as_bool();
  });
  EXPECT_TRUE(off);

  // Parent-mod files are indexed but never get diagnostics.
  for (const auto& u : published_uris(server)) {
    EXPECT_EQ(u.find(parent().string()), std::string::npos) << u;
    EXPECT_EQ(u.find(link.string()), std::string::npos) << u;
  }
}


std::string code_of(const json::value& diagnostic) {
  const auto* code = diagnostic.as_object().if_contains("code");
  return code != nullptr ? std::string(code->as_string()) : "";
}

void change_settings(ServerProcess& server, json::object settings) {
  server.notify("workspace/didChangeConfiguration", json::object{{"settings", std::move(settings)}});
}

TEST_F(Scan, CacheHitsPruningIgnoredCodesAndStaleFilesOnTheNextScan) {
  write(mod() / "events/bad.txt", "ev_bad = {\n    count = 50\n}\n");
  write(mod() / "events/gone.txt", "ev_gone = {\n    count = 70\n}\n");
  ServerProcess server(options());
  start(server, json::object{{"cacheDir", cache().string()}});
  ASSERT_TRUE(logged(server, "Parse cache: settings changed, cleared"));
  ASSERT_TRUE(logged(server, "Indexing pass: 0 cache hits, 2 misses"));
  auto bad = publication(server, uri("events/bad.txt"));
  ASSERT_TRUE(bad);
  ASSERT_EQ(bad->params()->at("diagnostics").as_array().size(), 1u);
  const std::string code = code_of(bad->params()->at("diagnostics").as_array().front());
  ASSERT_FALSE(code.empty());
  ASSERT_TRUE(publication(server, uri("events/gone.txt")));
  ASSERT_TRUE(logged(server, "Workspace validation complete: 2 errors across 2 files"));

  // The next scan: the remaining file comes from the cache, the deleted one is pruned and
  // cleared, and the ignored code is neither published nor counted.
  fs::remove(mod() / "events/gone.txt");
  change_settings(server, json::object{{"ignoredErrorCodes", json::array{code}},
                                       {"ignoreFilePatterns", json::array{"*nothing_matches*"}}});
  ASSERT_TRUE(logged(server, "Parse cache: hit (settings match)"));
  ASSERT_TRUE(logged(server, "Indexing pass: 1 cache hits, 0 misses"));
  ASSERT_TRUE(logged(server, "Pruned 1 file(s) no longer on disk from the index"));
  auto cleared = publication(server, uri("events/gone.txt"));
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->params()->at("diagnostics").as_array().empty());
  auto quiet = publication(server, uri("events/bad.txt"));
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->params()->at("diagnostics").as_array().empty());
  ASSERT_TRUE(logged(server, "Workspace validation complete: 0 errors across 1 files"));
}

TEST_F(Scan, WithoutWorkspaceWideDiagnosticsClosedFilesAreCountedAndEarlierOnesCleared) {
  write(mod() / "events/bad.txt", "ev_bad = {\n    count = 50\n}\n");
  ServerProcess server(options());
  start(server);
  auto first = publication(server, uri("events/bad.txt"));
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->params()->at("diagnostics").as_array().empty());
  ASSERT_TRUE(logged(server, "Workspace validation complete: 1 errors across 1 files"));

  change_settings(server, json::object{{"workspaceWideDiagnostics", false}});
  // The file the first scan published gets an empty list; on the next scan its error still
  // counts, and it is not published.
  auto cleared = publication(server, uri("events/bad.txt"));
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->params()->at("diagnostics").as_array().empty());
  change_settings(server, json::object{{"ignoreFilePatterns", json::array{"*nothing_matches*"}}});
  ASSERT_TRUE(logged(server, "Workspace validation complete: 1 errors across 1 files"));
  ASSERT_TRUE(server.wait_notification("updateFileList"));
  const auto uris = published_uris(server);
  EXPECT_EQ(std::count(uris.begin(), uris.end(), uri("events/bad.txt")), 2);
}

// The base game's parse cache is opened with a miss while the workspace scan's trees are still
// being written to its own folder: the workspace's folder stays, and every next start reads the
// workspace from the cache. Fresh cache directory each round, as the fault came and went.
TEST_F(Scan, TheBaseGamesParseCacheLeavesTheWorkspacesCacheInPlace) {
  write(mod() / "events/a.txt", "ev_a = {\n    count = 1\n}\n");
  write(mod() / "events/b.txt", "ev_b = {\n    count = 2\n}\n");
  const fs::path game = base_ / "game";
  write(game / "events/base.txt", "ev_base = {\n    count = 3\n}\n");
  const json::object extra{{"cacheDir", cache().string()}, {"vanilla", game.string()}};
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(cache());
    {
      ServerProcess first(options());
      start(first, extra);
      ASSERT_TRUE(logged(first, "Indexing pass: 0 cache hits, 2 misses")) << round;
      ASSERT_TRUE(logged(first, "Indexed ")) << round;  // the base game, through its parse cache
      ASSERT_TRUE(logged(first, "Workspace validation complete")) << round;
      first.close_stdin();
      ASSERT_EQ(first.wait_exit(), 0) << first.stderr_text();
    }
    ServerProcess second(options());
    start(second, extra);
    ASSERT_TRUE(logged(second, "Parse cache: hit (settings match)")) << round;
    ASSERT_TRUE(logged(second, "Indexing pass: 2 cache hits, 0 misses")) << round;
    second.close_stdin();
    ASSERT_EQ(second.wait_exit(), 0) << second.stderr_text();
  }
}

// The base game's indexing, its data-parallel parsing and collecting included, runs inside the
// scan's span: every span it opens has the scan's span as its parent.
TEST_F(Scan, BaseGameIndexingRunsInsideTheScansSpan) {
  write(mod() / "events/a.txt", "ev_a = {\n    count = 1\n}\n");
  const fs::path game = base_ / "game";
  constexpr int kBaseFiles = 40;
  for (int i = 0; i < kBaseFiles; ++i)
    write(game / ("events/base_" + std::to_string(i) + ".txt"),
          "ev_base_" + std::to_string(i) + " = {\n    count = " + std::to_string(i) + "\n}\n");
  ServerOptions o = options();
  o.set_env = {{"QELVOK_LOG", "info"}};
  ServerProcess server(o);
  start(server, json::object{{"cacheDir", cache().string()}, {"vanilla", game.string()}});
  ASSERT_TRUE(logged(server, "Indexed ")) << server.stderr_text();
  ASSERT_TRUE(logged(server, "Workspace validation complete"));
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();

  // The close lines of the spans opened by the scan's work, and where they stand.
  const std::string text = server.stderr_text();
  std::size_t inside = 0;
  std::size_t pos = 0;
  std::vector<std::string> outside;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.find("collect_type_instances") == std::string::npos || line.find(": close time.busy=") == std::string::npos)
      continue;
    if (line.find(" INFO validate_entire_workspace_inner:") != std::string::npos)
      ++inside;
    else
      outside.push_back(line);
  }
  EXPECT_GE(inside, static_cast<std::size_t>(kBaseFiles)) << text;
  EXPECT_TRUE(outside.empty()) << ::testing::PrintToString(outside);
}

TEST_F(Scan, AHeldScanMakesTheNextOneWaitAndReleasesTheWorkspace) {
  write(mod() / "events/bad.txt", "ev_bad = {\n    count = 50\n}\n");
  const fs::path hold = base_ / "hold";
  const fs::path ready = base_ / "ready";
  const fs::path released = base_ / "released";
  write(hold, "");
  ServerProcess server(options({{"QELVOK_SCAN_HOLD_FILE", hold.string()},
                                {"QELVOK_SCAN_HOLD_READY_FILE", ready.string()},
                                {"QELVOK_SCAN_RELEASE_FILE", released.string()}}));
  start(server);
  for (int i = 0; i < 1000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream ready_in(ready);
  std::string held((std::istreambuf_iterator<char>(ready_in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(held, "held");
  EXPECT_FALSE(fs::exists(released));

  // A scan asked for meanwhile finds the workspace taken and is retried later.
  change_settings(server, json::object{{"workspaceWideDiagnostics", false}});
  ASSERT_TRUE(server.wait_stderr_contains("workspace scan already in progress; skipping"));
  fs::remove(hold);
  ASSERT_TRUE(logged(server, "Workspace validation complete: "));
  // The deferred revalidation runs the scan that could not start.
  ASSERT_TRUE(logged(server, "Workspace validation complete: "));
  std::ifstream released_in(released);
  std::string text((std::istreambuf_iterator<char>(released_in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "released");
}

// The maintenance commands while another scan holds the workspace: past the retry deadline they
// say it is busy, cancelled through their progress they say so, and a rules reload queues its
// re-validation, which scans once the workspace is free; "cacheVanilla" without a base game
// rebuilds nothing. Then a cache folder that cannot be purged is named in the answer of
// "clearAllCaches".
TEST_F(Scan, MaintenanceCommandsSayWhatBecameOfTheirScan) {
  write(mod() / "events/bad.txt", "ev_bad = {\n    count = 50\n}\n");
  const fs::path hold = base_ / "hold";
  const fs::path ready = base_ / "ready";
  write(hold, "");
  fs::create_directories(cache());
  const fs::path link = base_ / "cache_link";
  fs::create_directory_symlink(cache(), link);
  ServerProcess server(options({{"QELVOK_SCAN_HOLD_FILE", hold.string()},
                                {"QELVOK_SCAN_HOLD_READY_FILE", ready.string()},
                                {"QELVOK_RETRY_DEADLINE_MS", "1500"}}));
  start(server, json::object{{"cacheDir", link.string()}});
  for (int i = 0; i < 1000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(ready));

  int tokens = 0;
  auto run = [&](std::string_view id, bool cancel) -> json::value {
    const std::string token = "maintenance-" + std::to_string(++tokens);
    const auto request =
        server.request("workspace/executeCommand", json::object{{"command", id}, {"workDoneToken", token}});
    if (cancel) {
      // Cancelled once its progress has begun, while it waits for the workspace.
      EXPECT_TRUE(server.wait_for([&](const Message& m) {
        if (m.method() != "$/progress") return false;
        const auto& id = m.params()->at("token");
        return id.is_string() && id.as_string() == token;
      }));
      server.notify("window/workDoneProgress/cancel", json::object{{"token", token}});
    }
    const auto answer = server.wait_response(request, 60s);
    if (!answer || answer->result() == nullptr) {
      ADD_FAILURE() << id << ": " << (answer ? json::serialize(answer->json) : "no answer");
      return nullptr;
    }
    return *answer->result();
  };

  struct Case {
    std::string_view id;
    bool cancel;
    json::value answer;
  };
  const std::vector<Case> cases{
      {"reindexWorkspace", false, "Re-index already in progress."},
      {"validateWorkspace", false, json::object{{"busy", true}}},
      {"reindexWorkspace", true, "Re-index cancelled."},
      {"validateWorkspace", true, json::object{{"cancelled", true}}},
      {"reloadrulesconfig", false, "Rules config reloaded; re-validation queued behind the running scan."},
      // No base game to rebuild from: nothing is reset or rebuilt, and the answer says so.
      {"cacheVanilla", false, "No base-game directory is set or found; nothing was rebuilt."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + (c.cancel ? " cancelled" : " busy"));
    EXPECT_EQ(run(c.id, c.cancel), c.answer);
  }

  // The held scan goes on, and the queued re-validation scans after it.
  fs::remove(hold);
  ASSERT_TRUE(logged(server, "Validating "));
  ASSERT_TRUE(logged(server, "Validating ")) << "the queued re-validation never scanned";

  EXPECT_EQ(run("clearAllCaches", false),
            json::value("Caches cleared (0 files) with 1 error(s); workspace re-indexed. Failed: " + link.string() +
                        ": cannot purge a symlinked cache directory"));
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

TEST_F(Scan, NoWorkspaceFolderIsAWarningAndTheIndexIsReady) {
  ServerProcess server(options());
  const fs::path rules = fs::current_path() / "tests/fixtures/scan/rules";
  ASSERT_TRUE(server.initialize_with_params(json::object{
      {"processId", nullptr},
      {"rootUri", nullptr},
      {"initializationOptions", json::object{{"rulesCache", rules.string()}, {"language", "custom"}}},
      {"capabilities", json::object{}}}));
  auto warning = logged(server, "No workspace folder; skipping full-workspace validation.");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->params()->at("type"), 2);
  EXPECT_FALSE(server.wait_notification("updateFileList", 300ms));
  // The skipped scan still marks the index ready (right after its warning), or no document would
  // ever get diagnostics.
  bool ready = false;
  for (int i = 0; i < 500 && !ready; ++i) {
    const auto id = server.request("workspace/executeCommand", json::object{{"command", "getSetupReport"}});
    const auto report = server.wait_response(id);
    ASSERT_TRUE(report && report->result() != nullptr) << server.stderr_text();
    ready = report->result()->at("status").at("indexReady") == true;
    if (!ready) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ready);
}


TEST_F(Scan, ASettingsChangeRescansOnlyWhenItsKeysNeedItAndIndexesNoAbsentBaseGame) {
  write(mod() / "events/bad.txt", "ev_bad = {\n    count = 50\n}\n");
  ServerProcess server(options());
  start(server);
  ASSERT_TRUE(publication(server, uri("events/bad.txt")));
  ASSERT_TRUE(logged(server, "Workspace validation complete: 1 errors across 1 files"));

  const auto count_logged = [&server](std::string_view prefix) {
    std::size_t n = 0;
    for (const Message& m : server.received()) {
      if (m.method() == "window/logMessage" &&
          std::string_view(m.params()->at("message").as_string()).starts_with(prefix))
        ++n;
    }
    return n;
  };
  // Keys whose change touches nothing the scan made: no scan runs. A request the server answers
  // only after the notifications before it marks the end of the change.
  change_settings(server, json::object{{"formattingIndentSize", 2},
                                       {"hoverDebug", true},
                                       {"backgroundReindexIdleSeconds", 30}});
  const auto barrier = server.request("workspace/symbol", json::object{{"query", "no_such_symbol"}});
  ASSERT_TRUE(server.wait_response(barrier));
  EXPECT_EQ(count_logged("Validating "), 1u);

  // A change of the file set rescans, with no base-game indexing when no base game is set, and
  // ends with the findings of a fresh start.
  change_settings(server, json::object{{"ignoreFilePatterns", json::array{"*nothing_matches*"}}});
  ASSERT_TRUE(logged(server, "Workspace validation complete: 1 errors across 1 files"));
  EXPECT_EQ(count_logged("Validating "), 2u);
  EXPECT_EQ(count_logged("Indexing base game"), 0u);
  auto republished = publication(server, uri("events/bad.txt"));
  ASSERT_TRUE(republished);
  EXPECT_EQ(republished->params()->at("diagnostics").as_array().size(), 1u);
}

// The ignored codes and workspace-wide diagnostics filter the findings the server keeps: a change
// of either publishes the closed and the open files' lists again without a scan (no file is read
// again: a closed file changed on disk unannounced keeps its findings), and a round trip ends with
// the lists of the start.
TEST_F(Scan, IgnoredCodesAndWorkspaceWideChangesFilterTheKeptFindingsWithoutAScan) {
  write(mod() / "events/bad.txt", "ev_bad = {\n    count = 50\n}\n");
  const std::string open_text = "ev_open = {\n    count = 60\n}\n";
  write(mod() / "events/open.txt", open_text);
  ServerProcess server(options());
  start(server);
  auto closed_start = publication(server, uri("events/bad.txt"));
  ASSERT_TRUE(closed_start);
  ASSERT_TRUE(publication(server, uri("events/open.txt")));
  ASSERT_TRUE(logged(server, "Workspace validation complete: 2 errors across 2 files"));
  // A change while the scan still runs scans again: the scan ends first.
  ASSERT_TRUE(qelvok::testsupport::wait_scan_idle(server));
  server.notify("textDocument/didOpen",
                json::object{{"textDocument", json::object{{"uri", uri("events/open.txt")},
                                                           {"languageId", "paradox"},
                                                           {"version", 1},
                                                           {"text", open_text}}}});
  auto open_start = publication(server, uri("events/open.txt"));
  ASSERT_TRUE(open_start);
  const json::value closed_list = closed_start->params()->at("diagnostics");
  const json::value open_list = open_start->params()->at("diagnostics");
  ASSERT_EQ(closed_list.as_array().size(), 1u);
  ASSERT_EQ(open_list.as_array().size(), 1u);
  const std::string code = code_of(closed_list.as_array().front());
  ASSERT_EQ(code, code_of(open_list.as_array().front()));
  // Changed on disk without a watched-files notification: only a scan would read it again.
  write(mod() / "events/bad.txt", "ev_bad = {\n    count = 1\n}\n");

  const auto scans = [&server] {
    std::size_t n = 0;
    for (const Message& m : server.received()) {
      if (m.method() == "window/logMessage" &&
          std::string_view(m.params()->at("message").as_string()).starts_with("Validating ")) {
        ++n;
      }
    }
    return n;
  };
  const std::size_t scans_before = scans();
  // Each change's lists, the closed file's and the open file's, in the order they come.
  const auto lists_after = [&](json::object settings) {
    change_settings(server, std::move(settings));
    auto closed = publication(server, uri("events/bad.txt"));
    auto open = publication(server, uri("events/open.txt"));
    EXPECT_TRUE(closed && open);
    if (!closed || !open) return std::pair<json::value, json::value>();
    EXPECT_EQ(open->params()->at("version"), 1);
    return std::pair(closed->params()->at("diagnostics"), open->params()->at("diagnostics"));
  };
  const json::array none;
  struct Step {
    json::object settings;
    json::value closed;
    json::value open;
    std::int64_t scan_errors;  // the last scan's summary, counted under the ignored codes in force
  };
  const std::vector<Step> steps{
      {json::object{{"ignoredErrorCodes", json::array{code}}}, none, none, 0},
      {json::object{{"ignoredErrorCodes", json::array{}}}, closed_list, open_list, 2},
      {json::object{{"workspaceWideDiagnostics", false}}, none, open_list, 2},
      {json::object{{"workspaceWideDiagnostics", true}}, closed_list, open_list, 2},
  };
  for (const auto& step : steps) {
    const auto [closed, open] = lists_after(step.settings);
    EXPECT_EQ(closed, step.closed) << json::serialize(step.settings);
    EXPECT_EQ(open, step.open) << json::serialize(step.settings);
    const auto id = server.request("workspace/executeCommand", json::object{{"command", "getSetupReport"}});
    const auto report = server.wait_response(id);
    ASSERT_TRUE(report && report->result() != nullptr);
    const auto& last_scan = report->result()->at("lastScan");
    EXPECT_EQ(last_scan.at("totalErrors"), step.scan_errors) << json::serialize(step.settings);
    EXPECT_EQ(last_scan.at("filesWithErrors"), step.scan_errors) << json::serialize(step.settings);
  }
  const auto barrier = server.request("workspace/symbol", json::object{{"query", "no_such_symbol"}});
  ASSERT_TRUE(server.wait_response(barrier));
  EXPECT_EQ(scans(), scans_before);
}

// The localisation files' lists are published whatever the workspace-wide setting: with it off,
// an ignored-codes change filters theirs again, without a scan.
TEST_F(Scan, WithoutWorkspaceWideDiagnosticsAnIgnoredCodesChangeFiltersTheLocalisationFilesLists) {
  const std::string broken = "localisation/english/broken_l_english.yml";
  write(mod() / broken, "\xEF\xBB\xBFl_english:\n key_a:0 \"$missing_ref$\"\n");
  ServerProcess server(options());
  start(server, json::object{{"workspaceWideDiagnostics", false}});
  auto first = publication(server, uri(broken));
  ASSERT_TRUE(first);
  const json::value list = first->params()->at("diagnostics");
  ASSERT_EQ(list.as_array().size(), 1u) << json::serialize(list);
  const std::string code = code_of(list.as_array().front());
  ASSERT_TRUE(logged(server, "Workspace validation complete: "));
  ASSERT_TRUE(qelvok::testsupport::wait_scan_idle(server));

  change_settings(server, json::object{{"ignoredErrorCodes", json::array{code}}});
  auto hidden = publication(server, uri(broken));
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->params()->at("diagnostics"), json::array());
  change_settings(server, json::object{{"ignoredErrorCodes", json::array{}}});
  auto back = publication(server, uri(broken));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->params()->at("diagnostics"), list);
  const auto barrier = server.request("workspace/symbol", json::object{{"query", "no_such_symbol"}});
  ASSERT_TRUE(server.wait_response(barrier));
  std::size_t scans = 0;
  for (const auto& line : log_lines(server)) scans += line.starts_with("Validating ");
  EXPECT_EQ(scans, 1u);
}

}  // namespace scan_e2e
}  // namespace
