// Base-game indexing against a small fake install: what it tells the editor on the way from no
// cache to a written cache, a restart that loads it, a stale identity and missing rules; what it
// installs; and the file-indexing pass that merges the installed instances into the type index.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "capturing_client.hpp"
#include "lsp/pipeline/document_validation.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/scan/indexing_pass.hpp"
#include "lsp/vanilla/vanilla.hpp"
#include "lsp/vanilla/vanilla_state.hpp"
#include "lsp/core/state.hpp"
#include "rules/load.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp::test {
namespace {

namespace fs = std::filesystem;
namespace vc = index::vanilla_cache;

// Runs base-game indexing against a throwaway directory tree and checks the messages, cache file
// and server state it leaves. Each test starts with a `game` and a `mod` folder and a server built
// over them by `fresh_state`; calling that again keeps the disk but drops what was in memory,
// which plays a restart. `index` drives the indexing coroutine to its end, so a test can inspect
// the state straight afterwards. Tests of the file-indexing pass call `index` first, because the
// pass merges what `index` installed and takes it out of the base-game state.
class BaseGame : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run at the same time in separate
    // trees.
    base_ = fs::temp_directory_path() / ("qelvok-base-game-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so a tree left by a run that never reached TearDown is
    // removed first.
    fs::remove_all(base_);
    write(base_ / "game" / "events" / "a.txt", "my_event = { }\nother_event = { }\n");
    write(base_ / "mod" / "events" / "m.txt", "mod_event = { }\n");
    // Resolving needs an existing directory, so it follows the writes. game_ is built from the
    // resolved path because tests compare it with logged text and URIs.
    base_ = fs::canonical(base_);
    game_ = base_ / "game";
    // Comes last because it copies base_ and game_ into the settings.
    fresh_state();
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload does not throw, so a failed clean-up cannot fail the test.
    fs::remove_all(base_, ec);
  }

  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the whole text is on disk before
    // any indexing starts. An existing file is overwritten.
    std::ofstream(path, std::ios::binary) << text;
  }

  // A new server state (a restart) with the same settings.
  void fresh_state(bool with_rules = true, const char* rules_dir = "tests/fixtures/pipeline/rules") {
    // The new client starts with no messages, so log_lines() after a restart shows that run alone.
    capture_ = std::make_unique<CapturingClient>();
    state_ = ServerState::create();
    handle_ = std::make_shared<ServerHandle>(ServerHandle{capture_->client, state_});
    // Rule ids belong to the state's string table.
    rules_ = std::make_shared<const rules::RuleSet>(
        rules::load_rules(rules_dir, state_->strings, rules::kRulesScanBudget).rules);
    {
      std::unique_lock lock(state_->settings_mutex);
      // cache_file() passes the same language name; the two must agree or the tests would look for
      // the cache under another name.
      state_->settings.language = "stellaris";
      state_->settings.cache_dir = base_ / "cache";
      state_->settings.roots.base_game_dir = game_;
      state_->settings.roots.workspace_folders = {base_ / "mod"};
    }
    // Not under the settings lock: the server takes the rules lock first.
    if (with_rules) {
      // Without rules the state's rule_set stays as created, yet rules_ is loaded all the same, so
      // identity() still works.
      std::unique_lock rules(state_->rules_mutex);
      state_->rule_set = rules_;
    }
  }

  // Runs one indexing to completion. block_on returns after the coroutine is done, so capturing
  // `result` and the arguments by reference is sound. The tests expect an empty result even when
  // indexing is skipped.
  std::optional<std::string> index(bool force = false, bool quiet = false) {
    std::optional<std::string> result;
    runtime_.block_on([&]() -> rt::Task<void> {
      auto run = scan::vanilla::index_base_game(handle_, nullptr, force, quiet);
      result = co_await std::move(run);
    });
    return result;
  }

  // Gathers all log texts since the last fresh_state, in the order written; a second run on the
  // same state adds to them.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const auto& m : capture_->sent("window/logMessage"))
      out.emplace_back(m.at("params").at("message").as_string());
    return out;
  }

  // Depends on game_ and the current rules_, so it can be called only after fresh_state has loaded
  // the rules.
  std::string identity() const { return scan::vanilla::identity_text(game_, *rules_, std::vector<std::string>{}); }
  fs::path cache_file() const { return base_ / "cache" / vc::cache_file_name("stellaris", identity()); }

  // Counts instances over all types. A null list gives 0, which is also what remains once the
  // indexing pass has taken the list.
  std::uint64_t installed_instances() {
    std::lock_guard lock(state_->indexing_inputs_mutex);
    const auto& installed = state_->base_game->base_instances;
    if (!installed) return 0;
    std::uint64_t count = 0;
    for (const auto& [type, list] : *installed) count += list.size();
    return count;
  }

  // Members are destroyed in reverse order, so the runtime declared here goes after the handle,
  // state and client that were used on it.
  rt::Runtime runtime_{rt::Runtime::Options{.worker_threads = 2}};
  fs::path base_;
  fs::path game_;
  std::shared_ptr<const rules::RuleSet> rules_;
  std::unique_ptr<CapturingClient> capture_;
  std::shared_ptr<ServerState> state_;
  std::shared_ptr<ServerHandle> handle_;
};

