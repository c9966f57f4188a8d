// The loading bar and its work-done mirror "qelvok/scan", the phase sampler's updates and lines,
// in-process against a client whose messages land in memory and whose requests the test answers.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "capturing_client.hpp"
#include "lsp/core/command_progress.hpp"
#include "lsp/scan/loading_bar.hpp"
#include "lsp/core/state.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace json = boost::json;
namespace lsp = qelvok::lsp;
namespace rt = qelvok::rt;
namespace cp = qelvok::lsp::command_progress;
namespace scan = qelvok::lsp::scan;
using namespace std::chrono_literals;

// Fixture that runs the bar's coroutines to their end with block_on and then compares what the
// client recorded. The state starts with the bar off and without work-done support, so a test that
// wants the mirrored progress must set that flag before its first update.
class LoadingBar : public ::testing::Test {
 protected:
  // The timeout bounds how long a request of the server waits for the test's answer. Its default
  // value also gives the default constructor that TEST_F needs.
  explicit LoadingBar(std::chrono::milliseconds request_timeout = 2000ms) : capture_(request_timeout) {}

  // Every message sent so far in writing order, as "method params" (requests with "?").
  std::vector<std::string> trace() const {
    std::vector<std::string> out;
    for (const auto& m : capture_.sink->messages()) {
      const auto& o = m.as_object();
      const auto* method = o.if_contains("method");
      // A message without a method is a response and has no place in the trace.
      if (method == nullptr) continue;
      // In JSON-RPC an id beside a method marks a request, which expects an answer; a notification
      // has none.
      std::string line = std::string(method->as_string()) + (o.contains("id") ? "? " : " ");
      const auto* params = o.if_contains("params");
      // Params are compared as serialised text, so the order of their fields is part of what the
      // tests expect.
      line += params != nullptr ? json::serialize(*params) : "";
      out.push_back(std::move(line));
    }
    return out;
  }

  // Whether a "loadingBar" with that percentage was sent.
  bool bar_with_percentage(std::int64_t percentage) const {
    for (const auto& m : capture_.sent("loadingBar")) {
      // The switch-off message carries no percentage, so the field is looked up rather than
      // assumed.
      const auto* p = m.at("params").as_object().if_contains("percentage");
      if (p != nullptr && p->as_int64() == percentage) return true;
    }
    return false;
  }

  // Waits for the n-th create request and answers it with the result or an error.
  rt::Task<void> answer_create(std::size_t n, bool success) {
    // Polls up to 400 times with 5 ms between, about two seconds, and hands the thread back at
    // each sleep so that the update under test can reach its request. The count n starts at one
    // and runs over all create requests since the test began.
    for (int i = 0; i < 400 && capture_.sent("window/workDoneProgress/create").size() < n; ++i) {
      co_await rt::sleep(5ms);
    }
    const auto requests = capture_.sent("window/workDoneProgress/create");
    // The loop also ends when its tries run out. Returning here keeps the index below in range,
    // and the update then ends by its own request timeout.
    if (requests.size() < n) {
      ADD_FAILURE() << "no create request";
      co_return;
    }
    const auto id = requests[n - 1].at("id").as_int64();
    using Result = qelvok::jsonrpc::RequestResult;
    // A null result is how the protocol accepts a create request; the error stands for a client
    // that refuses it.
    Result answer = success ? Result(json::value(nullptr)) : Result(qelvok::jsonrpc::make_error(-32600, "refused"));
    // The answer must carry the id read from the recorded request, or it would not be matched to
    // the waiting update.
    EXPECT_TRUE(capture_.connection->deliver(qelvok::jsonrpc::RequestId(id), std::move(answer)));
  }

  // One update while the test answers the create request it may send.
  rt::Task<void> bar_answering(bool enable, std::string text, std::optional<std::uint32_t> percentage,
                               std::size_t create_n, bool success) {
    // The update has to run as its own task: it waits for the answer to its create request, and
    // awaiting it here first would keep answer_create from running until the timeout. The text is
    // a by-value parameter, so it lives in this coroutine's frame until the join.
    auto update = rt::spawn(scan::set_loading_bar(handle_, enable, text, percentage, nullptr));
    auto answer = answer_create(create_n, success);
    co_await std::move(answer);
    (void)co_await update.join();
  }

