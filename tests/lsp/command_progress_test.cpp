// Command progress, cancellation, the end of a scan run's loading bar and the baseline status,
// in-process against a client whose messages land in memory.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "capturing_client.hpp"
#include "lsp/baseline/baseline_runtime.hpp"
#include "lsp/core/command_progress.hpp"
#include "lsp/scan/loading_bar.hpp"
#include "lsp/core/state.hpp"
#include "runtime/runtime.hpp"
#include "support/locale.hpp"
#include "support/ui_texts.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace lsp = qelvok::lsp;
namespace rt = qelvok::rt;
namespace cp = qelvok::lsp::command_progress;
using namespace std::chrono_literals;

// Drives progress handles, the cancel handler, the phase sampler and the scan run guard on a
// two-worker runtime, then checks the messages a capturing client collected. A progress begun with
// a token puts a flag in the state's registry; a cancel finds the flag there by token, and an end
// or a dropped handle takes the entry out. The fixture points two environment variables at one
// file, where "cancelled" or "released" appears when the matching event has happened. The
// coroutines run inside block_on, and the messages are mostly checked once it has returned.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The "value" members of the $/progress notifications sent so far.
std::vector<json::value> progress_values(const lsp::test::CapturingClient& capture) {
  std::vector<json::value> out;
  // Takes the messages in the order the client reports them; the tests rely on that order when
  // they index the result.
  for (auto& m : capture.sent("$/progress")) out.push_back(m.at("params").at("value"));
  return out;
}

// Gives each test its own state, client and acknowledgement file, so registry entries and messages
// of one test are not seen by the next.
class CommandProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name make the path unique, so test processes running side by
    // side do not read each other's file.
    ack_ = fs::temp_directory_path() / ("qelvok-progress-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A file left by an earlier run would fail the checks that nothing was acknowledged.
    fs::remove(ack_);
    ::setenv("QELVOK_CANCEL_ACK_FILE", ack_.c_str(), 1);
    ::setenv("QELVOK_SCAN_RELEASE_FILE", ack_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QELVOK_CANCEL_ACK_FILE");
    ::unsetenv("QELVOK_SCAN_RELEASE_FILE");
    // Removing a file that does not exist is no error, so this also suits tests that never caused
    // a write.
    fs::remove(ack_);
  }
  json::value cancel_params(json::value token) { return json::object{{"token", std::move(token)}}; }
  std::size_t registered() {
    // Worker threads can change the registry while the test looks, so the size is read under the
    // registry's own mutex.
    std::lock_guard lock(state_->progress_registry.mutex);
    return state_->progress_registry.flags.size();
  }

  // Declared first and so destroyed last, after the handle and the state its tasks use. handle_ is
  // initialised from capture_ and state_, so it has to stay below both.
  rt::Runtime runtime_{rt::Runtime::Options{.worker_threads = 2}};
  lsp::test::CapturingClient capture_;
  std::shared_ptr<lsp::ServerState> state_ = lsp::ServerState::create();
  lsp::ServerHandle handle_{capture_.client, state_};
  fs::path ack_;
};

TEST_F(CommandProgress, WithoutTokenNothingIsSentAndNothingCanBeCancelled) {
  runtime_.block_on([&]() -> rt::Task<void> {
    auto begin_1 = cp::begin(handle_, std::nullopt, "Qelvok: Reindex", true);
    auto progress = co_await std::move(begin_1);
    // Without a token there is no key to register under, so the cancel for 7 below finds no flag
    // and writes no acknowledgement.
    EXPECT_EQ(registered(), 0u);
    auto step_2 = cp::report_step(progress, cp::ScanPhase::Parse);
    co_await std::move(step_2);
    auto step_3 = cp::handle_cancel(*state_, cancel_params(7));
    co_await std::move(step_3);
    EXPECT_FALSE(progress.cancelled());
    auto step_4 = cp::end(std::move(progress), std::string("done"));
    co_await std::move(step_4);
  });
  EXPECT_TRUE(capture_.sent("$/progress").empty());
  EXPECT_FALSE(fs::exists(ack_));
}