TEST_F(BaseGame, BuildsWritesThenLoadsTheCacheAfterARestart) {
  const std::string cache = cache_file().string();
  // Taken before the restart and compared after it, so the test also requires reloaded rules to
  // give the same identity.
  const std::string id = identity();
  EXPECT_FALSE(index());
  // The exact list fixes the order too: the cache is written before the final count is reported.
  // The 2 stands for my_event and other_event; the mod's mod_event is not counted.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "No base-game cache at " + cache + "; building one",
                             "Indexing base game at " + game_.string() + " (" + id + ") \u2026",
                             "Cached 2 base-game instances to " + cache + " (" + id + ")",
                             "Indexed 2 base-game instances.",
                         }));
  const auto bars = capture_->sent("loadingBar");
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].at("params").at("value").as_string(), "Indexing base game\u2026");
  // No percentage is sent, so the bar only says that work is going on.
  EXPECT_FALSE(bars[0].at("params").as_object().contains("percentage"));
  EXPECT_EQ(installed_instances(), 2u);
  {
    std::lock_guard lock(state_->indexing_inputs_mutex);
    EXPECT_EQ(state_->base_game->rules_fingerprint, vc::rules_fingerprint(*rules_));
    // File names are kept relative to the install directory, with forward slashes.
    EXPECT_EQ(*state_->base_game->base_files, std::vector<std::string>{"events/a.txt"});
  }
  // Installed and current: the next run does nothing.
  EXPECT_FALSE(index());
  // The client was not replaced, so the four lines are those of the first run and the second run
  // added none.
  EXPECT_EQ(log_lines().size(), 4u);

  // Drops the installed index but leaves the cache file, so the next run has something to load.
  fresh_state();
  // The second argument is `quiet`: it holds back the loading bar, while log lines are still sent.
  EXPECT_FALSE(index(false, true));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"Loaded 2 base-game instances from cache " + cache + " (" + id + ")"});
  EXPECT_TRUE(capture_->sent("loadingBar").empty());
  EXPECT_EQ(installed_instances(), 2u);
}

TEST_F(BaseGame, AStaleIdentityIsRebuiltAndAForcedRunNeverLoads) {
  const std::string id = identity();
  std::string other = id;
  // Changes just the last character, so the stale identity has the same length and differs as
  // little as possible: a final '0' becomes '1', anything else becomes '0'.
  other.back() = other.back() == '0' ? '1' : '0';
  // The file carries the name of the current identity but holds the other one, so indexing finds
  // it and must compare the stored identity to see that it is stale. Its payload is empty.
  ASSERT_TRUE(std::holds_alternative<std::uint64_t>(
      vc::write({}, "stellaris", other, vc::BaseGamePayloadLists{}, cache_file())));
  EXPECT_FALSE(index(false, true));
  const auto lines = log_lines();
  // The stale message takes the place of the "No base-game cache" line; the other three are those
  // of a normal build.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Vanilla cache stale (cached " + other + ", install " + id + "); rebuilding");
  EXPECT_TRUE(capture_->sent("loadingBar").empty());  // quiet
  // Read back from disk to show that the rebuild replaced the stale file under the same name.
  auto rewritten = vc::load(cache_file());
  ASSERT_TRUE(std::holds_alternative<vc::BaseGamePayload>(rewritten));
  EXPECT_EQ(std::get<vc::BaseGamePayload>(rewritten).fingerprint, id);

  fresh_state();
  // The cache is current by now, so an ordinary run would load it. The forced one builds again and
  // says nothing about finding a cache, which leaves three lines.
  EXPECT_FALSE(index(true));
  const auto forced = log_lines();
  ASSERT_EQ(forced.size(), 3u);
  EXPECT_TRUE(forced[0].starts_with("Indexing base game at "));
  EXPECT_EQ(forced[2], "Indexed 2 base-game instances.");
}

