// The named-task runner, the background re-index loop (its interval and idle rules, its waits
// and its passes), the scan retry and the test holds, in-process against a client whose messages
// land in memory.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "capturing_client.hpp"
#include "../testsupport/log_capture.hpp"
#include "lsp/core/command_progress.hpp"
#include "lsp/scan/named_task.hpp"
#include "lsp/background/reindex.hpp"
#include "lsp/scan/switches.hpp"
#include "lsp/scan/workspace_retry.hpp"
#include "lsp/core/state.hpp"
#include "profiling/profiling.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace lsp = qelvok::lsp;
namespace rt = qelvok::rt;
namespace scan = qelvok::lsp::scan;
namespace reindex = qelvok::lsp::scan::reindex;
namespace cp = qelvok::lsp::command_progress;
using namespace std::chrono_literals;

// Each test gets its own runtime, client and server state, with the handle joining the last two.
// The runtime is declared first and therefore destroyed last, after the state and handle that its
// tasks use.
class Reindex : public ::testing::Test {
 protected:
  // Environment variables belong to the whole process and override the settings, so one left
  // behind would change the intervals of later tests. Clearing them here also covers a test that
  // stops at a failed assertion.
  void TearDown() override {
    for (const char* name : {"QELVOK_REINDEX_INTERVAL_SECS", "QELVOK_REINDEX_IDLE_SECS", "QELVOK_REINDEX_PANIC_ONCE"}) {
      ::unsetenv(name);
    }
  }
  void set_settings(std::uint64_t minutes, std::uint64_t idle_seconds) {
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.reindex_interval_minutes = minutes;
    state_->settings.reindex_idle_seconds = idle_seconds;
  }
  // Counts messages whose text equals the given one exactly; a message that merely contains it
  // does not count.
  std::size_t logged(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& m : capture_.sent("window/logMessage")) n += m.at("params").at("message").as_string() == text;
    return n;
  }

  rt::Runtime runtime_{rt::Runtime::Options{.worker_threads = 2}};
  lsp::test::CapturingClient capture_;
  std::shared_ptr<lsp::ServerState> state_ = lsp::ServerState::create();
  std::shared_ptr<lsp::ServerHandle> handle_ =
      std::make_shared<lsp::ServerHandle>(lsp::ServerHandle{capture_.client, state_});
};

TEST_F(Reindex, IntervalAndIdleRules) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  set_settings(2, 15);
  // With no variable set, the setting in minutes is turned into seconds: 2 * 60 = 120.
  EXPECT_EQ(reindex::interval_secs(*handle_), 120u);
  struct Case {
    const char* value;
    std::uint64_t interval;
  };
  // A variable that is set but does not parse gives 0, which switches the loop off, instead of
  // falling back to the 120 seconds of the setting. A leading plus is accepted, a leading space is
  // not, and the last value is 2^64, one more than the type holds.
  for (const Case& c : {Case{"abc", 0}, Case{"-5", 0}, Case{"+", 0}, Case{"", 0}, Case{" 30", 0}, Case{"+30", 30},
                        Case{"45", 45}, Case{"18446744073709551616", 0}}) {
    ::setenv("QELVOK_REINDEX_INTERVAL_SECS", c.value, 1);
    EXPECT_EQ(reindex::interval_secs(*handle_), c.interval) << '"' << c.value << '"';
  }
  ::unsetenv("QELVOK_REINDEX_INTERVAL_SECS");
  // One step past the largest value that can be multiplied: minutes times 60 and seconds times
  // 1000 would both wrap round to a small number. The results must stay at the maximum, or a huge
  // interval would become a very short one.
  set_settings(kMax / 60 + 1, kMax / 1000 + 1);
  EXPECT_EQ(reindex::interval_secs(*handle_), kMax);
  EXPECT_EQ(reindex::idle_threshold_ms(*handle_), kMax);

  set_settings(0, 15);
  EXPECT_EQ(reindex::idle_threshold_ms(*handle_), 15000u);
  // An idle variable that does not parse leaves the setting in force.
  struct Idle {
    const char* value;
    std::uint64_t ms;
  };
  // Zero is a valid idle time and not a parse failure, so "0" replaces the 15 seconds of the
  // setting.
  for (const Idle& c : {Idle{"abc", 15000}, Idle{"", 15000}, Idle{"-1", 15000}, Idle{"0", 0}, Idle{"+3", 3000}}) {
    ::setenv("QELVOK_REINDEX_IDLE_SECS", c.value, 1);
    EXPECT_EQ(reindex::idle_threshold_ms(*handle_), c.ms) << '"' << c.value << '"';
  }

  // Idle time counts from the last activity stamp, never below 0.
  state_->activity_stamp_ms.store(kMax);
  // The stamp lies ahead of the clock here, and a plain unsigned subtraction would wrap to a huge
  // idle time.
  EXPECT_EQ(reindex::idle_ms(*state_), 0u);
  state_->activity_stamp_ms.store(0);
  // A stamp of 0 must still read as less than a minute of idleness, which would fail if the clock
  // counted from the epoch.
  EXPECT_LT(reindex::idle_ms(*state_), 60'000u);
}

