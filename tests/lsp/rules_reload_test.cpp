// The rules reload in-process, before the editor sent "initialized": what it queues (log lines
// with their message types, the popup, the rules-file publications), what it installs, what it
// keeps after a failed or superseded load, and the rule-derived caches and index resets.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/json/value_from.hpp>

#include "jsonrpc/service.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/config/rules_reload.hpp"
#include "lsp/config/rules_state.hpp"
#include "lsp/core/state.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
namespace lsp = qelvok::lsp;
namespace rt = qelvok::rt;
namespace rules = qelvok::rules;
namespace jsonrpc = qelvok::jsonrpc;
namespace json = boost::json;
using Kind = lsp::PendingClientMessage::Kind;

// One well-formed type with an absolute count the tests can pin: a load of this text alone yields
// exactly one type and no findings.
constexpr const char* kTypes = "types = {\n    type[ship] = {\n        path = \"game/common/ships\"\n    }\n}\n";
// Both braces are left open, so a load reports at least one finding. The tests derive the exact
// number from the queued messages instead of fixing it.
constexpr const char* kBroken = "enums = {\n    enum[moods] = { happy\n";

// Gives each test its own directory and a fresh ServerState shared with the handle. A reload runs
// to completion on runtime_, and its output stays in the state's pending queues, where the take_
// helpers pick it up for checking.
class RulesReload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests running side by side apart; the remove_all below
    // clears what an earlier run under the same id left behind.
    dir_ = fs::temp_directory_path() / ("qelvok-reload-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    state_ = lsp::ServerState::create();
    // The configured directory has to match the one a reload is given, because a load whose
    // directory no longer matches the settings is dropped.
    set_rules_dir(dir_);
    set_language("stellaris");
    handle_ = std::make_shared<lsp::ServerHandle>(lsp::ServerHandle{service_.client(), state_});
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next reload. An existing file is truncated, which is how tests mend a broken one by writing
  // "".
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  // Also called from inside a loader, so a reload must not hold settings_mutex while its loader
  // runs, or this lock would deadlock.
  void set_rules_dir(const fs::path& dir) {
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.roots.rules_dir = dir;
  }
  void set_language(const std::string& language) {
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.language = language;
  }

  // Blocks until the reload has finished and returns whether its rules were installed. It leaves
  // the settings alone, so a test using another directory calls set_rules_dir first.
  bool reload(const fs::path& dir) {
    return runtime_.block_on([&]() -> rt::Task<bool> {
      auto run = lsp::config::reload_rules(handle_, dir, rules::kRulesScanBudget);
      co_return co_await std::move(run);
    });
  }
  // Swaps the reading from disk for the given loader, so a test can choose the result, throw, or
  // act in the middle of a load.
  bool reload_with(lsp::config::RulesLoader loader) {
    return runtime_.block_on([&]() -> rt::Task<bool> {
      auto run = lsp::config::reload_rules_with(handle_, dir_, rules::kRulesScanBudget, std::move(loader));
      co_return co_await std::move(run);
    });
  }

  // Empties the queue under its lock, so a second call sees just what was queued since the first.
  std::vector<lsp::PendingClientMessage> take_messages() {
    std::lock_guard lock(state_->pending_client_messages_mutex);
    return std::exchange(state_->pending_client_messages, {});
  }
  std::vector<lsp::PendingPublication> take_publications() {
    std::lock_guard lock(state_->pending_rules_publications_mutex);
    return std::exchange(state_->pending_rules_publications, {});
  }
  // The returned pointer keeps the rule set alive after the lock is gone, and comparing two of
  // them shows whether an install took place in between.
  std::shared_ptr<const rules::RuleSet> installed() {
    std::shared_lock lock(state_->rules_mutex);
    return state_->rule_set;
  }

  // Smallest result worth installing: one type and no findings. The type name later tells which of
  // several loads won.
  static rules::LoadedRules loaded_with_type(const std::string& type_name) {
    rules::LoadedRules out;
    rules::TypeDefinition type;
    type.name = type_name;
    out.rules.types.push_back(type);
    return out;
  }

  // Members are destroyed in reverse order, so the handle and the state are let go before the
  // service and the runtime.
  fs::path dir_;
  rt::Runtime runtime_;
  jsonrpc::Service service_;
  std::shared_ptr<lsp::ServerState> state_;
  std::shared_ptr<lsp::ServerHandle> handle_;
};

