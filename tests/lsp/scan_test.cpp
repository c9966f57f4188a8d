// The workspace scan's entry, switches and publication state, in-process against
// a client whose messages land in memory.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "capturing_client.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/command_progress.hpp"
#include "lsp/scan/finding_tally.hpp"
#include "lsp/scan/publication.hpp"
#include "lsp/scan/switches.hpp"
#include "lsp/scan/workspace.hpp"
#include "lsp/core/state.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace lsp = qelvok::lsp;
namespace rt = qelvok::rt;
namespace scan = qelvok::lsp::scan;
using namespace std::chrono_literals;

// Checks when a workspace scan runs, refuses, skips or stops, and the state it leaves behind. The
// fixture joins a fresh server state to a client that records its messages, so tests judge a scan
// by its outcome, the flags in the state and the messages sent. A derived fixture adds a temporary
// mod folder for quiet scans, which compare a stored fingerprint with the present files and
// configuration. Separate tests without a server cover the environment switches and the counting
// of findings under ignored codes.
class ScanEntry : public ::testing::Test {
 protected:
  rt::Runtime runtime_{rt::Runtime::Options{.worker_threads = 2}};
  lsp::test::CapturingClient capture_;
  std::shared_ptr<lsp::ServerState> state_ = lsp::ServerState::create();
  // Built from capture_ and state_, so it has to be declared after both: members are initialised
  // in order of declaration.
  std::shared_ptr<lsp::ServerHandle> handle_ = std::make_shared<lsp::ServerHandle>(lsp::ServerHandle{capture_.client, state_});
};

TEST(ScanSwitches, FlagsAndRetryDeadlines) {
  ::setenv("QELVOK_TEST_SWITCH", "yes", 1);
  EXPECT_TRUE(scan::env_flag("QELVOK_TEST_SWITCH"));
  ::setenv("QELVOK_TEST_SWITCH", "Yes", 1);
  // The comparison is case-sensitive: "yes" turns the switch on, "Yes" does not.
  EXPECT_FALSE(scan::env_flag("QELVOK_TEST_SWITCH"));
  ::unsetenv("QELVOK_TEST_SWITCH");

  struct Case {
    const char* value;
    std::chrono::milliseconds expected;
  };
  // Plain digits, with or without a plus sign, are taken as milliseconds. A minus sign, an empty
  // value, a fraction, letters, a leading space or a number too large for 64 bits gives the 60s
  // default passed in.
  for (const Case& c : {Case{"+250", 250ms}, Case{"250", 250ms}, Case{"-250", 60s}, Case{"", 60s},
                        Case{"2.5", 60s}, Case{"abc", 60s}, Case{" 250", 60s}, Case{"99999999999999999999", 60s}}) {
    ::setenv("QELVOK_RETRY_DEADLINE_MS", c.value, 1);
    const auto before = std::chrono::steady_clock::now();
    const auto deadline = scan::retry_deadline(60s);
    const auto after = std::chrono::steady_clock::now();
    // The call reads the clock somewhere between the two readings, so its deadline must lie
    // between before + expected and after + expected. This holds however slowly the test runs.
    EXPECT_GE(deadline, before + c.expected) << c.value;
    EXPECT_LE(deadline, after + c.expected) << c.value;
  }
  // A deadline past the clock's range saturates instead of overflowing.
  ::setenv("QELVOK_RETRY_DEADLINE_MS", "18446744073709551615", 1);
  // This is the largest unsigned 64-bit number, so unlike the longer one above it still parses.
  // The bound of a year tells a saturated deadline from the 60s default and from a sum that
  // wrapped into the past.
  EXPECT_GT(scan::retry_deadline(60s), std::chrono::steady_clock::now() + std::chrono::hours(24 * 365));
  ::unsetenv("QELVOK_RETRY_DEADLINE_MS");
}

TEST_F(ScanEntry, RunningScanAndShutdownRefuseWithoutTouchingTheFlag) {
  runtime_.block_on([&]() -> rt::Task<void> {
    // Stands in for a scan in progress; no other scan really runs here.
    state_->scan_running.store(true);
    auto busy = scan::workspace::validate_entire_workspace_inner(handle_, nullptr, false);
    EXPECT_EQ(co_await std::move(busy), scan::ScanOutcome::AlreadyRunning);
    // The flag belongs to the scan that set it, so a refused call must not clear it; otherwise a
    // third call could start beside the first.
    EXPECT_TRUE(state_->scan_running.load());
    auto busy_bool = scan::workspace::validate_entire_workspace(handle_, false);
    EXPECT_FALSE(co_await std::move(busy_bool));
    // Cleared so that the next refusal can come from the shutdown alone.
    state_->scan_running.store(false);

    state_->request_shutdown();
    auto stopped = scan::workspace::validate_entire_workspace_inner(handle_, nullptr, false);
    EXPECT_EQ(co_await std::move(stopped), scan::ScanOutcome::Stopped);
    EXPECT_FALSE(state_->scan_running.load());
  });
  // None of the three calls got as far as showing the loading bar.
  EXPECT_TRUE(capture_.sent("loadingBar").empty());
}