TEST_F(CommandProgress, IntegerTokenBeginsReportsIsCancelledAndEnds) {
  runtime_.block_on([&]() -> rt::Task<void> {
    auto begin_5 = cp::begin(handle_, qelvok::lsp::protocol::ProgressToken(7), "Qelvok: Reindex", true);
    auto progress = co_await std::move(begin_5);
    // The prefix records the kind of token, so the integer 7 and the text "7" cannot share a
    // registry entry.
    EXPECT_EQ(progress.key(), std::optional<std::string>("n:7"));
    auto step_6 = cp::report_step(progress, cp::ScanPhase::Vanilla);
    co_await std::move(step_6);
    // The text token "7" is another key.
    auto step_7 = cp::handle_cancel(*state_, cancel_params("7"));
    co_await std::move(step_7);
    EXPECT_FALSE(progress.cancelled());
    EXPECT_FALSE(fs::exists(ack_));
    auto step_8 = cp::handle_cancel(*state_, cancel_params(7));
    co_await std::move(step_8);
    EXPECT_TRUE(progress.cancelled());
    // Read straight after the await with no polling, so the file has to be written by the time the
    // cancel handler finishes.
    EXPECT_EQ(read_file(ack_), "cancelled");
    // The end takes the handle by move. With nullopt for the text, the final message carries its
    // kind alone, as values[2] shows.
    auto step_9 = cp::end(std::move(progress), std::nullopt);
    co_await std::move(step_9);
    EXPECT_EQ(registered(), 0u);
    // A cancel after the end finds nothing.
    fs::remove(ack_);
    auto step_10 = cp::handle_cancel(*state_, cancel_params(7));
    co_await std::move(step_10);
    EXPECT_FALSE(fs::exists(ack_));
  });
  const auto values = progress_values(capture_);
  ASSERT_EQ(values.size(), 3u);
  // Comparing the serialised text checks the order of the members as well as their values.
  EXPECT_EQ(json::serialize(values[0]),
            R"({"kind":"begin","title":"Qelvok: Reindex","cancellable":true,"percentage":0})");
  EXPECT_EQ(values[1].at("kind"), "report");
  EXPECT_EQ(values[1].at("message"), "Indexing base game…");
  // 40 is where the Parse phase ends in the sampler's table below, so the bar does not jump back
  // when Vanilla follows Parse.
  EXPECT_EQ(values[1].at("percentage"), 40);
  EXPECT_EQ(values[1].as_object().count("cancellable"), 0u);
  EXPECT_EQ(json::serialize(values[2]), R"({"kind":"end"})");
  // The token comes back as the number it was given as, not as its registry key "n:7".
  EXPECT_EQ(capture_.sent("$/progress")[0].at("params").at("token"), 7);
}

TEST_F(CommandProgress, DroppedHandleEndsWithCancelledAndLeavesNoEntry) {
  runtime_.block_on([&]() -> rt::Task<void> {
    {
      auto begin_11 = cp::begin(handle_, qelvok::lsp::protocol::ProgressToken(std::string("tok")), "T", false);
      auto progress = co_await std::move(begin_11);
      // The handle goes out of scope at the closing brace below without a call to end, which is
      // the case under test.
      EXPECT_EQ(registered(), 1u);
    }
    // The entry must be gone as soon as the handle is destroyed, hence no waiting before this
    // check.
    EXPECT_EQ(registered(), 0u);
    // The closing message may arrive later than the destructor returns, so this polls for it up to
    // 200 times 5 ms, about a second, and leaves early once begin and end are both there.
    for (int i = 0; i < 200 && progress_values(capture_).size() < 2; ++i) co_await rt::sleep(5ms);
  });
  const auto values = progress_values(capture_);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(json::serialize(values[1]), R"({"kind":"end","message":"Cancelled."})");
  EXPECT_EQ(capture_.sent("$/progress")[1].at("params").at("token"), "tok");
}

TEST_F(CommandProgress, SecondBeginWithTheSameTokenReplacesTheFirstAndEitherEndRemovesIt) {
  runtime_.block_on([&]() -> rt::Task<void> {
    auto begin_12 = cp::begin(handle_, qelvok::lsp::protocol::ProgressToken(3), "A", true);
    auto first = co_await std::move(begin_12);
    auto begin_13 = cp::begin(handle_, qelvok::lsp::protocol::ProgressToken(3), "B", true);
    auto second = co_await std::move(begin_13);
    // Both begins use the key of token 3, so the second overwrites the first's entry instead of
    // adding one.
    EXPECT_EQ(registered(), 1u);
    auto step_14 = cp::handle_cancel(*state_, cancel_params(3));
    co_await std::move(step_14);
    // The first handle still has its own flag, but the registry no longer leads to it, so the
    // cancel reaches the second only.
    EXPECT_FALSE(first.cancelled());
    EXPECT_TRUE(second.cancelled());
    auto step_15 = cp::end(std::move(first), std::string("ok"));
    co_await std::move(step_15);
    // Removal goes by key, not by owner: ending the first takes out the entry the second had
    // registered. The later end of the second must cope with finding none.
    EXPECT_EQ(registered(), 0u);
    auto step_16 = cp::end(std::move(second), std::nullopt);
    co_await std::move(step_16);
  });
  const auto values = progress_values(capture_);
  ASSERT_EQ(values.size(), 4u);
  // The order is begin, begin, end, end, so index 2 is the end of the first handle with its text
  // "ok".
  EXPECT_EQ(json::serialize(values[2]), R"({"kind":"end","message":"ok"})");
}

