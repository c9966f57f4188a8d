// initialize and configuration changes in-process, against a fresh server state whose client
// connection is initialised and writes into memory.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "capturing_client.hpp"
#include "file_manager/parent_mods.hpp"
#include "lsp/config/configuration_change.hpp"
#include "lsp/config/initialize.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/core/state.hpp"
#include "runtime/runtime.hpp"
#include "support/locale.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace lsp = qelvok::lsp;
namespace rt = qelvok::rt;
using qelvok::file_manager::parent_mods::validate_parent_roots;

// Runs the server's initialization and configuration changes on a private runtime, and checks both
// the settings left in the server state and the log messages sent to an in-memory client. Each
// fixture test starts from a temporary tree holding a workspace `mod`, a sibling `parent` and a
// plain file, with client and state joined in one handle. JSON goes in through initialize() or
// change(), which block until the coroutine ends; the test then reads log_lines() and the state.
// Settings are read under settings_mutex, while the flags and the change counter are loaded
// without it. The plain tests call single helper functions and need no server.
class InitializeTest : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart, and the initial remove_all clears what
  // an earlier run with the same id may have left.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qelvok-initialize-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "mod");
    fs::create_directories(root_ / "parent");
    std::ofstream(root_ / "file.txt") << "x";
    // canonical() needs an existing path, so it follows the directory creation. It resolves
    // symbolic links in the temporary directory, so that the paths tests build from root_ can
    // match resolved ones.
    root_ = fs::canonical(root_);
    state_ = lsp::ServerState::create();
    handle_ = std::make_shared<lsp::ServerHandle>(lsp::ServerHandle{client_.client, state_});
  }
  void TearDown() override {
    // The locale is process-wide and outlives the fixture. Without this reset, a test that sends
    // no locale could inherit German from the test before it.
    qelvok::support::set_current_locale(qelvok::support::Locale::En);
    fs::remove_all(root_);
  }

  // Collapses the handler's result to one JSON value: the answer on success, otherwise the string
  // "error", which a caller's is_object() check rejects. Capturing by reference is sound because
  // block_on returns only after the coroutine has finished.
  json::value initialize(json::object params) {
    return runtime_.block_on([&]() -> rt::Task<json::value> {
      auto body = lsp::config::initialize(handle_, json::value(std::move(params)));
      auto result = co_await std::move(body);
      const auto* ok = std::get_if<json::value>(&result);
      co_return ok != nullptr ? *ok : json::value("error");
    });
  }
  // Needs no earlier initialize(): the change then applies to the fresh state from SetUp, which
  // has no workspace folder.
  void change(json::object settings) {
    runtime_.block_on([&]() -> rt::Task<void> {
      auto body = lsp::config::apply_configuration_change(handle_, json::value(std::move(settings)));
      co_await std::move(body);
    });
  }
  // The window/logMessage lines sent so far, as "type: text".
  std::vector<std::string> log_lines() const {
    // The type numbers are those of the protocol: 2 is a warning and 3 an information message.
    std::vector<std::string> out;
    for (const auto& m : client_.sent("window/logMessage")) {
      const auto& p = m.at("params");
      out.push_back(std::to_string(p.at("type").as_int64()) + ": " + std::string(p.at("message").as_string()));
    }
    return out;
  }
  std::string folder_uri() const { return lsp::paths::path_to_uri_string(root_ / "mod"); }

  // Members are destroyed in reverse order, so the fixture lets go of its handle and state before
  // the client and the runtime are destroyed.
  fs::path root_;
  rt::Runtime runtime_;
  lsp::test::CapturingClient client_;
  std::shared_ptr<lsp::ServerState> state_;
  std::shared_ptr<lsp::ServerHandle> handle_;
};