TEST_F(BaseGame, ADetectedInstallIsStoredEvenWithoutRules) {
  const char* old_home = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer from getenv; after that old_home is only
  // tested for null.
  const std::string saved = old_home ? old_home : "";
  const fs::path home = base_ / "home";
  const fs::path install = home / ".steam/steam/steamapps/common/Stellaris";
  write(install / "events" / "x.txt", "x = { }\n");
  ::setenv("HOME", home.c_str(), 1);
  fresh_state(false);
  {
    std::unique_lock lock(state_->settings_mutex);
    // fresh_state always sets a directory, so it is cleared here to make indexing look for an
    // install under HOME.
    state_->settings.roots.base_game_dir.reset();
  }
  EXPECT_FALSE(index());
  // Restored before the first ASSERT, which could leave the test early. A HOME that was not set is
  // unset again rather than left empty.
  if (old_home) ::setenv("HOME", saved.c_str(), 1); else ::unsetenv("HOME");
  EXPECT_EQ(log_lines(), std::vector<std::string>{"Base-game dir set but no rules loaded yet; skipping vanilla index."});
  std::shared_lock lock(state_->settings_mutex);
  ASSERT_TRUE(state_->settings.roots.base_game_dir);
  // The detected path is written back to the settings although the run stopped for lack of rules.
  EXPECT_EQ(*state_->settings.roots.base_game_dir, install);
  EXPECT_EQ(installed_instances(), 0u);
}

TEST_F(BaseGame, NoInstallEndsSilently) {
  {
    std::unique_lock lock(state_->settings_mutex);
    // This directory is never created. Rules are loaded, so the silence comes from the missing
    // install and not from missing rules.
    state_->settings.roots.base_game_dir = base_ / "missing";
  }
  const auto generation = state_->indexing_inputs.index_generation;
  EXPECT_FALSE(index());
  EXPECT_TRUE(log_lines().empty());
  // An unchanged generation shows that nothing was installed.
  EXPECT_EQ(state_->indexing_inputs.index_generation, generation);
}

TEST_F(BaseGame, TheIndexingPassMergesTheInstallationOnce) {
  ASSERT_FALSE(index(false, true));
  auto pass = scan::workspace::index_workspace_files(*state_);
  ASSERT_TRUE(pass);
  const std::string uri = paths::path_to_uri_string(game_ / "events" / "a.txt");
  {
    std::shared_lock lock(state_->workspace_info_mutex);
    const auto& types = state_->workspace_info.type_index.get();
    EXPECT_TRUE(types.is_any_instance_name("my_event"));
    ASSERT_TRUE(types.instances.contains("event"));
    // Instances carry the full URI of their file, while known_files below is asked with relative
    // paths.
    EXPECT_EQ(types.instances.at("event").front().file.view(), uri);
    EXPECT_TRUE(types.ready);
    EXPECT_TRUE(index::type_index::path_exists_ci(types.known_files, "events/a.txt"));
    // The mod's file is in the same set as the install's, so one lookup covers both.
    EXPECT_TRUE(index::type_index::contains_path_ci(types.known_files, "events/m.txt"));
  }
  EXPECT_TRUE(state_->base_game_merged.load());
  EXPECT_EQ(installed_instances(), 0u);  // taken out by the pass
  // An emptied instance list still counts as current; otherwise the merge itself would call for
  // another indexing.
  EXPECT_TRUE(scan::vanilla::base_game_index_current(*state_, rules_.get()));

  // A second pass merges nothing again; the instances stay once.
  auto again = scan::workspace::index_workspace_files(*state_);
  ASSERT_TRUE(again);
  // Each pass raises the returned number by one, even when there is nothing left to merge.
  EXPECT_EQ(again.value(), pass.value() + 1);
  std::shared_lock lock(state_->workspace_info_mutex);
  EXPECT_EQ(state_->workspace_info.type_index.get().instances.at("event").size(), 2u);
}