TEST(CommandProgressSampler, PercentagesAndInterval) {
  struct Case {
    cp::ScanPhase phase;
    std::uint64_t done, total;
    std::uint32_t expected;
  };
  // Parse covers 3 to 40, so 5 of 10 is 3 + 37 × 0.5 = 21.5, rounded to 22. A count past the
  // total, 50 of 10, is held at 40, and a total of 0 yields 40 for Vanilla, the value its step
  // begins at.
  for (const Case& c : {Case{cp::ScanPhase::Parse, 0, 10, 3}, Case{cp::ScanPhase::Parse, 5, 10, 22},
                        Case{cp::ScanPhase::Parse, 50, 10, 40}, Case{cp::ScanPhase::Parse, 500, 1000, 22},
                        Case{cp::ScanPhase::Parse, 1000, 1000, 40}, Case{cp::ScanPhase::Vanilla, 5, 0, 40},
                        Case{cp::ScanPhase::Publish, 1, 2, 96},
                        Case{cp::ScanPhase::Validate, 1, 3, 77}, Case{cp::ScanPhase::Discover, 1, 2, 2}}) {
    EXPECT_EQ(cp::sampled_percentage(c.phase, c.done, c.total), c.expected)
        << static_cast<int>(c.phase) << " " << c.done << "/" << c.total;
  }
  struct Interval {
    const char* text;
    int ms;
  };
  // Accepted are plain digits with an optional plus sign. Unset, empty, zero, negative, a bare
  // sign, a leading space and letters each fall back to 200 ms.
  for (const Interval& c : {Interval{nullptr, 200}, Interval{"50", 50}, Interval{"+75", 75}, Interval{"0", 200},
                            Interval{"x1", 200}, Interval{"", 200}, Interval{"-5", 200}, Interval{"+", 200},
                            Interval{" 100", 200}, Interval{"abc", 200}, Interval{"+50", 50}}) {
    // A null text stands for the variable being unset, which must be tested apart from it being
    // set to the empty string.
    if (c.text == nullptr)
      ::unsetenv("QELVOK_SAMPLE_INTERVAL_MS");
    else
      ::setenv("QELVOK_SAMPLE_INTERVAL_MS", c.text, 1);
    EXPECT_EQ(cp::sample_interval().count(), c.ms) << (c.text ? c.text : "(unset)");
  }
  ::unsetenv("QELVOK_SAMPLE_INTERVAL_MS");
}

TEST_F(CommandProgress, SamplerReportsUnderTheTokenUntilAborted) {
  ::setenv("QELVOK_SAMPLE_INTERVAL_MS", "5", 1);
  runtime_.block_on([&]() -> rt::Task<void> {
    auto begin_17 = cp::begin(handle_, qelvok::lsp::protocol::ProgressToken(1), "S", false);
    auto progress = co_await std::move(begin_17);
    std::optional<cp::PhaseSampler> sampler = cp::spawn_phase_sampler(handle_, &progress, true, cp::ScanPhase::Parse, 4);
    // Sets the counter that the work being sampled would raise, here to 2 of the 4 given above.
    sampler->done()->store(2);
    // Waits for the begin and three reports, for at most 400 times 5 ms, about two seconds.
    for (int i = 0; i < 400 && progress_values(capture_).size() < 4; ++i) co_await rt::sleep(5ms);
    // The sampler is stopped before the progress is ended; otherwise a late report could follow
    // the end message and the last check of this test would fail.
    EXPECT_TRUE(cp::PhaseSampler::finish(sampler));
    auto step_18 = cp::end(std::move(progress), std::nullopt);
    co_await std::move(step_18);
  });
  ::unsetenv("QELVOK_SAMPLE_INTERVAL_MS");
  const auto values = progress_values(capture_);
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values[1].at("message"), "Indexing workspace…");
  // A quiet scan's sampler reports on the command's token only.
  EXPECT_TRUE(capture_.sent("loadingBar").empty());
  EXPECT_EQ(values.back().at("kind"), "end");
}