TEST_F(ScanEntry, GenerationChangesClearTheQuietFingerprint) {
  auto& state = *state_;
  const auto generation = lsp::state::index_generation(state);
  lsp::state::store_quiet_fingerprint(state, 7, 3);
  // The generation still equals the one passed in, so the call answers false and the stored pair
  // stays.
  EXPECT_FALSE(lsp::state::invalidate_if_generation_changed(state, generation));
  EXPECT_EQ(lsp::state::quiet_fingerprint(state), std::make_pair(std::uint64_t{7}, std::uint64_t{3}));
  // The counter has not moved here; passing a number that differs from it is enough to drop the
  // fingerprint.
  EXPECT_TRUE(lsp::state::invalidate_if_generation_changed(state, generation + 1));
  EXPECT_FALSE(lsp::state::quiet_fingerprint(state));
  // Stored again so that the bump has something to clear. The bump must do this by itself, without
  // a later comparison.
  lsp::state::store_quiet_fingerprint(state, 7, 3);
  lsp::state::bump_index_generation(state);
  // One above the first reading, which also shows that the invalidation above left the counter
  // alone.
  EXPECT_EQ(lsp::state::index_generation(state), generation + 1);
  EXPECT_FALSE(lsp::state::quiet_fingerprint(state));
}

TEST_F(ScanEntry, TypeIndexIsReadyOnlyWithTheBaseGameMergedAndACompleteScan) {
  auto& state = *state_;
  const auto revision = state.state_generation.load();
  // False says the scan was not incomplete, but the base game is not merged yet, so the index
  // stays unready and the revision does not move.
  lsp::state::set_type_index_flag(state, false);
  EXPECT_FALSE(state.workspace_info.type_index.get().ready);
  EXPECT_EQ(state.state_generation.load(), revision);
  state.base_game_merged.store(true);
  lsp::state::set_type_index_flag(state, false);
  EXPECT_TRUE(state.workspace_info.type_index.get().ready);
  // Going from unready to ready changes what readers see, so the revision rises by one. The
  // repeated call below changes nothing and must leave it there.
  EXPECT_EQ(state.state_generation.load(), revision + 1);
  lsp::state::set_type_index_flag(state, false);
  EXPECT_EQ(state.state_generation.load(), revision + 1);
  // An incomplete scan takes readiness away again even though the base game is still merged.
  lsp::state::set_type_index_flag(state, true);
  EXPECT_FALSE(state.workspace_info.type_index.get().ready);
}