// Four reloads against one state, each building on the last: broken, unchanged, mended, broken
// again. The steps cannot be reordered, since popup and clearing depend on what the previous load
// found.
TEST_F(RulesReload, QueuesItsOutputInOrderBeforeInitialized) {
  write("00_types.qzt", kTypes);
  write("10_broken.qzt", kBroken);
  const auto generation = state_->state_generation.load();
  // Findings do not fail a reload: the readable rules are installed and the result is true.
  ASSERT_TRUE(reload(dir_));

  auto rules_now = installed();
  ASSERT_NE(rules_now, nullptr);
  EXPECT_EQ(rules_now->types.size(), 1u);
  {
    std::shared_lock lock(state_->rules_mutex);
    EXPECT_NE(state_->scope_registry, nullptr);
  }
  EXPECT_GT(state_->state_generation.load(), generation);

  const auto messages = take_messages();
  ASSERT_GE(messages.size(), 3u);
  // The finding lines come first, then one popup and one summary line. With three messages, index
  // 0 is the finding, 1 the popup and 2 the summary.
  const std::size_t findings = messages.size() - 2;
  for (std::size_t i = 0; i < findings; ++i) {
    EXPECT_EQ(messages[i].kind, Kind::Log);
    // Message types follow the protocol: 1 is error, 2 warning, 3 info.
    EXPECT_EQ(messages[i].message_type, 1);
    // rfind with position 0 matches only at the start, so this checks that the line begins with
    // the broken file's path.
    EXPECT_EQ(messages[i].text.rfind((dir_ / "10_broken.qzt").string() + ":", 0), 0u) << messages[i].text;
  }
  EXPECT_EQ(messages[findings].kind, Kind::Popup);
  EXPECT_EQ(messages[findings].message_type, 1);
  // The popup gives the total but quotes just the first finding, in the same words as its log
  // line.
  EXPECT_EQ(messages[findings].text,
            "Qelvok: " + std::to_string(findings) + " rules-config error(s), first: " + messages[0].text);
  EXPECT_EQ(messages.back().kind, Kind::Log);
  EXPECT_EQ(messages.back().message_type, 3);
  // The enum count comes from the installed rules, because the test does not pin how much of the
  // unclosed enum survives parsing.
  EXPECT_EQ(messages.back().text, "Loaded rules from " + dir_.string() + " (1 types, " +
                                      std::to_string(rules_now->enums.size()) + " enums, 0 aliases, " +
                                      std::to_string(findings) + " errors)");

  const auto publications = take_publications();
  // Publications go per file, not per finding, and the file without findings gets none.
  ASSERT_EQ(publications.size(), 1u);
  EXPECT_EQ(publications[0].uri, lsp::paths::path_to_uri_string(dir_ / "10_broken.qzt"));
  ASSERT_EQ(publications[0].diagnostics.size(), findings);
  EXPECT_EQ(publications[0].diagnostics[0].source, "qelvok-rules");

  // The same findings again: lines and diagnostics, but no second popup.
  ASSERT_TRUE(reload(dir_));
  auto again = take_messages();
  // The finding lines plus the summary: one message fewer than the first time, because the popup
  // is missing.
  EXPECT_EQ(again.size(), findings + 1);
  for (const auto& m : again) EXPECT_EQ(m.kind, Kind::Log);
  EXPECT_EQ(take_publications().size(), 1u);

  // Mended: no lines, the broken file's diagnostics are cleared, the signature forgotten.
  write("10_broken.qzt", "");
  ASSERT_TRUE(reload(dir_));
  auto clean = take_messages();
  ASSERT_EQ(clean.size(), 1u);
  EXPECT_EQ(clean[0].text, "Loaded rules from " + dir_.string() + " (1 types, 0 enums, 0 aliases, 0 errors)");
  auto cleared = take_publications();
  // The editor replaces a file's diagnostics with each publication, so an empty list is what
  // removes the old ones. The types file, which had none, is not published.
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0].uri, lsp::paths::path_to_uri_string(dir_ / "10_broken.qzt"));
  EXPECT_TRUE(cleared[0].diagnostics.empty());
  {
    std::lock_guard lock(state_->findings_signature_mutex);
    // The signature is what holds back a repeated popup. Were it kept after a clean load, the same
    // errors coming back below would raise no popup.
    EXPECT_FALSE(state_->findings_signature.has_value());
  }

  // Broken again: the popup comes back.
  write("10_broken.qzt", kBroken);
  ASSERT_TRUE(reload(dir_));
  auto back = take_messages();
  EXPECT_EQ(std::count_if(back.begin(), back.end(), [](const auto& m) { return m.kind == Kind::Popup; }), 1);
}