  // Declared first, so it is built before the client, the state and the handle and is destroyed
  // after them. The handle in turn comes last because it is built from the two members before it.
  rt::Runtime runtime_{rt::Runtime::Options{.worker_threads = 2}};
  lsp::test::CapturingClient capture_;
  std::shared_ptr<lsp::ServerState> state_ = lsp::ServerState::create();
  lsp::ServerHandle handle_{capture_.client, state_};
};

// Six calls leave three messages. Switching off a bar that is off, at the start and again at the
// end, sends nothing, and neither does the refresh after the switch-off.
TEST_F(LoadingBar, WithoutWorkDoneSupportOnlyTheNotificationAndNothingWhenAlreadyOff) {
  runtime_.block_on([&]() -> rt::Task<void> {
    auto off_first = scan::set_loading_bar(handle_, false, "", std::nullopt, nullptr);
    co_await std::move(off_first);
    // A percentage of zero is a value and is sent as such; nullopt is what leaves the field out.
    auto on = scan::set_loading_bar(handle_, true, "Scanning workspace…", 0u, nullptr);
    co_await std::move(on);
    auto refresh = scan::refresh_loading_bar(handle_, std::nullopt, "Indexing workspace…", 22u);
    co_await std::move(refresh);
    auto off = scan::set_loading_bar(handle_, false, "", std::nullopt, nullptr);
    co_await std::move(off);
    auto off_again = scan::set_loading_bar(handle_, false, "", std::nullopt, nullptr);
    co_await std::move(off_again);
    // A sampler tick after the switch-off sends nothing.
    auto late = scan::refresh_loading_bar(handle_, std::nullopt, "Indexing workspace…", 30u);
    co_await std::move(late);
  });
  // The whole trace is compared, so an extra message, such as a create request sent without
  // support, fails the test as well.
  EXPECT_EQ(trace(), (std::vector<std::string>{
                         R"(loadingBar {"enable":true,"percentage":0,"value":"Scanning workspace…"})",
                         R"(loadingBar {"enable":true,"percentage":22,"value":"Indexing workspace…"})",
                         R"(loadingBar {"enable":false,"value":""})"}));
}

TEST_F(LoadingBar, ScanProgressIsCreatedBegunReportedAndEnded) {
  state_->work_done_progress_supported.store(true);
  runtime_.block_on([&]() -> rt::Task<void> {
    // The first switch-on sends the create request and waits for it, so it needs the answering
    // helper. The later updates find the progress open and send no request, which is why they can
    // be awaited directly.
    auto first = bar_answering(true, "Scanning workspace…", 0u, 1, true);
    co_await std::move(first);
    auto tick = scan::refresh_loading_bar(handle_, std::nullopt, "Scanning workspace…", 2u);
    co_await std::move(tick);
    // Switching on a bar that is already on changes its text and is mirrored as a report, not as a
    // second begin.
    auto next = scan::set_loading_bar(handle_, true, "Indexing workspace…", 3u, nullptr);
    co_await std::move(next);
    auto off = scan::set_loading_bar(handle_, false, "", std::nullopt, nullptr);
    co_await std::move(off);
  });
  // The prefix stops inside the params object, so the strings added to it end with one more
  // closing brace than their own value needs.
  const std::string progress = R"($/progress {"token":"qelvok/scan","value":)";
  // The order matters: the loadingBar message goes out before its mirror, and begin follows the
  // create request, since a token may be used only after the client has accepted it.
  EXPECT_EQ(trace(),
            (std::vector<std::string>{
                R"(loadingBar {"enable":true,"percentage":0,"value":"Scanning workspace…"})",
                R"(window/workDoneProgress/create? {"token":"qelvok/scan"})",
                progress +
                    R"({"kind":"begin","title":"Qelvok","cancellable":false,"message":"Scanning workspace…","percentage":0}})",
                R"(loadingBar {"enable":true,"percentage":2,"value":"Scanning workspace…"})",
                progress + R"({"kind":"report","cancellable":false,"message":"Scanning workspace…","percentage":2}})",
                R"(loadingBar {"enable":true,"percentage":3,"value":"Indexing workspace…"})",
                progress + R"({"kind":"report","cancellable":false,"message":"Indexing workspace…","percentage":3}})",
                R"(loadingBar {"enable":false,"value":""})", progress + R"({"kind":"end"}})"}));
  EXPECT_FALSE(state_->loading_progress_open.load());
}