TEST_F(Reindex, WaitsEndAtTheirTimeOrAtShutdown) {
  runtime_.block_on([&]() -> rt::Task<void> {
    // The result tells the two endings apart: true when the time ran out, false when a shutdown
    // cut the wait short.
    auto short_wait = reindex::wait_or_shutdown(10ms, *handle_);
    EXPECT_TRUE(co_await std::move(short_wait));
    // A wait past the clock's range ends only at shutdown; a shutdown ends it at once.
    auto endless = rt::spawn(reindex::wait_or_shutdown(std::chrono::milliseconds::max(), *handle_));
    auto long_wait = rt::spawn(reindex::wait_or_shutdown(1h, *handle_));
    // Gives both spawned waits time to start, so that the shutdown below has to wake them.
    co_await rt::sleep(20ms);
    // Adding the largest duration to the current time would overflow into a deadline already past,
    // and the wait would then have finished by now.
    EXPECT_FALSE(endless.is_finished());
    const auto before = std::chrono::steady_clock::now();
    state_->request_shutdown();
    auto endless_result = co_await endless.join();
    auto long_result = co_await long_wait.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_TRUE(endless_result.ok() && !endless_result.value());
    EXPECT_TRUE(long_result.ok() && !long_result.value());
    // A wait that begins after the shutdown must see it as well, since no further signal will come
    // to wake it.
    auto after = reindex::wait_or_shutdown(1h, *handle_);
    EXPECT_FALSE(co_await std::move(after));
  });
}