// A configured directory with ".." in it is loaded from its canonical path: the definition sites'
// files, the findings' URIs and the log line of the load name the files without it.
TEST_F(RulesReload, TheDirectoryIsLoadedFromItsCanonicalPath) {
  write("00_types.qzt", kTypes);
  write("10_broken.qzt", kBroken);
  // The directory must exist, since resolving "sub/.." on disk passes through it.
  fs::create_directories(dir_ / "sub");
  const fs::path dotted = dir_ / "sub" / "..";
  // Settings and reload get the same dotted spelling, so the load still counts as being for the
  // configured directory.
  set_rules_dir(dotted);
  ASSERT_TRUE(reload(dotted));

  // Canonicalising also resolves symbolic links in the temporary path, so the expected values are
  // built from this and not from dir_.
  const fs::path canonical = fs::canonical(dir_);
  const auto rules_now = installed();
  ASSERT_NE(rules_now, nullptr);
  ASSERT_FALSE(rules_now->definition_files.empty());
  for (const auto& file : rules_now->definition_files) {
    EXPECT_EQ(fs::path(file).parent_path(), canonical) << file;
    EXPECT_EQ(file.find(".."), std::string::npos) << file;
  }
  const auto publications = take_publications();
  ASSERT_EQ(publications.size(), 1u);
  EXPECT_EQ(publications[0].uri, lsp::paths::path_to_uri_string(canonical / "10_broken.qzt"));
  const auto messages = take_messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().text.rfind("Loaded rules from " + canonical.string() + " (", 0), 0u)
      << messages.back().text;
}

// A load that cannot read its directory returns false and leaves the installed rule set in place,
// yet still reports the problem through log, popup and publication.
TEST_F(RulesReload, MissingDirectoryKeepsThePreviousRules) {
  write("00_types.qzt", kTypes);
  ASSERT_TRUE(reload(dir_));
  const auto before = installed();
  // Drains the output of the good load, so the exact counts below cover the failed one alone.
  take_messages();
  take_publications();

  const fs::path missing = dir_ / "missing";
  set_rules_dir(missing);
  EXPECT_FALSE(reload(missing));
  // Compares pointers: the very same rule set object is still installed, not an equal copy.
  EXPECT_EQ(installed(), before);

  const auto messages = take_messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].text, "`rulesCache` dir does not exist: " + missing.string());
  EXPECT_EQ(messages[0].message_type, 2);
  // The missing directory is itself turned into a finding, which is why a popup and one
  // publication follow.
  EXPECT_NE(messages[1].text.find("QZ600"), std::string::npos) << messages[1].text;
  EXPECT_EQ(messages[1].message_type, 1);
  EXPECT_EQ(messages[2].kind, Kind::Popup);
  EXPECT_EQ(messages[3].text, "Could not read all rules from " + missing.string() + "; retaining previous rules");
  EXPECT_EQ(messages[3].message_type, 2);
  EXPECT_EQ(take_publications().size(), 1u);
}