TEST_F(BaseGame, AnInstallsNamesResolveInTheWorkspaceAndWhatAModReplacesStaysOut) {
  // The body sets a variable and a flag, so one file yields an instance name, a variable and a
  // value-set value.
  write(game_ / "events" / "base.txt",
        "base_event = {\n    immediate = {\n        set_variable = { var = base_var value = 1 }\n"
        "        set_flag = base_flag\n    }\n}\n");
  // Lies under a directory that the descriptor below replaces, as does the hidden localisation
  // file.
  write(game_ / "events" / "replaced" / "hidden.txt", "hidden_event = { }\n");
  write(game_ / "common" / "houses" / "houses.txt", "houses = { house_a }\n");
  write(game_ / "common" / "scripted_guis" / "guis.txt",
        "scripted_gui = { panel = { effects = { Click_Button = { } } } }\n");
  write(game_ / "common" / "scripted_localisation" / "loc.txt", "defined_text = { name = GetBaseTitle }\n");
  write(game_ / "localisation" / "english" / "base_l_english.yml", "l_english:\n BASE_KEY:0 \"Base\"\n");
  write(game_ / "localisation" / "replaced" / "hidden_l_english.yml", "l_english:\n HIDDEN_KEY:0 \"Hidden\"\n");
  write(base_ / "mod" / "descriptor.mod",
        "name = \"Mod\"\nreplace_path = \"events/replaced\"\nreplace_path = \"localisation/replaced\"\n");
  // Needs the rules that cover these folders, and a new state in place of the one SetUp made.
  fresh_state(true, "tests/fixtures/base_game/rules");
  ASSERT_FALSE(index(false, true));
  EXPECT_TRUE(fs::is_directory(base_ / "cache" / "parse-cache"));  // the trees went to the parse cache
  {
    std::lock_guard lock(state_->indexing_inputs_mutex);
    const BaseGameState& base = *state_->base_game;
    ASSERT_TRUE(base.loc_keys);
    // Equality proves two things: keys are stored in lower case under their language, and
    // HIDDEN_KEY was left out.
    EXPECT_EQ(*base.loc_keys, (vc::TextLists{{"english", {"base_key"}}}));
    // Only membership is checked, since the install also holds a.txt from SetUp and the order does
    // not matter here.
    const std::set<std::string> files(base.base_files->begin(), base.base_files->end());
    EXPECT_TRUE(files.contains("events/base.txt"));
    EXPECT_FALSE(files.contains("events/replaced/hidden.txt"));
    EXPECT_FALSE(files.contains("localisation/replaced/hidden_l_english.yml"));
    EXPECT_EQ(*base.base_variables, std::vector<std::string>{"base_var"});
    EXPECT_EQ(*base.scripted_loc_names, std::vector<std::string>{"getbasetitle"});
    EXPECT_EQ(*base.scripted_gui_names, std::vector<std::string>{"click_button"});
  }
  {
    // The dynamic values are installed at once.
    std::shared_lock lock(state_->workspace_info_mutex);
    const auto& types = state_->workspace_info.type_index.get();
    EXPECT_TRUE(index::type_index::has_dynamic_value(types.dynamic_values, "houses", "house_a"));
    // `set_flag = base_flag` is filed under "flag", apart from the values that come from the
    // houses file.
    EXPECT_TRUE(index::type_index::has_dynamic_value(types.value_set_values, "flag", "base_flag"));
  }

  ASSERT_TRUE(scan::workspace::index_workspace_files(*state_));
  {
    std::shared_lock lock(state_->workspace_info_mutex);
    const auto& types = state_->workspace_info.type_index.get();
    EXPECT_TRUE(types.has_direct_instance("event", "base_event"));
    EXPECT_FALSE(types.is_any_instance_name("hidden_event"));
    EXPECT_TRUE(index::type_index::has_variable(types.variables, "base_var"));
    // The stored name is "getbasetitle", so finding it by its original spelling shows that the
    // lookup ignores case.
    EXPECT_TRUE(index::type_index::is_known_name_in(types.scripted_loc_names, "GetBaseTitle"));
    EXPECT_TRUE(index::type_index::is_known_name_in(types.scripted_gui_names, "Click_Button"));
  }

  // A workspace file refers to the base game: what the base game defines resolves, what the mod
  // replaced does not.
  const std::string uri = paths::path_to_uri_string(base_ / "mod" / "events" / "m.txt");
  // This text is passed in directly and differs from m.txt on disk, which holds only an empty
  // mod_event.
  const auto text = std::make_shared<const std::string>(
      "mod_event = {\n    fire = base_event\n    fire = hidden_event\n    house = house_a\n}\n");
  auto result = validate::validate_script_document(
      validate::ScriptDocumentInput{std::nullopt, state_.get(), uri, text, nullptr, ValidationReason::Reindex});
  ASSERT_TRUE(result);
  std::vector<std::string> messages;
  for (const auto& d : result->diagnostics) messages.push_back(d.message);
  const auto mentions = [&](std::string_view name) {
    return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.find(name) != m.npos; });
  };
  // The control case: hidden_event must be reported, which proves that `fire` references are
  // checked. Only then does silence about base_event, used in the same field, mean that it
  // resolved.
  EXPECT_TRUE(mentions("hidden_event")) << ::testing::PrintToString(messages);
  EXPECT_FALSE(mentions("base_event")) << ::testing::PrintToString(messages);
  EXPECT_FALSE(mentions("house_a")) << ::testing::PrintToString(messages);
}

}  // namespace
}  // namespace qelvok::lsp::test