TEST_F(LoadingBar, RefusedCreateSendsNothingOnTheTokenUntilALaterBeginSucceeds) {
  state_->work_done_progress_supported.store(true);
  runtime_.block_on([&]() -> rt::Task<void> {
    // The refusal leaves the bar itself on and the progress closed, so a later switch-on may ask
    // again.
    auto refused = bar_answering(true, "Scanning workspace…", 0u, 1, false);
    co_await std::move(refused);
    EXPECT_FALSE(state_->loading_progress_open.load());
    // A sampler tick may not begin: the bar alone.
    auto tick = scan::refresh_loading_bar(handle_, std::nullopt, "Scanning workspace…", 1u);
    co_await std::move(tick);
    // This is the second create request of the test, hence the 2. The nullopt percentage must then
    // be missing from the begin value checked below.
    auto accepted = bar_answering(true, "Indexing base game…", std::nullopt, 2, true);
    co_await std::move(accepted);
    EXPECT_TRUE(state_->loading_progress_open.load());
  });
  const auto progress = capture_.sent("$/progress");
  // Stops the test here when the list has another size, because the next line reads its first
  // element.
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(json::serialize(progress[0].at("params").at("value")),
            R"({"kind":"begin","title":"Qelvok","cancellable":false,"message":"Indexing base game…"})");
  // The refused switch-on, the tick and the accepted switch-on each sent their bar message,
  // whatever became of the token.
  EXPECT_EQ(capture_.sent("loadingBar").size(), 3u);
}

// With a command's progress at hand the reports go to its token, and no scan progress is created
// although the client supports it.
TEST_F(LoadingBar, CommandTokenGetsTheReportsWhileTheBarIsOn) {
  state_->work_done_progress_supported.store(true);
  runtime_.block_on([&]() -> rt::Task<void> {
    auto begin = cp::begin(handle_, lsp::protocol::ProgressToken(7), "Qelvok: Reindex", true);
    auto command = co_await std::move(begin);
    auto on = scan::set_loading_bar(handle_, true, "Validating workspace…", 70u, &command);
    co_await std::move(on);
    // The refresh is given the bare token, whereas set_loading_bar takes a pointer to the
    // command's progress; both must lead to the same token.
    auto tick = scan::refresh_loading_bar(handle_, lsp::protocol::ProgressToken(7), "Validating workspace…", 80u);
    co_await std::move(tick);
    // Switching off with the command sends nothing on its token. The end comes from cp::end below,
    // which takes the progress over by move, so this call with its pointer has to come first.
    auto off = scan::set_loading_bar(handle_, false, "", std::nullopt, &command);
    co_await std::move(off);
    auto end = cp::end(std::move(command), std::nullopt);
    co_await std::move(end);
  });
  EXPECT_TRUE(capture_.sent("window/workDoneProgress/create").empty());
  std::vector<std::string> values;
  for (const auto& m : capture_.sent("$/progress")) {
    EXPECT_EQ(m.at("params").at("token"), 7);
    values.push_back(json::serialize(m.at("params").at("value")));
  }
  // Begin starts at 0 although the test passed no percentage, and the end appears once, after the
  // two reports.
  EXPECT_EQ(values, (std::vector<std::string>{
                        R"({"kind":"begin","title":"Qelvok: Reindex","cancellable":true,"percentage":0})",
                        R"({"kind":"report","message":"Validating workspace…","percentage":70})",
                        R"({"kind":"report","message":"Validating workspace…","percentage":80})", R"({"kind":"end"})"}));
}

// Shortens the request timeout to 100 ms, so that a test that leaves a request unanswered does not
// wait the default two seconds.
class LoadingBarSilentEditor : public LoadingBar {
 protected:
  LoadingBarSilentEditor() : LoadingBar(100ms) {}
};

TEST_F(LoadingBarSilentEditor, UnansweredCreateTimesOutAndTheBarStillGoesOff) {
  state_->work_done_progress_supported.store(true);
  runtime_.block_on([&]() -> rt::Task<void> {
    auto on = scan::set_loading_bar(handle_, true, "Scanning workspace…", 0u, nullptr);
    // Returns once the create request has timed out. Nothing was begun, so the switch-off that
    // follows must send no end on the token.
    co_await std::move(on);
    auto off = scan::set_loading_bar(handle_, false, "", std::nullopt, nullptr);
    co_await std::move(off);
  });
  EXPECT_EQ(trace(), (std::vector<std::string>{
                         R"(loadingBar {"enable":true,"percentage":0,"value":"Scanning workspace…"})",
                         R"(window/workDoneProgress/create? {"token":"qelvok/scan"})",
                         R"(loadingBar {"enable":false,"value":""})"}));
  EXPECT_FALSE(state_->loading.load());
}