// An unknown language does not fail the reload: the rules are installed and just the scope
// registry stays null.
TEST_F(RulesReload, UnknownGameInstallsWithoutScopeRegistry) {
  write("00_types.qzt", kTypes);
  set_language("paradox");
  ASSERT_TRUE(reload(dir_));
  // Held to the end of the test, so the fields are read directly; installed() would take the same
  // lock a second time.
  std::shared_lock lock(state_->rules_mutex);
  EXPECT_NE(state_->rule_set, nullptr);
  EXPECT_EQ(state_->scope_registry, nullptr);
}

// The loader changes the configured directory while it runs, so its result is out of date on
// return. It carries a finding to show that findings are dropped along with the rules.
TEST_F(RulesReload, DirectoryChangedDuringTheLoadDropsEverything) {
  auto loader = [this](const fs::path&, const qelvok::string_table::StringTable&, const rules::ScanBudget&) {
    set_rules_dir(dir_ / "other");
    auto out = loaded_with_type("ship");
    out.findings.push_back(rules::make_rules_diagnostic(dir_ / "a.qzt", "bad", rules::kCodeParseError, 3, 4));
    return out;
  };
  EXPECT_FALSE(reload_with(loader));
  EXPECT_EQ(installed(), nullptr);
  // A superseded load is silent, unlike a failed one, which leaves a log line.
  EXPECT_TRUE(take_messages().empty());
  EXPECT_TRUE(take_publications().empty());
}

// An exception from the loader becomes a false result and a single error line; it does not escape
// through block_on, and there is no popup.
TEST_F(RulesReload, FailedLoaderIsReportedAndInstallsNothing) {
  auto loader = [](const fs::path&, const qelvok::string_table::StringTable&,
                   const rules::ScanBudget&) -> rules::LoadedRules { throw std::runtime_error("boom"); };
  EXPECT_FALSE(reload_with(loader));
  EXPECT_EQ(installed(), nullptr);
  const auto messages = take_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Rules config load failed: boom");
  EXPECT_EQ(messages[0].message_type, 1);
}

// Two reloads of the same directory overlap and the older one finishes last: the newer rules
// stay installed.
TEST_F(RulesReload, OlderReloadFinishingLateNeverReplacesNewerRules) {
  // The two latches fix the order: the first proves the older load is inside its loader before the
  // newer starts, the second holds it there until the newer has finished.
  std::latch older_started(1);
  std::latch release_older(1);
  // Captures the latches by reference, which holds because the block_on below does not return
  // before this load has been joined.
  auto slow = [&](const fs::path&, const qelvok::string_table::StringTable&, const rules::ScanBudget&) {
    older_started.count_down();
    release_older.wait();
    return loaded_with_type("old");
  };
  auto fast = [](const fs::path&, const qelvok::string_table::StringTable&, const rules::ScanBudget&) {
    return loaded_with_type("new");
  };
  const auto [older, newer] = runtime_.block_on([&]() -> rt::Task<std::pair<bool, bool>> {
    auto handle = handle_;
    auto dir = dir_;
    auto first = rt::spawn([handle, dir, slow]() -> rt::Task<bool> {
      auto run = lsp::config::reload_rules_with(handle, dir, rules::kRulesScanBudget, slow);
      co_return co_await std::move(run);
    });
    // The wait blocks a thread, so it goes to spawn_blocking instead of stalling the coroutine's
    // own thread.
    auto wait_started = rt::spawn_blocking([&older_started]() { older_started.wait(); });
    co_await std::move(wait_started);
    auto second = lsp::config::reload_rules_with(handle, dir, rules::kRulesScanBudget, fast);
    const bool second_ok = co_await std::move(second);
    // Must come after the newer reload is awaited; released earlier, either load could finish
    // first and the test would prove nothing.
    release_older.count_down();
    auto join = first.join();
    auto first_result = co_await std::move(join);
    // A failed join counts as false, and value() is read only once ok() holds.
    co_return std::pair{first_result.ok() && first_result.value(), second_ok};
  });
  EXPECT_TRUE(newer);
  EXPECT_FALSE(older);
  auto now = installed();
  ASSERT_NE(now, nullptr);
  ASSERT_EQ(now->types.size(), 1u);
  EXPECT_EQ(now->types[0].name, "new");
}