TEST_F(CommandProgress, ScanRunEndAbandonedWhileSwitchingTheBarOffStillReleasesTheFlag) {
  namespace scan = qelvok::lsp::scan;
  runtime_.block_on([&]() -> rt::Task<void> {
    // Set by hand because no scan runs here; the guard only takes over the duty to clear it.
    state_->scan_running.store(true);
    std::optional<rt::JoinHandle<void>> finish;
    {
      // The bar's lock is held, so the end waits inside its await until it is abandoned.
      auto lock = state_->loading_bar.lock();
      auto held = co_await std::move(lock);
      // The guard's third argument says that it holds the running flag, the fourth that the run is
      // quiet. It is moved into the coroutine, so aborting the task destroys it along with the
      // coroutine's frame.
      finish = rt::spawn(scan::finish_loading_bar(scan::ScanRunGuard(capture_.client, state_, true, false)));
      // Gives the spawned task time to reach the lock; aborted sooner, it might not have begun to
      // wait.
      co_await rt::sleep(20ms);
      finish->abort();
    }
    (void)co_await finish->join();
  });
  // Checked after the join, when the task is over. The flag can have been cleared only by the
  // abandoned guard, as the orderly end never got past the lock.
  EXPECT_FALSE(state_->scan_running.load());
  EXPECT_EQ(read_file(ack_), "released");
}

TEST_F(CommandProgress, ScanRunEndsSwitchTheBarOffAndReleaseTheFlag) {
  namespace scan = qelvok::lsp::scan;
  runtime_.block_on([&]() -> rt::Task<void> {
    // Orderly end of a loud run whose bar is on.
    auto step_19 = scan::set_loading_bar(handle_, true, "Scanning workspace…", 10u, nullptr);
    co_await std::move(step_19);
    state_->scan_running.store(true);
    auto step_20 = scan::finish_loading_bar(scan::ScanRunGuard(capture_.client, state_, true, false));
    co_await std::move(step_20);
    EXPECT_FALSE(state_->scan_running.load());
    EXPECT_EQ(read_file(ack_), "released");
    // A quiet run dropped unfinished: no bar message, the flag is released in place.
    fs::remove(ack_);
    state_->scan_running.store(true);
    { scan::ScanRunGuard quiet(capture_.client, state_, true, true); }
    // No polling is needed for a quiet guard: it has no message to send, so its destructor clears
    // the flag before the scope is left.
    EXPECT_FALSE(state_->scan_running.load());
    EXPECT_EQ(read_file(ack_), "released");
    // A loud run abandoned inside the runtime: the clean-up runs as a task of its own.
    auto step_21 = scan::set_loading_bar(handle_, true, "Indexing workspace…", std::nullopt, nullptr);
    co_await std::move(step_21);
    state_->scan_running.store(true);
    { scan::ScanRunGuard loud(capture_.client, state_, true, false); }
    // A destructor cannot await, so the flag falls some time after the scope closes; this allows
    // about two seconds for it.
    for (int i = 0; i < 400 && state_->scan_running.load(); ++i) co_await rt::sleep(5ms);
    EXPECT_FALSE(state_->scan_running.load());
    // A guard that does not hold the flag leaves it alone.
    state_->scan_running.store(true);
    auto step_22 = scan::finish_loading_bar(scan::ScanRunGuard(capture_.client, state_, false, true));
    co_await std::move(step_22);
    EXPECT_TRUE(state_->scan_running.load());
  });
  std::vector<std::string> bars;
  for (auto& m : capture_.sent("loadingBar")) bars.push_back(json::serialize(m.at("params")));
  // Two pairs of on and off, from the orderly run and the abandoned loud one; the quiet run adds
  // nothing between them. The second start was given no percentage, so that member is left out and
  // not sent as zero or null.
  EXPECT_EQ(bars, (std::vector<std::string>{R"({"enable":true,"percentage":10,"value":"Scanning workspace…"})",
                                            R"({"enable":false,"value":""})",
                                            R"({"enable":true,"value":"Indexing workspace…"})",
                                            R"({"enable":false,"value":""})"}));
}

TEST_F(CommandProgress, BaselineStatusCarriesTheSuppressedCount) {
  runtime_.block_on([&]() -> rt::Task<void> {
    // A count of zero is still sent, so a client can tell that nothing is suppressed.
    json::value params = json::object{{"suppressed", 0}};
    auto send = qelvok::lsp::baseline_runtime::notify_baseline_status(capture_.client, std::move(params));
    co_await std::move(send);
  });
  auto sent = capture_.sent("diagnosticsBaselineStatus");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::serialize(sent[0].at("params")), R"({"suppressed":0})");
}

}  // namespace
