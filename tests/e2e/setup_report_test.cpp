// The setup report through workspace/executeCommand, as an editor asks it: what the server
// found of its rules, workspace and base game after a real initialize.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <string>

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

  // Any other command is still unknown.
  const auto other = server.request("workspace/executeCommand", json::object{{"command", "noSuchCommand"}});
  const auto refused = server.wait_response(other);
  ASSERT_TRUE(refused && refused->error());
  EXPECT_EQ(refused->error()->at("code"), -32803);

  server.close_stdin();
  EXPECT_EQ(server.wait_exit(), 0);
  fs::remove_all(root);
}

}  // namespace setup_report_e2e
}  // namespace