// Installing directly with an older sequence than the installed one is refused as well.
TEST_F(RulesReload, InstallRefusesAnOlderSequence) {
  // The last argument ranks the loads: after 2 is installed, 1 is refused although its rules are
  // sound, and "b" stays.
  EXPECT_TRUE(lsp::config::install_rules(*handle_, loaded_with_type("b").rules, 2));
  EXPECT_FALSE(lsp::config::install_rules(*handle_, loaded_with_type("a").rules, 1));
  EXPECT_EQ(installed()->types[0].name, "b");
}

// The workspace info takes the variable writers of the installed rules; a refused install
// leaves them as they were.
TEST_F(RulesReload, InstallGivesTheWorkspaceInfoTheNewVariableWriters) {
  // An effect alias whose field takes value_set[variable] makes set_variable a variable writer.
  write("00_aliases.qzt", "alias[effect:set_variable] = {\n    var = value_set[variable]\n}\n");
  ASSERT_TRUE(reload(dir_));
  const auto writers = [this] {
    std::shared_lock lock(state_->workspace_info_mutex);
    return state_->workspace_info.variable_writers;
  };
  ASSERT_NE(writers(), nullptr);
  EXPECT_TRUE(writers()->contains("set_variable"));
  const auto installed_writers = writers();
  // Sequence 0 ranks below the reload above and is refused, so the writers pointer is unchanged.
  // Sequence 100 ranks above it, and its rules have no aliases, so set_variable disappears.
  EXPECT_FALSE(lsp::config::install_rules(*handle_, loaded_with_type("a").rules, 0));
  EXPECT_EQ(writers(), installed_writers);
  EXPECT_TRUE(lsp::config::install_rules(*handle_, loaded_with_type("a").rules, 100));
  EXPECT_FALSE(writers()->contains("set_variable"));
}

TEST_F(RulesReload, LongFindingListsAreCappedPerFile) {
  auto loader = [this](const fs::path&, const qelvok::string_table::StringTable&, const rules::ScanBudget&) {
    auto out = loaded_with_type("ship");
    for (std::uint32_t i = 0; i < 150; ++i) {
      out.findings.push_back(rules::make_rules_diagnostic(dir_ / "big.qzt", "bad", rules::kCodeParseError, i, 2));
    }
    out.findings.push_back(rules::make_rules_diagnostic(dir_ / "small.qzt", "odd", rules::kCodeDirective, 7, 5));
    return out;
  };
  EXPECT_TRUE(reload_with(loader));
  const auto publications = take_publications();
  ASSERT_EQ(publications.size(), 2u);
  // The order of the two publications is not relied on, so each is picked by its URI.
  const auto& big = publications[0].uri.ends_with("big.qzt") ? publications[0] : publications[1];
  const auto& small = publications[0].uri.ends_with("big.qzt") ? publications[1] : publications[0];
  // The first 100 findings plus one closing entry that counts the rest: 150 - 100 = 50.
  ASSERT_EQ(big.diagnostics.size(), 101u);
  const auto big_json = json::value_from(big.diagnostics).as_array();
  EXPECT_EQ(big_json[100].at("message"), "... 50 additional errors truncated");
  EXPECT_EQ(big_json[100].at("source"), "qelvok");
  EXPECT_EQ(big_json[100].at("severity"), 3);
  // Line 0 stays on line 0 and carries the baseline marker; others move one line up.
  EXPECT_EQ(big_json[0].at("range").at("start").at("line"), 0);
  EXPECT_EQ(big_json[0].at("data").at("baselineLine"), 0);
  ASSERT_EQ(small.diagnostics.size(), 1u);
  const auto small_json = json::value_from(small.diagnostics[0]);
  const auto& d = small_json.as_object();
  EXPECT_EQ(d.at("severity"), 2);  // QZ603 is a warning
  EXPECT_EQ(d.at("code"), "QZ603");
  EXPECT_EQ(d.at("range").at("start").at("line"), 6);
  EXPECT_EQ(d.at("range").at("start").at("character"), 5);
  EXPECT_FALSE(d.contains("data"));
  // One line per finding.
  const auto messages = take_messages();
  // The cap applies to diagnostics, not to log lines: 150 + 1 = 151. The filter leaves out the
  // popup by kind and the summary by message type.
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const auto& m) { return m.kind == Kind::Log && m.message_type == 1; }),
            151);
}