TEST_F(LoadingBar, SamplerRefreshesTheBarWhileItIsOnAndFinishesWithItsLine) {
  ::setenv("QELVOK_SAMPLE_INTERVAL_MS", "5", 1);
  runtime_.block_on([&]() -> rt::Task<void> {
    auto on = scan::set_loading_bar(handle_, true, "Indexing workspace…", 3u, nullptr);
    co_await std::move(on);
    // The sampler works on the bar that was switched on above; ticks of a sampler whose bar is off
    // are dropped, as the second half of the test shows.
    std::optional<cp::PhaseSampler> slot = cp::spawn_phase_sampler(handle_, nullptr, false, cp::ScanPhase::Parse, 1000);
    // Half of the 1000 files: 37 x 0.5 is 18.5, rounded to 19, and with the starting 3 that makes
    // 22.
    slot->done()->store(500);
    for (int i = 0; i < 400 && !bar_with_percentage(22); ++i) co_await rt::sleep(5ms);
    // Finish takes the slot by reference, empties it and returns the closing line. A second call
    // on the empty slot returns nothing.
    auto finished = cp::PhaseSampler::finish(slot);
    EXPECT_FALSE(slot);
    const std::string line = finished.value_or("");
    // The elapsed time varies from run to run, so just the text around it is compared.
    EXPECT_TRUE(line.starts_with("Scan phase finished: Indexing workspace… (") && line.ends_with("s)")) << line;
    EXPECT_FALSE(cp::PhaseSampler::finish(slot));
    // A sampler of a bar that is off sends nothing.
    auto off = scan::set_loading_bar(handle_, false, "", std::nullopt, nullptr);
    co_await std::move(off);
    const auto before = capture_.sink->messages().size();
    auto idle = cp::spawn_phase_sampler(handle_, nullptr, false, cp::ScanPhase::Parse, 10);
    idle.done()->store(5);
    // Ten times the 5 ms interval, enough for several ticks that would show up as new messages if
    // the sampler sent them.
    co_await rt::sleep(50ms);
    EXPECT_EQ(capture_.sink->messages().size(), before);
  });
  ::unsetenv("QELVOK_SAMPLE_INTERVAL_MS");
  // Ticks show 3 until the count is read, then 22 (37 x 0.5 rounds half away from zero).
  const auto bars = capture_.sent("loadingBar");
  EXPECT_TRUE(bar_with_percentage(22));
  // The first message is the switch-on and the last is the switch-off, which has no percentage to
  // read, so both are skipped. Writing i + 1 < size avoids the unsigned wrap of size - 1 on an
  // empty list.
  for (std::size_t i = 1; i + 1 < bars.size(); ++i) {
    const auto p = bars[i].at("params").at("percentage").as_int64();
    EXPECT_TRUE(p == 3 || p == 22) << p;
  }
}

// Finished lines show seconds with one decimal, running lines whole seconds.
TEST(PhaseLines, FinishedAndStillRunningTexts) {
  using std::chrono::milliseconds;
  EXPECT_EQ(cp::phase_finished_text(cp::ScanPhase::Parse, milliseconds(12340)),
            "Scan phase finished: Indexing workspace… (12.3s)");
  // 40 ms is 0.04 s and shows as 0.0.
  EXPECT_EQ(cp::phase_finished_text(cp::ScanPhase::Parse, milliseconds(40)), "Scan phase finished: Indexing workspace… (0.0s)");
  // A negative duration is shown as zero, without a minus sign.
  EXPECT_EQ(cp::phase_finished_text(cp::ScanPhase::Publish, milliseconds(-5)),
            "Scan phase finished: Publishing diagnostics… (0.0s)");
  // With a count and a total of zero the files part is left out.
  EXPECT_EQ(cp::still_running_text(cp::ScanPhase::Discover, std::chrono::seconds(30), 0, 0),
            "Scan phase still running: Scanning workspace… (30s)");
  // 60200 ms is cut to 60 s, and a count above its total, 1200 of 1000, is printed as it is.
  EXPECT_EQ(cp::still_running_text(cp::ScanPhase::Validate, milliseconds(60200), 1200, 1000),
            "Scan phase still running: Validating workspace… (60s, 1200/1000 files)");
}

}  // namespace
