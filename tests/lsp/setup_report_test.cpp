// The setup report: its exact JSON for an unconfigured server, the rules and base-game sections
// as the configuration changes, the last scan, and the "getSetupReport" command.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "jsonrpc/service.hpp"
#include "lsp/commands/dispatch.hpp"
#include "lsp/config/rules_state.hpp"
#include "lsp/config/setup_report.hpp"
#include "lsp/core/state.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace lsp = qelvok::lsp;
namespace rt = qelvok::rt;
namespace jsonrpc = qelvok::jsonrpc;

// Builds the setup report from a server state that each test changes step by step, and compares
// the JSON that comes out. The fixture gives every test its own temporary folder, a fresh state
// and a handle to it, and can install a minimal rule set without reading rule files. Tests change
// settings, rules or the last scan under the matching mutex, release it and build the report anew,
// since a report is a snapshot. The commit is cut out of the server's own version line, so the
// exact comparison holds for whichever commit was built.
std::string build_commit() {
  const std::string line = lsp::setup_report::version_line();
  const std::string marker = "(source commit ";
  const auto at = line.find(marker) + marker.size();
  return line.substr(at, line.size() - at - 1);
}

class SetupReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests apart when they run in parallel; anything left
    // by an earlier run is removed first.
    dir_ = fs::temp_directory_path() / ("qelvok-report-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    state_ = lsp::ServerState::create();
    handle_ = std::make_shared<lsp::ServerHandle>(lsp::ServerHandle{service_.client(), state_});
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw for file system errors, so a failed removal
    // cannot fail the test.
    fs::remove_all(dir_, ec);
  }
  json::value report() { return lsp::setup_report::build(*handle_); }
  void install_rules() {
    auto rules = std::make_shared<qelvok::rules::RuleSet>();
    // One named type is enough: it makes the rules count as loaded and the report show a type
    // count of 1.
    rules->types.emplace_back().name = "ship";
    std::unique_lock lock(state_->rules_mutex);
    state_->rule_set = std::move(rules);
  }

  fs::path dir_;
  rt::Runtime runtime_;
  jsonrpc::Service service_;
  std::shared_ptr<lsp::ServerState> state_;
  std::shared_ptr<lsp::ServerHandle> handle_;
};

TEST_F(SetupReport, UnconfiguredServerGivesTheExactSortedReport) {
  const std::string expected =
      R"({"game":{"known":false,"language":"paradox"},)"
      R"("ignore":{"directories":[],"errorCodes":[],"filePatterns":[]},)"
      R"("index":{"files":0,"typeInstances":0,"types":0,"variables":0},)"
      R"("lastScan":null,"localisation":{"keys":0,"languages":0},)"
      R"("rules":{"dir":null,"dirExists":false,"loaded":false,"types":0},)"
      R"("server":{"buildCommit":")" +
      build_commit() +
      R"(","version":"3.4.0"},)"
      R"("status":{"indexReady":false,"scanInProgress":false},)"
      R"("vanilla":{"cache":{"reason":"no base-game directory is set or found","status":"unavailable"},)"
      R"("dir":null,"dirExists":false,"merged":false},)"
      R"("workspace":{"parentMods":[],"roots":[]}})";
  // Compared as text and not as a value, because the order of the members is part of what is
  // checked.
  EXPECT_EQ(json::serialize(report()), expected);
}