TEST_F(InitializeTest, ReadsEveryOptionInOrderAndLogsEachDecision) {
  // Nothing creates this file, so loading it fails with the system's "No such file" text, expected
  // in the log below.
  const std::string missing_cache = (root_ / "none.qzv").string();
  // Mixes accepted, corrected and refused values. `vanilla` names a regular file, so it fails as a
  // directory. The parent mods are relative to the workspace `mod`: "../parent" is the sibling
  // directory, its repeat a duplicate, and "." the workspace itself.
  const json::object options{
      {"locale", "fr"},
      {"language", "hoi4"},
      {"localisationLanguages", json::array{"english", "klingon", 7, "l_french"}},
      {"hoverDebug", true},
      {"hoverScopeDisplay", "Resolved"},
      {"inlayHintsLocTitles", false},
      {"formattingIndentSize", 40},
      {"backgroundReindexIdleSeconds", 30},
      {"vanillaCache", missing_cache},
      {"vanilla", (root_ / "file.txt").string()},
      {"parentMods", json::array{"../parent", "../parent", ".", (root_ / "nowhere").string()}},
      {"ignoredErrorCodes", json::array{"QZ600"}},
  };
  // Two values compete with others: the top-level locale "de-CH" wins over the option "fr", and
  // the folder over rootUri. The slash added to the folder URI must not survive into the root key.
  const json::value answer = initialize(json::object{
      {"locale", "de-CH"},
      {"initializationOptions", options},
      {"workspaceFolders", json::array{json::object{{"uri", folder_uri() + "/"}, {"name", "mod"}}}},
      {"rootUri", "file:///elsewhere"},
      {"capabilities", json::object{{"window", json::object{{"workDoneProgress", true}}}}},
  });
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer.at("serverInfo").at("version"), "3.4.0");

  // The whole list is compared, so a missing, extra or reordered message fails the test. The
  // unknown name "klingon" is dropped with no warning of its own, while the number 7 gets one;
  // "l_french" loses its prefix and becomes "french".
  const std::vector<std::string> expected{
      "3: \u2605 Qelvok Community LSP server v3.4.0",
      "3: locale: de (from de-CH)",
      // Values of a kind a setting does not take are warned about, naming the key and the kind.
      "2: Setting `localisationLanguages`: ignoring its entries that are not strings (got 7).",
      "2: Ignoring setting `hoverScopeDisplay`: expected \"context\" or \"resolved\", got \"Resolved\".",
      "3: language: hoi4",
      "3: localisation languages scoped to: [english, french]",
      "3: init options: " + lsp::config::json_debug_text(options),
      "2: Could not load vanilla cache " + missing_cache + ": No such file or directory (os error 2)",
      "2: `vanilla` dir does not exist: " + (root_ / "file.txt").string(),
      "2: parent mod ../parent: is listed twice",
      "2: parent mod .: overlaps the workspace root",
      "2: parent mod is not a directory: " + (root_ / "nowhere").string(),
      "3: Parent mods (load order): [\"" + (root_ / "mod" / "../parent").string() + "\"]",
      "3: ignore patterns: 0 files, 0 dirs, 1 suppressed codes (engine defaults still apply)",
  };
  EXPECT_EQ(log_lines(), expected);

  EXPECT_EQ(qelvok::support::current_locale(), qelvok::support::Locale::De);
  EXPECT_TRUE(state_->hover_debug.load());
  // "Resolved" was refused because of its capital letter, so the flag stays off.
  EXPECT_FALSE(state_->hover_scope_resolved.load());
  EXPECT_FALSE(state_->inlay_hints_loc_titles.load());
  EXPECT_TRUE(state_->work_done_progress_supported.load());
  EXPECT_FALSE(state_->code_lens_refresh_support.load());
  std::shared_lock lock(state_->settings_mutex);
  const auto& s = state_->settings;
  EXPECT_EQ(s.language, "hoi4");
  // The requested 40 is clamped to 16.
  EXPECT_EQ(s.format.indent_size, 16u);
  EXPECT_EQ(s.reindex_idle_seconds, 30u);
  EXPECT_FALSE(s.roots.base_game_dir.has_value());
  // Codes are stored in lower case: "QZ600" was sent.
  EXPECT_EQ(s.ignored_error_codes, std::vector<std::string>{"qz600"});
  // The client offered no position encodings, which leaves the protocol's default.
  EXPECT_EQ(s.position_encoding, "utf-16");
  // Workspace folders win over rootUri; the root key has no trailing '/'.
  ASSERT_EQ(s.roots.workspace_folders.size(), 1u);
  ASSERT_TRUE(s.roots.root_key);
  EXPECT_EQ(*s.roots.root_key, (root_ / "mod").string());
  // A parent mod grants read access only, so the workspace stays the sole edit root.
  ASSERT_EQ(s.roots.edit_roots->size(), 1u);
  EXPECT_EQ(s.roots.edit_roots->front(), root_ / "mod");
  // The accepted parent mod is readable.
  ASSERT_EQ(s.roots.read_roots->size(), 2u);
  // The stored root is normalised, whereas the load-order message keeps the joined spelling
  // "mod/../parent".
  EXPECT_EQ(s.roots.read_roots->back(), root_ / "parent");
}