TEST_F(Reindex, NamedTaskLogsEachFailureOnceAndContainsIt) {
  qelvok::testsupport::LogCapture log("qelvok_lsp::scan=error");
  runtime_.block_on([&]() -> rt::Task<void> {
    // The returned flag says whether the body failed: false for a normal end, true for an
    // exception, which is logged and not passed on to the awaiting code.
    auto fine = scan::run_named_task("quiet job", []() -> rt::Task<void> { co_return; }());
    EXPECT_FALSE(co_await std::move(fine));
    // The lambda captures nothing on purpose of lifetime: its closure is destroyed at the end of
    // this statement, while the coroutine resumes later and would read captures that no longer
    // exist.
    auto text = scan::run_named_task("loud job", []() -> rt::Task<void> {
      co_await rt::sleep(1ms);
      throw std::runtime_error("boom \"quoted\"\n");
    }());
    EXPECT_TRUE(co_await std::move(text));
    // An int carries no message text, so this failure takes the path for exceptions not derived
    // from std::exception.
    auto bare = scan::run_named_task("bare job", []() -> rt::Task<void> {
      co_await rt::sleep(1ms);
      throw 42;
    }());
    EXPECT_TRUE(co_await std::move(bare));
  });
  const std::string text = log.text();
  EXPECT_EQ(text.find("quiet job"), std::string::npos) << text;
  EXPECT_EQ(log.count({"loud job panicked: task "}), 1u) << text;
  // Quotes and the newline appear escaped, which keeps the whole failure on one log line.
  EXPECT_NE(text.find(R"( panicked with message "boom \"quoted\"\n")"), std::string::npos) << text;
  EXPECT_EQ(log.count({"bare job panicked: task "}), 1u) << text;
  const auto bare_at = text.find("bare job panicked: task ");
  ASSERT_NE(bare_at, std::string::npos);
  const auto line_end = text.find('\n', bare_at);
  const std::string bare_line = text.substr(bare_at, line_end - bare_at);
  // With no message to show, the line stops after the verb and has no "with message" part.
  EXPECT_TRUE(bare_line.ends_with(" panicked")) << bare_line;
}

TEST_F(Reindex, LoopRunsAPassAfterTheIntervalContainsAFailingOneAndEndsAtShutdown) {
  ::setenv("QELVOK_REINDEX_INTERVAL_SECS", "1", 1);
  ::setenv("QELVOK_REINDEX_IDLE_SECS", "0", 1);
  ::setenv("QELVOK_REINDEX_PANIC_ONCE", "1", 1);
  state_->workspace_index_ready.store(true);
  qelvok::testsupport::LogCapture log("qelvok_lsp::scan=error");
  runtime_.block_on([&]() -> rt::Task<void> {
    // The loop itself runs as a named task, so a failure that escaped a pass would show up as a
    // true result and a second log entry. Polling gives up after 1000 sleeps of 10 ms, about 10
    // seconds, against an expected two intervals of one second.
    auto loop = rt::spawn(scan::run_named_task("background reindex loop", reindex::background_reindex_loop(handle_)));
    // The first pass fails; the next, a full interval later, runs a quiet scan (no workspace folder).
    for (int i = 0; i < 1000 && logged("No workspace folder; skipping full-workspace validation.") == 0; ++i) {
      co_await rt::sleep(10ms);
    }
    // Exactly one: the failed pass did not get as far as this message.
    EXPECT_EQ(logged("No workspace folder; skipping full-workspace validation."), 1u);
    state_->request_shutdown();
    auto ended = co_await loop.join();
    EXPECT_TRUE(ended.ok() && !ended.value());
  });
  const std::string text = log.text();
  EXPECT_EQ(log.count({"background reindex pass panicked: task "}), 1u) << text;
  EXPECT_NE(text.find(R"(panicked with message "QELVOK_REINDEX_PANIC_ONCE: injected panic for #155 test coverage")"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("background reindex loop panicked"), std::string::npos) << text;
  // A quiet pass never shows the loading bar.
  EXPECT_TRUE(capture_.sent("loadingBar").empty());
  // A flag left set by the failed pass would make later scans report that one is already running.
  EXPECT_FALSE(state_->scan_running.load());
}

TEST_F(Reindex, SwitchedOffLoopRunsNoPassAndEndsAtShutdown) {
  // An interval of 0 switches the passes off. The idle time is 0 and the index is marked ready, so
  // neither of those can be what holds a pass back.
  set_settings(0, 0);
  state_->workspace_index_ready.store(true);
  runtime_.block_on([&]() -> rt::Task<void> {
    auto loop = rt::spawn(reindex::background_reindex_loop(handle_));
    co_await rt::sleep(50ms);
    // Switched off, the loop stays alive and waits instead of returning.
    EXPECT_FALSE(loop.is_finished());
    state_->request_shutdown();
    auto ended = co_await loop.join();
    EXPECT_TRUE(ended.ok());
  });
  EXPECT_TRUE(capture_.sent("window/logMessage").empty());
}

TEST_F(Reindex, RetryTriesOnceAfterItsDeadlineAndStopsWhenTheCommandIsCancelled) {
  runtime_.block_on([&]() -> rt::Task<void> {
    // No scan runs: one attempt, which completes (no workspace folder).
    auto free = scan::validate_workspace_with_retry(handle_, std::chrono::steady_clock::now() - 1s, nullptr);
    EXPECT_EQ(co_await std::move(free), scan::ScanOutcome::Completed);
    // Held, deadline passed: one attempt, no sleep.
    state_->scan_running.store(true);
    // The flag set by hand stands for a scan running elsewhere. The 400 ms limit below leaves no
    // room for a retry sleep.
    auto started = std::chrono::steady_clock::now();
    auto held = scan::validate_workspace_with_retry(handle_, started - 1s, nullptr);
    EXPECT_EQ(co_await std::move(held), scan::ScanOutcome::AlreadyRunning);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms);
    // Held, cancelled while sleeping: stopped after one sleep.
    auto begin = cp::begin(*handle_, lsp::protocol::ProgressToken(5), "Qelvok: Reindex", true);
    auto command = co_await std::move(begin);
    started = std::chrono::steady_clock::now();
    // The retry borrows the address of command, which lives in this coroutine. It must be joined
    // before command is moved into the ending call.
    auto retry = rt::spawn(scan::validate_workspace_with_retry(handle_, started + 1h, &command));
    co_await rt::sleep(100ms);
    // The cancel finds the command by its token, so 5 must match the one given at the beginning.
    auto cancel = cp::handle_cancel(*state_, boost::json::object{{"token", 5}});
    co_await std::move(cancel);
    auto outcome = co_await retry.join();
    EXPECT_TRUE(outcome.ok() && outcome.value() == scan::ScanOutcome::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1400ms);
    state_->scan_running.store(false);
    auto end = cp::end(std::move(command), std::nullopt);
    co_await std::move(end);
  });
}

TEST_F(Reindex, TestHoldWaitsWhileTheHoldFileExists) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("qelvok-hold-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path hold = dir / "hold";
  const fs::path ready = dir / "ready";
  ::setenv("QELVOK_TEST_HOLD", hold.c_str(), 1);
  ::setenv("QELVOK_TEST_HOLD_READY", ready.c_str(), 1);
  runtime_.block_on([&]() -> rt::Task<void> {
    // No hold file: returns at once and writes nothing.
    auto absent = scan::wait_for_test_hold("QELVOK_TEST_HOLD", "QELVOK_TEST_HOLD_READY");
    co_await std::move(absent);
    EXPECT_FALSE(fs::exists(ready));
    // Only the file's existence matters, so it is created empty; the temporary stream closes it
    // before the wait starts.
    std::ofstream(hold) << "";
    auto waiting = rt::spawn(scan::wait_for_test_hold("QELVOK_TEST_HOLD", "QELVOK_TEST_HOLD_READY"));
    // The ready file shows that the task has reached its hold. The further 60 ms let its text be
    // written and show that the task keeps waiting.
    for (int i = 0; i < 400 && !fs::exists(ready); ++i) co_await rt::sleep(5ms);
    co_await rt::sleep(60ms);
    EXPECT_FALSE(waiting.is_finished());
    std::ifstream in(ready);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "held");
    fs::remove(hold);
    auto released = co_await waiting.join();
    EXPECT_TRUE(released.ok());
  });
  ::unsetenv("QELVOK_TEST_HOLD");
  ::unsetenv("QELVOK_TEST_HOLD_READY");
  fs::remove_all(dir);
}

}  // namespace