TEST_F(SetupReport, RulesAndBaseGameSections) {
  const fs::path base = dir_ / "base";
  const fs::path cache = dir_ / "cache";
  fs::create_directories(base);
  fs::create_directories(cache);
  {
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.language = "stellaris";
    // Neither this folder nor no-base is created, so the report has to name a configured path and
    // still say that it does not exist.
    state_->settings.roots.rules_dir = dir_ / "no-rules";
    state_->settings.roots.base_game_dir = dir_ / "no-base";
    state_->settings.cache_dir = cache;
    state_->settings.roots.workspace_folders = {dir_ / "mod"};
    state_->settings.ignored_error_codes = {"qz101"};
  }
  auto r = report();
  EXPECT_EQ(r.at("game").at("known"), true);
  EXPECT_EQ(r.at("rules").at("dir"), json::value((dir_ / "no-rules").string()));
  EXPECT_EQ(r.at("rules").at("dirExists"), false);
  EXPECT_EQ(r.at("vanilla").at("dir"), json::value((dir_ / "no-base").string()));
  EXPECT_EQ(r.at("vanilla").at("cache").at("reason"), "the base-game directory does not exist");
  EXPECT_EQ(r.at("workspace").at("roots").at(0), json::value((dir_ / "mod").string()));
  EXPECT_EQ(r.at("ignore").at("errorCodes").at(0), "qz101");

  {
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.roots.rules_dir = dir_;
    state_->settings.roots.base_game_dir = base;
  }
  r = report();
  EXPECT_EQ(r.at("rules").at("dirExists"), true);
  // An existing rules folder is not enough: loaded follows the rule set in the state, which is
  // still empty.
  EXPECT_EQ(r.at("rules").at("loaded"), false);
  EXPECT_EQ(r.at("vanilla").at("dirExists"), true);
  EXPECT_EQ(r.at("vanilla").at("cache"),
            json::parse(R"({"reason":"no rules are loaded, so the cache fingerprint is unknown","status":"unavailable"})"));

  // With rules present the fingerprint can be computed, so the cache goes from unavailable to
  // absent: its path is known but no file is there.
  install_rules();
  r = report();
  EXPECT_EQ(r.at("rules").at("loaded"), true);
  EXPECT_EQ(r.at("rules").at("types"), 1);
  const auto& cache_object = r.at("vanilla").at("cache").as_object();
  EXPECT_EQ(cache_object.at("status"), "absent");
  // Copied into a path of its own, because cache_object refers into r and must not be used once r
  // is assigned again.
  const fs::path cache_file(std::string(cache_object.at("path").as_string()));
  EXPECT_EQ(cache_file.parent_path(), cache);
  EXPECT_TRUE(cache_file.filename().string().starts_with("vanilla-stellaris-"));
  EXPECT_TRUE(std::string(cache_object.at("fingerprint").as_string()).find("|rs:") != std::string::npos);

  // The length is given because the text contains a zero byte; without it the string would end
  // after three characters. The file name belongs to the same game but not to the current
  // fingerprint, which makes the status stale.
  std::ofstream(cache / "vanilla-stellaris-0000000000000000.qzv") << std::string("QZV\0\x10", 5);
  std::ofstream(cache / "vanilla-stellaris-json.qzv") << "{}";  // not a cache file: not counted
  r = report();
  EXPECT_EQ(r.at("vanilla").at("cache").at("status"), "stale");
  EXPECT_EQ(r.at("vanilla").at("cache").at("otherCaches"), 1);
  // Members of the cache object come out sorted too.
  EXPECT_EQ(r.at("vanilla").at("cache").as_object().begin()->key(), "fingerprint");
}

TEST_F(SetupReport, LastScanUntilTheLookupCacheIsCleared) {
  {
    std::lock_guard lock(state_->last_scan_summary_mutex);
    // All seven numbers differ, so two members swapped in the report would show in the comparison
    // below.
    state_->last_scan_summary = lsp::WorkspaceValidationSummary{4, 3, 2, 5, 6, 7, 8};
  }
  EXPECT_EQ(json::serialize(report().at("lastScan")),
            R"({"filesWithErrors":2,"totalErrors":5,"totalFiles":4,"totalHints":8,)"
            R"("totalInfos":7,"totalWarnings":6,"validatedFiles":3})");
  // Called after the block above has released the summary's mutex. Clearing drops the summary, and
  // the report gives null, not a row of zeros.
  lsp::state::clear_lookup_cache(*handle_);
  EXPECT_TRUE(report().at("lastScan").is_null());
}

TEST_F(SetupReport, CommandAnswersTheReportAndOthersStayUnknown) {
  auto run = [&](const std::string& command) {
    // The inner coroutine captures by reference; this is sound because block_on returns only when
    // it has finished, while command and handle_ still exist.
    return runtime_.block_on([&]() -> rt::Task<jsonrpc::RequestResult> {
      lsp::protocol::ExecuteCommandParams params;
      params.command = command;
      auto call = lsp::server::execute_command(handle_, std::move(params));
      co_return co_await std::move(call);
    });
  };
  const auto answer = run("getSetupReport");
  // Asserted first, because std::get throws if the answer holds an error instead of a value.
  ASSERT_FALSE(jsonrpc::is_error(answer));
  EXPECT_EQ(std::get<json::value>(answer).at("server").at("version"), "3.4.0");
  const auto other = run("noSuchCommand");
  ASSERT_TRUE(jsonrpc::is_error(other));
  // The JSON-RPC code for invalid parameters: the request to execute a command is known, and the
  // command name is merely its argument.
  EXPECT_EQ(std::get<jsonrpc::ResponseError>(other).code, -32602);
}

}  // namespace