// An empty folder list counts as no folders, so rootUri supplies the workspace. With no options
// object sent, neither the options line nor the ignore-pattern summary is logged.
TEST_F(InitializeTest, WithoutOptionsOnlyBannerLocaleAndRoots) {
  initialize(json::object{{"locale", "zh-TW"}, {"workspaceFolders", json::array{}}, {"rootUri", folder_uri()}});
  const std::vector<std::string> expected{"3: \u2605 Qelvok Community LSP server v3.4.0",
                                          "3: locale: zh-tw (from zh-TW)"};
  EXPECT_EQ(log_lines(), expected);
  std::shared_lock lock(state_->settings_mutex);
  ASSERT_EQ(state_->settings.roots.workspace_folders.size(), 1u);
  EXPECT_EQ(state_->settings.roots.workspace_folders.front(), root_ / "mod");
}

// No locale is sent either, so no locale line appears and the default English stays in force.
TEST_F(InitializeTest, OptionsThatAreNoObjectAreLoggedAndReadAsEmpty) {
  initialize(json::object{{"initializationOptions", "text"}});
  const std::vector<std::string> expected{"3: \u2605 Qelvok Community LSP server v3.4.0",
                                          "3: init options: String(\"text\")"};
  EXPECT_EQ(log_lines(), expected);
  EXPECT_EQ(qelvok::support::current_locale(), qelvok::support::Locale::En);
}

// Strings are printed with their quotes escaped again: the JSON text "q\"x" holds q"x and comes
// out as String("q\"x").
TEST(JsonDebugText, NamesEveryKind) {
  const auto v = json::parse(R"({"a": [1, -2, 1.5, true, null, "q\"x"], "b": {}})");
  EXPECT_EQ(qelvok::lsp::config::json_debug_text(v),
            "Object {\"a\": Array [Number(1), Number(-2), Number(1.5), Bool(true), Null, String(\"q\\\"x\")], "
            "\"b\": Object {}}");
}

// The base directory is a sibling whose name merely begins with the workspace's path, so it must
// be refused as the base game and not as an overlap, even with a trailing slash. The relative
// "inner" resolves against the workspace. Warnings quote each entry as it was given.
TEST(ParentMods, BaseGameDirAndNestedEntriesAreRejected) {
  const fs::path root = fs::canonical(fs::temp_directory_path());
  const fs::path ws = root / ("qelvok-parents-" + std::to_string(::getpid()));
  fs::create_directories(ws / "inner");
  fs::create_directories(ws.string() + "-base");
  const auto result = validate_parent_roots(ws, fs::path(ws.string() + "-base"),
                                            {ws / "inner", fs::path(ws.string() + "-base/"), "inner"});
  const std::vector<std::string> warnings{
      "parent mod " + (ws / "inner").string() + ": overlaps the workspace root",
      "parent mod " + ws.string() + "-base/: is the base-game dir",
      "parent mod inner: overlaps the workspace root",
  };
  EXPECT_EQ(result.warnings, warnings);
  EXPECT_TRUE(result.roots.empty());
  fs::remove_all(ws);
  fs::remove_all(ws.string() + "-base");
}

TEST_F(InitializeTest, ConfigurationChangesStoreWhatChangedAndBumpTheGenerationOnlyWhenRevalidating) {
  {
    // Seeds a pattern so that emptying the list later is a real change. The lock ends with this
    // block because the changes below write the same settings.
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.ignore_file_patterns = {"*.bak"};
  }
  const auto generation = [&] { return state_->configuration_change_counter.load(); };

  // Formatting alone: applied, not relevant.
  change(json::object{{"formattingIndentStyle", "tab"}});
  EXPECT_EQ(generation(), 0u);
  // A new interval alone: stored, relevant, no revalidation.
  change(json::object{{"backgroundReindexIntervalMinutes", 9}, {"ignoreDirectories", json::array{}}});
  EXPECT_EQ(generation(), 0u);
  // Patterns sent as a text: the list becomes empty, which is a change.
  change(json::object{{"ignoreFilePatterns", "*.tmp"}});
  EXPECT_EQ(generation(), 1u);
  // A language restriction, then its removal, each revalidate; [] again changes nothing.
  change(json::object{{"localisationLanguages", json::array{"english"}}});
  change(json::object{{"localisationLanguages", json::array{}}});
  change(json::object{{"localisationLanguages", json::array{}}});
  // Counting on from 1: setting English gives 2, lifting it gives 3, and the repeated empty list
  // leaves 3.
  EXPECT_EQ(generation(), 3u);
  // Hover flags are stored outside the settings; the scope display alone does not revalidate.
  change(json::object{{"hoverScopeDisplay", "resolved"}, {"hoverDebug", true}});
  EXPECT_EQ(generation(), 3u);
  EXPECT_TRUE(state_->hover_scope_resolved.load());
  EXPECT_TRUE(state_->hover_debug.load());
  // A missing rules directory is reported, not taken.
  change(json::object{{"rulesCache", (root_ / "nowhere").string()}});
  EXPECT_EQ(generation(), 3u);
  // The revalidations ran workspace scans, which log their own lines.
  const auto lines = log_lines();
  // Only this message is counted, since the scans' own lines make a comparison of the full log
  // impractical.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "2: `rulesCache` dir does not exist: " + (root_ / "nowhere").string()),
            1);

  std::shared_lock lock(state_->settings_mutex);
  const auto& s = state_->settings;
  EXPECT_EQ(s.format.indent_style, qelvok::parser::IndentStyle::Tab);
  EXPECT_EQ(s.reindex_interval_minutes, 9u);
  EXPECT_TRUE(s.ignore_file_patterns.empty());
  // An empty language list is stored as no restriction, not as a list that allows nothing.
  EXPECT_FALSE(s.localisation_languages.has_value());
  EXPECT_FALSE(s.roots.rules_dir.has_value());
}