// Mending a closed file queues an empty publication, as the first test shows; while the file is
// open in the editor, the reload queues none.
TEST_F(RulesReload, OpenRulesFileKeepsItsDiagnostics) {
  write("10_broken.qzt", kBroken);
  ASSERT_TRUE(reload(dir_));
  // Drops the first load's publication, so the final check sees the second reload alone.
  take_publications();
  const std::string uri = lsp::paths::path_to_uri_string(dir_ / "10_broken.qzt");
  {
    std::lock_guard lock(state_->document_store_mutex);
    ASSERT_FALSE(state_->document_store.insert_open_document(
        uri, lsp::OpenDocument::opened(std::make_shared<const std::string>("x"), 1), 0));
  }
  write("10_broken.qzt", "");
  ASSERT_TRUE(reload(dir_));
  EXPECT_TRUE(take_publications().empty());
}

TEST_F(RulesReload, RuleCachesAndResets) {
  const auto generation = state_->state_generation.load();
  lsp::config::rebuild_rule_caches(*handle_);
  EXPECT_EQ(state_->state_generation.load(), generation + 1);
  {
    std::shared_lock lock(state_->rules_mutex);
    ASSERT_NE(state_->expected_loc_keys, nullptr);
    // No rules are installed in this test, so the rebuilt cache is empty, but it is still present
    // and not null.
    EXPECT_TRUE(state_->expected_loc_keys->empty());
    ASSERT_NE(state_->type_reference_patterns, nullptr);
  }

  // Sets this flag and the index's ready flag by hand, so the resets below have something to undo.
  state_->base_game_merged.store(true);
  {
    std::unique_lock lock(state_->workspace_info_mutex);
    state_->workspace_info.type_index.make_mut().ready = true;
  }
  for (int round = 1; round <= 2; ++round) {
    lsp::state::reset_workspace_indexes(*handle_);
    // Taken after the reset and released at the end of each round, before the next reset runs.
    std::lock_guard lock(state_->indexing_inputs_mutex);
    EXPECT_EQ(state_->indexing_inputs.index_generation, static_cast<std::uint64_t>(round));
  }
  // One step from the cache rebuild and one from each of the two resets: 1 + 2 = 3.
  EXPECT_EQ(state_->state_generation.load(), generation + 3);
  EXPECT_FALSE(state_->base_game_merged.load());
  {
    std::shared_lock lock(state_->workspace_info_mutex);
    EXPECT_FALSE(state_->workspace_info.type_index.get().ready);
  }

  {
    std::lock_guard lock(state_->last_scan_summary_mutex);
    // Plants a summary, and below it a recorded URI, so that clearing the lookup cache has visible
    // work to do.
    state_->last_scan_summary = lsp::WorkspaceValidationSummary{};
  }
  {
    std::lock_guard lock(state_->scan_recorded_uris_mutex);
    state_->scan_recorded_uris.insert("file:///a.txt");
  }
  lsp::state::clear_lookup_cache(*handle_);
  {
    std::lock_guard lock(state_->last_scan_summary_mutex);
    EXPECT_FALSE(state_->last_scan_summary.has_value());
  }
  std::lock_guard lock(state_->scan_recorded_uris_mutex);
  EXPECT_TRUE(state_->scan_recorded_uris.empty());
}

}  // namespace
