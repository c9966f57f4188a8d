// The setup report through workspace/executeCommand, as an editor asks it: what the server
// found of its rules, workspace and base game after a real initialize.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mod_session.hpp"
#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace setup_report_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerProcess;

// Every object's keys in ascending order, at every depth.
bool keys_sorted(const json::value& v) {
  if (const auto* o = v.if_object()) {
    std::string previous;
    bool first = true;
    for (const auto& [key, member] : *o) {
      if (!first && std::string(key) <= previous) return false;
      previous = key;
      first = false;
      if (!keys_sorted(member)) return false;
    }
  } else if (const auto* a = v.if_array()) {
    for (const auto& item : *a)
      if (!keys_sorted(item)) return false;
  }
  return true;
}

TEST(SetupReportCommand, ReportsTheLoadedRulesAndTheWorkspaceWithSortedKeys) {
  const fs::path root = fs::temp_directory_path() / ("qelvok-setup-report-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "mod");
  const fs::path rules = fs::current_path() / "tests/fixtures/validation/engine/rules";
  ASSERT_TRUE(fs::is_directory(rules)) << rules;

  ServerProcess server;
  json::object params{
      {"processId", nullptr},
      {"capabilities", json::object{}},
      {"workspaceFolders", json::array{json::object{{"uri", "file://" + (root / "mod").string()}, {"name", "mod"}}}},
      {"initializationOptions", json::object{{"rulesCache", rules.string()}, {"language", "stellaris"}}},
  };
  ASSERT_TRUE(server.initialize_with_params(std::move(params)));
  ASSERT_TRUE(server.wait_for([](const Message& m) {
    return m.method() == "window/logMessage" &&
           std::string_view(m.params()->at("message").as_string()).starts_with("Loaded rules from");
  }));

  const auto id = server.request("workspace/executeCommand", json::object{{"command", "getSetupReport"}});
  const auto answer = server.wait_response(id);
  ASSERT_TRUE(answer && answer->result()) << (answer ? json::serialize(answer->json) : "no answer");
  const json::value& report = *answer->result();
  EXPECT_TRUE(keys_sorted(report)) << json::serialize(report);
  EXPECT_EQ(report.at("server").at("version"), "3.4.0");
  EXPECT_EQ(report.at("game").at("language"), "stellaris");
  EXPECT_EQ(report.at("game").at("known"), true);
  EXPECT_EQ(report.at("rules").at("loaded"), true);
  EXPECT_EQ(report.at("rules").at("dirExists"), true);
  EXPECT_GT(report.at("rules").at("types").as_int64(), 0);
  ASSERT_EQ(report.at("workspace").at("roots").as_array().size(), 1u);

  // An id in another letter case is unknown.
  const auto other = server.request("workspace/executeCommand", json::object{{"command", "getsetupreport"}});
  const auto refused = server.wait_response(other);
  ASSERT_TRUE(refused && refused->error());
  EXPECT_EQ(refused->error()->at("code"), -32602);

  server.close_stdin();
  EXPECT_EQ(server.wait_exit(), 0);
  fs::remove_all(root);
}

json::value setup_report(ServerProcess& server) {
  const auto id = server.request("workspace/executeCommand", json::object{{"command", "getSetupReport"}});
  const auto answer = server.wait_response(id);
  if (!answer || answer->result() == nullptr) return nullptr;
  return *answer->result();
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// After a scan that built the base-game cache for a mod with a replace path, the report names
// that cache file as present, and counts the localisation keys and languages the scan indexed.
TEST(SetupReportCommand, AfterAScanTheCacheIsPresentAndTheLocalisationCounted) {
  qelvok::testsupport::ModWorkspace ws("qelvok-setup-report-", "scanned");
  const fs::path game = ws.root.string() + "-game";
  const fs::path cache = ws.root.string() + "-cache";
  fs::remove_all(game);
  fs::remove_all(cache);
  write(game / "events/base.txt", "ev_base = { count = 1 }\n");
  write(game / "common/decrees/base.txt", "decree_base = { cost = 1 }\n");
  write(ws.root / "descriptor.mod", "name = \"Replacing\"\nreplace_path = \"common/decrees\"\n");
  write(ws.root / "localisation/english/mod_l_english.yml", "l_english:\n key_a:0 \"A\"\n key_b:0 \"B\"\n");
  write(ws.root / "localisation/french/mod_l_french.yml", "l_french:\n key_c:0 \"C\"\n");
  {
    ServerProcess server;
    qelvok::testsupport::start_with_rules(server, ws, "rules",
                                          json::object{{"vanilla", game.string()}, {"cacheDir", cache.string()}});
    const json::value report = setup_report(server);
    ASSERT_TRUE(report.is_object());
    const json::value& vanilla = report.at("vanilla");
    EXPECT_EQ(vanilla.at("merged"), true) << json::serialize(report);
    EXPECT_EQ(vanilla.at("cache").at("status"), "present") << json::serialize(report);
    // The identity of an install whose mods replace paths carries the replace paths' fingerprint.
    EXPECT_NE(vanilla.at("cache").at("fingerprint").as_string().find('|'), json::string::npos);
    EXPECT_TRUE(fs::is_regular_file(std::string(vanilla.at("cache").at("path").as_string())));
    EXPECT_EQ(report.at("localisation"), (json::object{{"keys", 3}, {"languages", 2}})) << json::serialize(report);
    server.close_stdin();
    EXPECT_EQ(server.wait_exit(), 0);
  }
  fs::remove_all(game);
  fs::remove_all(cache);
}

// Whether the server logged a line that contains `text`, among every message received so far.
bool logged(const ServerProcess& server, std::string_view text) {
  for (const auto& m : server.received()) {
    if (m.method() == "window/logMessage" &&
        std::string_view(m.params()->at("message").as_string()).find(text) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The diagnostics published for `uri` after it is opened with `text` that name `name` in their
// message (the document's own event is expected to be used elsewhere, which is a finding too).
json::array findings_naming(ServerProcess& server, const std::string& uri, const std::string& text,
                            std::string_view name) {
  qelvok::testsupport::open_document(server, uri, 1, text);
  const auto published = server.wait_for([&](const Message& m) {
    return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri") == json::value(uri);
  });
  if (!published) return json::array{json::value("none published")};
  json::array out;
  for (const auto& d : published->params()->at("diagnostics").as_array()) {
    if (std::string_view(d.at("message").as_string()).find(name) != std::string_view::npos) out.push_back(d);
  }
  return out;
}

// A base-game cache written by the scan (as cacheVanilla writes it) and then named by
// vanillaCache: its instances are placed in the base-game folder's files, so without `vanilla`
// it is not used and the server says so (no load is reported, the report does not say merged);
// with the folder it is loaded and the mod's use of a base-game event resolves.
TEST(SetupReportCommand, AVanillaCacheWithoutTheBaseGameFolderIsReportedUnused) {
  qelvok::testsupport::ModWorkspace ws("qelvok-setup-report-", "cache-alone");
  const fs::path game = ws.root.string() + "-game";
  const fs::path cache = ws.root.string() + "-cache";
  fs::remove_all(game);
  fs::remove_all(cache);
  write(game / "events/base.txt", "ev_base = { count = 1 }\n");
  write(ws.root / "events/mod.txt", "ev_mod = { count = 2 }\n");
  const std::string use = "ev_use = { fire = ev_base }\n";
  std::string cache_file;
  {
    ServerProcess server;
    qelvok::testsupport::start_with_rules(server, ws, "rules",
                                          json::object{{"vanilla", game.string()}, {"cacheDir", cache.string()}});
    const auto id = server.request("workspace/executeCommand", json::object{{"command", "cacheVanilla"}});
    const auto rebuilt = server.wait_response(id);
    ASSERT_TRUE(rebuilt && rebuilt->result());
    EXPECT_EQ(*rebuilt->result(), "Vanilla cache rebuilt.");
    const json::value report = setup_report(server);
    ASSERT_EQ(report.at("vanilla").at("cache").at("status"), "present") << json::serialize(report);
    cache_file = std::string(report.at("vanilla").at("cache").at("path").as_string());
    const auto found = findings_naming(server, ws.uri("events/use.txt"), use, "ev_base");
    EXPECT_TRUE(found.empty()) << json::serialize(found);
    server.close_stdin();
    EXPECT_EQ(server.wait_exit(), 0);
  }
  ASSERT_TRUE(fs::is_regular_file(cache_file));
  {
    ServerProcess server;
    qelvok::testsupport::start_with_rules(server, ws, "rules", json::object{{"vanillaCache", cache_file}});
    EXPECT_TRUE(logged(server, "Vanilla cache " + cache_file +
                                   " not used: its base-game instances need the base-game folder (set `vanilla`)"));
    EXPECT_FALSE(logged(server, "base-game instances from vanilla cache"));
    const json::value report = setup_report(server);
    EXPECT_EQ(report.at("vanilla").at("merged"), false) << json::serialize(report);
    // The base-game event is not known: the use is a finding, as without any cache.
    EXPECT_FALSE(findings_naming(server, ws.uri("events/use.txt"), use, "ev_base").empty());
    server.close_stdin();
    EXPECT_EQ(server.wait_exit(), 0);
  }
  {
    ServerProcess server;
    qelvok::testsupport::start_with_rules(server, ws, "rules",
                                          json::object{{"vanillaCache", cache_file}, {"vanilla", game.string()}});
    EXPECT_TRUE(logged(server, "Loaded 1 base-game instances from vanilla cache " + cache_file));
    EXPECT_FALSE(logged(server, "not used"));
    const json::value report = setup_report(server);
    EXPECT_EQ(report.at("vanilla").at("merged"), true) << json::serialize(report);
    const auto found = findings_naming(server, ws.uri("events/use.txt"), use, "ev_base");
    EXPECT_TRUE(found.empty()) << json::serialize(found);
    server.close_stdin();
    EXPECT_EQ(server.wait_exit(), 0);
  }
  fs::remove_all(game);
  fs::remove_all(cache);
}

}  // namespace setup_report_e2e
}  // namespace