// A mod folder in a temporary directory set as the workspace root of the state.
class QuietScan : public ScanEntry {
 protected:
  void SetUp() override {
    // Symbolic links in the temporary path are resolved before the URI is made from it, and the
    // process id keeps parallel test runs in separate folders.
    root_ = std::filesystem::canonical(std::filesystem::temp_directory_path()) /
            ("qelvok-quiet-scan-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "events");
    write("events/a.txt", "a = 1\n");
    const std::string uri = "file://" + root_.string();
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.roots.root_uri = std::make_shared<const std::string>(uri);
    // The key is derived from the same URI; both are set under one lock so that a reader cannot
    // see one without the other.
    state_->settings.roots.root_key = lsp::paths::root_key(uri);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void write(const std::string& relative, const std::string& text) const {
    // The parent folder must exist, since the stream does not create it. The temporary stream
    // closes at the end of the statement, so the text is on disk before the next scan.
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }
  // Runs a quiet scan; true when it indexed (it told the editor how many files it validates).
  bool quiet_scan_indexed() {
    // The client keeps the messages of earlier scans too, so the search below starts after those
    // already there.
    const auto before = capture_.sent("window/logMessage").size();
    runtime_.block_on([&]() -> rt::Task<void> {
      auto run = scan::workspace::validate_entire_workspace(handle_, true);
      // A skipped quiet scan also answers true, so the answer cannot tell skipping from indexing;
      // the log messages have to.
      EXPECT_TRUE(co_await std::move(run));
    });
    const auto logs = capture_.sent("window/logMessage");
    for (std::size_t i = before; i < logs.size(); ++i) {
      if (std::string_view(logs[i].at("params").at("message").as_string()).starts_with("Validating ")) return true;
    }
    return false;
  }
  std::filesystem::path root_;
};

TEST_F(QuietScan, SkippedOnlyWhileFilesAndConfigurationStayTheSame) {
  EXPECT_TRUE(quiet_scan_indexed());   // nothing stored yet
  EXPECT_FALSE(quiet_scan_indexed());  // unchanged
  // Moves the time by whole seconds, so the change shows even where the file system stores coarse
  // timestamps. The content stays the same.
  std::filesystem::last_write_time(root_ / "events/a.txt",
                                   std::filesystem::last_write_time(root_ / "events/a.txt") + std::chrono::seconds(3));
  EXPECT_TRUE(quiet_scan_indexed());  // a touched file
  // The scan just before stored the new fingerprint, so the touched file counts as unchanged from
  // here on.
  EXPECT_FALSE(quiet_scan_indexed());
  state_->configuration_change_counter.fetch_add(1);
  EXPECT_TRUE(quiet_scan_indexed());  // a configuration change
  write("events/b.txt", "b = 1\n");
  EXPECT_TRUE(quiet_scan_indexed());  // a new file
  lsp::state::bump_index_generation(*state_);
  EXPECT_TRUE(quiet_scan_indexed());  // the index changed behind the scan's back
  // Quiet scans leave the loading bar alone, whether they index or skip.
  EXPECT_TRUE(capture_.sent("loadingBar").empty());
}

// A scan whose command was cancelled stops at its first check: Stopped, the single-scan flag
// given back, and the loading bar it turned on turned off again.
TEST_F(QuietScan, ACancelledScanStopsWithTheLoadingBarOff) {
  namespace cp = lsp::command_progress;
  runtime_.block_on([&]() -> rt::Task<void> {
    auto begin = cp::begin(*handle_, lsp::protocol::ProgressToken(7), "Qelvok: Rescan", true);
    auto command = co_await std::move(begin);
    // The token matches the one given to begin, which is how the cancel finds this command.
    auto cancel = cp::handle_cancel(*state_, boost::json::object{{"token", 7}});
    co_await std::move(cancel);
    EXPECT_TRUE(command.cancelled());
    auto scan_run = scan::workspace::validate_entire_workspace_inner(handle_, &command, false);
    EXPECT_EQ(co_await std::move(scan_run), scan::ScanOutcome::Stopped);
    auto end = cp::end(std::move(command), std::nullopt);
    co_await std::move(end);
  });
  EXPECT_FALSE(state_->scan_running.load());
  const auto bars = capture_.sent("loadingBar");
  // Asserted, not just expected, because front() and back() need a non-empty list.
  ASSERT_FALSE(bars.empty());
  EXPECT_TRUE(bars.front().at("params").at("enable").as_bool());
  EXPECT_FALSE(bars.back().at("params").at("enable").as_bool());
  // A stopped scan must not announce that it completed.
  for (const auto& m : capture_.sent("window/logMessage")) {
    EXPECT_FALSE(std::string_view(m.at("params").at("message").as_string()).starts_with("Workspace validation complete"));
  }
}

TEST_F(QuietScan, AWorkspaceWithoutScriptsIsNeverSkipped) {
  std::filesystem::remove(root_ / "events/a.txt");
  EXPECT_TRUE(quiet_scan_indexed());
  // Nothing changed since the first run, yet an empty workspace is indexed again.
  EXPECT_TRUE(quiet_scan_indexed());
}

// The summary counted from a tally under each set of ignored codes: a file counts as having errors
// while one of its errors' codes is not ignored; warnings and findings without a code are counted
// by severity.
TEST(ScanFindingTally, CountsWhatTheIgnoredCodesLeave) {
  // Severities follow the protocol: 1 error, 2 warning, 3 information, 4 hint.
  const auto finding = [](std::uint32_t severity, std::optional<std::string> code) {
    lsp::protocol::Diagnostic d;
    d.severity = severity;
    d.code = std::move(code);
    return d;
  };
  scan::workspace::FindingTally tally;
  tally.add_file({finding(1, "QZ1"), finding(1, "QZ2"), finding(2, "QZ2")});
  tally.add_file({finding(1, "QZ1"), finding(4, std::nullopt)});
  tally.add_file({finding(3, "QZ3")});
  tally.add_file({});
  struct Case {
    std::vector<std::string> ignored;
    std::uint64_t errors, warnings, infos, hints, files_with_errors;
  };
  // Ignored codes are lower case but match "QZ1". Ignoring qz1 leaves one error, QZ2 in the first
  // file, so one file has errors. Ignoring qz2 leaves a QZ1 error in each of the first two files
  // and removes the warning. With all three ignored, the hint without a code remains.
  for (const auto& c : {Case{{}, 3, 1, 1, 1, 2}, Case{{"qz1"}, 1, 1, 1, 1, 1}, Case{{"qz2"}, 2, 0, 1, 1, 2},
                        Case{{"qz1", "qz2", "qz3"}, 0, 0, 0, 1, 0}}) {
    lsp::WorkspaceValidationSummary summary;
    summary.total_files = 7;
    tally.count(c.ignored, summary);
    EXPECT_EQ(summary.total_errors, c.errors);
    EXPECT_EQ(summary.total_warnings, c.warnings);
    EXPECT_EQ(summary.total_infos, c.infos);
    EXPECT_EQ(summary.total_hints, c.hints);
    EXPECT_EQ(summary.files_with_errors, c.files_with_errors);
    // The count fills in the findings and leaves the number of files, set by the caller, as it
    // was.
    EXPECT_EQ(summary.total_files, 7u);
  }
}

}  // namespace