TEST_F(InitializeTest, ANewRulesDirectoryIsAuthorisedAndTheSameOneWithATrailingSeparatorIsNot) {
  change(json::object{{"rulesCache", (root_ / "parent").string()}});
  // Moved by the change and by the rules reload it starts.
  const auto moved = state_->configuration_change_counter.load();
  // Only a lower bound is checked, because the reload adds to the count as well; the exact value
  // is kept as the baseline for the second change.
  EXPECT_GE(moved, 1u);
  {
    std::shared_lock lock(state_->settings_mutex);
    ASSERT_TRUE(state_->settings.roots.rules_dir);
    // Without initialize() there is no workspace root, so the rules directory is the only readable
    // one.
    ASSERT_EQ(state_->settings.roots.read_roots->size(), 1u);
    EXPECT_EQ(state_->settings.roots.read_roots->front(), root_ / "parent");
  }
  change(json::object{{"rulesCache", (root_ / "parent").string() + "/"}});
  // The same directory spelled with a final slash compares equal, so neither a change nor another
  // reload moves the counter.
  EXPECT_EQ(state_->configuration_change_counter.load(), moved);
}

// The flag says whether rules were loaded, and the outcome describes the scan that follows. The
// path appears only when nothing was loaded.
TEST(RulesReloadMessage, NamesTheOutcome) {
  using qelvok::lsp::config::rules_reload_message;
  EXPECT_EQ(rules_reload_message(true, qelvok::lsp::scan::ScanOutcome::Completed, "/r"),
            "Rules config reloaded; workspace re-validated.");
  EXPECT_EQ(rules_reload_message(true, qelvok::lsp::scan::ScanOutcome::AlreadyRunning, "/r"),
            "Rules config reloaded; re-validation queued behind the running scan.");
  EXPECT_EQ(rules_reload_message(false, qelvok::lsp::scan::ScanOutcome::AlreadyRunning, "/r"),
            "No rules loaded from /r; re-validation still pending (a scan is running).");
  EXPECT_EQ(rules_reload_message(false, qelvok::lsp::scan::ScanOutcome::Stopped, "/r"),
            "No rules loaded from /r; re-validation cancelled.");
}

// True means the sent value leaves the stored one as it is. "Unchanged" matches whatever is
// stored, while "no restriction" matches only an absent list.
TEST(CompareLanguages, UnchangedNoRestrictionAndLists) {
  using qelvok::lsp::Language;
  using qelvok::lsp::config::compare_languages;
  const std::optional<std::vector<Language>> none;
  const std::optional<std::vector<Language>> english{{Language::English}};
  EXPECT_TRUE(compare_languages(qelvok::lsp::LanguagesUnchanged{}, english));
  EXPECT_TRUE(compare_languages(qelvok::lsp::LanguagesNoRestriction{}, none));
  EXPECT_FALSE(compare_languages(qelvok::lsp::LanguagesNoRestriction{}, english));
  EXPECT_TRUE(compare_languages(std::vector<Language>{Language::English}, english));
  // Lists are compared element by element, so a repeated language counts as a difference.
  EXPECT_FALSE(compare_languages(std::vector<Language>{Language::English, Language::English}, english));
  EXPECT_FALSE(compare_languages(std::vector<Language>{Language::English}, none));
}

}  // namespace
