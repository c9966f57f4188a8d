// The server frame in-process: ordering values and the failure answer of the request
// boundary, the notification hand-off and worker, the lifecycle handlers, the protocol forms.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "jsonrpc/client.hpp"
#include "jsonrpc/router.hpp"
#include "lsp/core/command_progress.hpp"
#include "lsp/core/notification_worker.hpp"
#include "lsp/core/ordered_service.hpp"
#include "lsp/protocol/commands.hpp"
#include "lsp/protocol/lifecycle.hpp"
#include "lsp/protocol/progress.hpp"
#include "lsp/core/server.hpp"
#include "lsp/config/setup_report.hpp"
#include "lsp/core/state.hpp"
#include "profiling/profiling.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace json = boost::json;
namespace lsp = qelvok::lsp;
namespace rt = qelvok::rt;
namespace jsonrpc = qelvok::jsonrpc;
using namespace std::chrono_literals;

// The id is the same for each call, which is enough here because the tests tell requests apart by
// method or by variable, not by id.
jsonrpc::MessageInfo request_info(std::string method) {
  return {jsonrpc::MessageKind::Request, std::move(method), jsonrpc::RequestId(1)};
}
// A notification has no id at all (nullopt). That differs from a default RequestId(), the null id,
// which still belongs to a request.
jsonrpc::MessageInfo notification_info(std::string method) {
  return {jsonrpc::MessageKind::Notification, std::move(method), std::nullopt};
}

// The cast gives null both for absent data and for data of another type, so either one throws and
// fails the test instead of being dereferenced. The returned reference points into the data and is
// valid only while the caller keeps it alive.
lsp::OrderingSlot& slot_of(const std::unique_ptr<jsonrpc::MessageData>& data) {
  auto* ordering = dynamic_cast<lsp::transport::OrderingData*>(data.get());
  if (ordering == nullptr) throw std::logic_error("no ordering data attached");
  return ordering->slot;
}

// --- request boundary ------------------------------------------------------------------------

TEST(FrameOrderedService, AttachesOrderingValuesInReadingOrder) {
  lsp::NotificationOrdering ordering;
  lsp::transport::OrderedService service(ordering);

  // Before any notification, a request gets an open barrier.
  auto first = service.attach(request_info("textDocument/hover"));
  // The assertion has to come first, since the next line dereferences the ordering and its
  // barrier.
  ASSERT_TRUE(slot_of(first).ordering && slot_of(first).ordering->is_request());
  EXPECT_TRUE((*slot_of(first).ordering->request_barrier())->is_open());

  // Every notification but the three bypassing ones takes a reservation, handled or not.
  for (const char* method : {"exit", "$/cancelRequest", "window/workDoneProgress/cancel"}) {
    // slot_of throws when no ordering data is attached, so this also shows that a bypassing
    // notification still gets a slot, only with nothing in it.
    auto data = service.attach(notification_info(method));
    EXPECT_FALSE(slot_of(data).ordering.has_value()) << method;
  }
  // The data is kept in a variable because the reservation lives in its slot; as a temporary it
  // would be dropped at once and the handling would count as ended.
  auto change = service.attach(notification_info("textDocument/didChange"));
  ASSERT_TRUE(slot_of(change).ordering && !slot_of(change).ordering->is_request());
  auto* reservation = slot_of(change).ordering->reservation();
  ASSERT_NE(reservation, nullptr);
  auto unknown = service.attach(notification_info("qelvok/notServed"));
  ASSERT_NE(slot_of(unknown).ordering->reservation(), nullptr);

  // A request read after them waits for the last one; a null id is a request too.
  jsonrpc::MessageInfo null_id{jsonrpc::MessageKind::Request, "shutdown", jsonrpc::RequestId()};
  auto later = service.attach(null_id);
  ASSERT_TRUE(slot_of(later).ordering->is_request());
  // This reference reaches into the slot held by later, so later must stay alive until the last
  // check.
  const auto& barrier = *slot_of(later).ordering->request_barrier();
  // The barrier belongs to the newest reservation, the one of the unserved method, and not to
  // didChange before it.
  EXPECT_EQ(barrier, slot_of(unknown).ordering->reservation()->own());
  EXPECT_FALSE(barrier->is_open());

  // Handlings that end without claiming let the requests behind them through.
  unknown.reset();
  // Dropping the data destroys the reservation inside it, so the reservation pointer taken above
  // is dangling from here on.
  change.reset();
  // An unclaimed reservation hands its barrier on by a redirect, so the check is for a redirect
  // target and not for is_open().
  EXPECT_NE(barrier->redirect_target(), nullptr);
}

// The failure text must reach the log but not the client. The test sends the log to a temporary
// file, calls the failure hook directly, then reads the file back.
TEST(FrameOrderedService, FailedRequestIsInternalErrorAndLogged) {
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  // Logging is shared by the whole process, so whatever an earlier test installed is removed
  // before this one's sink goes in.
  qelvok::profiling::detail::uninstall_logging_for_tests();
  qelvok::profiling::init_logging_from(std::string_view("error"), std::nullopt, log);

  lsp::NotificationOrdering ordering;
  lsp::transport::OrderedService service(ordering);
  // The message info is built twice: once for the context itself and once for the service to
  // derive the ordering data from.
  jsonrpc::MessageContext ctx(request_info("textDocument/hover"),
                              service.attach(request_info("textDocument/hover")));
  const auto answer = service.on_request_failure(ctx, "task failed: boom");
  // Uninstalled before the first assertion, because a failing ASSERT returns early and would leave
  // the logger writing to this test's file.
  qelvok::profiling::detail::uninstall_logging_for_tests();

  ASSERT_TRUE(jsonrpc::is_error(answer));
  const auto& error = std::get<jsonrpc::ResponseError>(answer);
  // -32603 is the JSON-RPC code for an internal error.
  EXPECT_EQ(error.code, -32603);
  EXPECT_EQ(error.message, "Internal error");
  // The answer carries no detail; "task failed: boom" is looked for in the log below instead.
  EXPECT_FALSE(error.data.has_value());

  std::fflush(log);
  // The file position stands after the last log record, so without the rewind the loop below would
  // read nothing.
  std::rewind(log);
  std::string text;
  char buffer[4096];
  // Reads block by block until fread returns 0, so a log longer than the buffer is still read
  // whole. The length is passed to append because the buffer is not null-terminated.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, log)) > 0;) text.append(buffer, n);
  std::fclose(log);
  EXPECT_NE(text.find("request handler panicked"), std::string::npos) << text;
  EXPECT_NE(text.find("qelvok_lsp::transport"), std::string::npos) << text;
  EXPECT_NE(text.find("task failed: boom"), std::string::npos) << text;
  EXPECT_NE(text.find("textDocument/hover"), std::string::npos) << text;
}

// --- notification hand-off and worker --------------------------------------------------------

struct Recorder {
  // Guards events, since notification bodies may record from runtime threads while the test thread
  // reads.
  std::mutex mutex;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  // Returns a copy, so the caller can compare it after the lock is released.
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// The name is taken by value and so lives in the coroutine frame across the sleep; the recorder is
// held by reference and must outlive the task.
rt::Task<void> record_after(Recorder& recorder, std::string name, std::chrono::milliseconds delay) {
  co_await rt::sleep(delay);
  recorder.add(std::move(name));
}

rt::Task<void> fail_body(Recorder& recorder) {
  // Recorded before the throw, so the event list shows that the failing body did run and at which
  // place.
  recorder.add("fail");
  throw std::runtime_error("body failed");
  // Unreachable, but it makes this function a coroutine. Without it the exception would leave the
  // call itself, before the task could be handed off.
  co_return;
}

// Hands three notifications off as the handlers do, the middle one failing, then waits at the
// request gate as a request read after them would.
rt::Task<void> hand_off_three(lsp::ServerState& state, Recorder& recorder) {
  lsp::NotificationOrdering& ordering = state.notification_ordering;
  // Sized once and not grown afterwards, so the slot addresses passed to the hand-offs stay valid.
  std::vector<lsp::OrderingSlot> slots(3);
  // Reservations are taken in reading order and before any body is handed off, as if the three
  // messages had already been read.
  for (auto& slot : slots) slot.ordering = lsp::MessageOrdering::notification(
                               lsp::state::reserve_notification(ordering));
  lsp::OrderingSlot request;
  // Taken after the three reservations, so the barrier is that of the third; taken earlier, the
  // request would not wait for them.
  request.ordering = lsp::MessageOrdering::request(lsp::state::current_notification_barrier(ordering));

  // The first body is the slowest: order must still hold.
  co_await lsp::hand_off_notification(state, &slots[0], record_after(recorder, "one", 150ms));
  // The exception must not come out of this await, or the third hand-off and the request would not
  // be reached.
  co_await lsp::hand_off_notification(state, &slots[1], fail_body(recorder));
  co_await lsp::hand_off_notification(state, &slots[2], record_after(recorder, "three", 0ms));
  slots.clear();  // the handlings end
  co_await lsp::server::await_prior_notifications(&request, ordering);
  recorder.add("request");
}

TEST(FrameNotificationWorker, AppliesBodiesInOrderAndSurvivesAFailure) {
  rt::Runtime runtime;
  auto state = lsp::ServerState::create();
  lsp::start_notification_worker(*state);
  // The flag is already set when the start call returns, so a hand-off made right after it finds
  // the worker started.
  EXPECT_TRUE(state->notification_ordering.worker_started->load());
  Recorder recorder;
  runtime.block_on(hand_off_three(*state, recorder));
  // Run side by side, "fail" and "three" would be recorded about 150 ms before "one"; this order
  // needs each body to end before the next begins.
  EXPECT_EQ(recorder.get(), (std::vector<std::string>{"one", "fail", "three", "request"}));
  // Shut down while the state and the recorder still exist: they are declared after the runtime
  // and so would be destroyed before it.
  runtime.shutdown();
}

TEST(FrameNotificationWorker, RunsInPlaceWhenTheWorkerIsGone) {
  rt::Runtime runtime;
  auto state = lsp::ServerState::create();
  {
    // The receiver is taken and dropped: the queue is closed.
    std::lock_guard lock(state->notification_ordering.receiver_slot->lock);
    state->notification_ordering.receiver_slot->receiver.reset();
  }
  // Set by hand so that the hand-off believes in a worker and meets the closed queue. With the
  // flag unset this would be the same case as the next test.
  state->notification_ordering.worker_started->store(true);
  Recorder recorder;
  runtime.block_on(hand_off_three(*state, recorder));
  EXPECT_EQ(recorder.get(), (std::vector<std::string>{"one", "fail", "three", "request"}));
  runtime.shutdown();
}

TEST(FrameNotificationWorker, RunsInPlaceBeforeTheWorkerStarts) {
  rt::Runtime runtime;
  auto state = lsp::ServerState::create();
  Recorder recorder;
  // The lambda captures nothing and takes its references as parameters, because captures live in
  // the closure object and not in the coroutine frame.
  runtime.block_on([](lsp::ServerState& s, Recorder& r) -> rt::Task<void> {
    lsp::OrderingSlot slot;
    slot.ordering = lsp::MessageOrdering::notification(
        lsp::state::reserve_notification(s.notification_ordering));
    co_await lsp::hand_off_notification(s, &slot, record_after(r, "in place", 0ms));
    r.add("handler returned");
  }(*state, recorder));
  // The body comes first, so the hand-off returned only after it had finished, not after merely
  // queueing it.
  EXPECT_EQ(recorder.get(), (std::vector<std::string>{"in place", "handler returned"}));
  runtime.shutdown();
}

// --- state and lifecycle handlers ------------------------------------------------------------

TEST(FrameServerState, ActivityStampAndLifecycle) {
  const auto now = std::chrono::steady_clock::now();
  // An end before the start counts as 0 instead of wrapping round to a huge unsigned number.
  EXPECT_EQ(lsp::elapsed_whole_ms(now, now - 5ms), 0u);
  // Whole milliseconds are cut off, not rounded: 1999 microseconds give 1.
  EXPECT_EQ(lsp::elapsed_whole_ms(now, now + 1999us), 1u);

  auto state = lsp::ServerState::create();
  EXPECT_EQ(state->activity_stamp(), 0u);
  std::this_thread::sleep_for(5ms);
  state->stamp_activity();
  // The stamp counts milliseconds since the state was created, and the sleep lasts at least 5 ms.
  EXPECT_GE(state->activity_stamp(), 5u);

  EXPECT_FALSE(state->shutdown_requested());
  state->request_shutdown();
  // A subscriber that comes after the request still sees it.
  auto receiver = state->subscribe_lifecycle();
  EXPECT_TRUE(receiver.get());
}

TEST(FrameLifecycleHandlers, ShutdownWaitsForTheDocumentSyncLock) {
  rt::Runtime runtime;
  auto state = lsp::ServerState::create();
  auto handle = std::make_shared<lsp::ServerHandle>(
      lsp::ServerHandle{jsonrpc::Client(nullptr), state});
  runtime.block_on([](std::shared_ptr<lsp::ServerHandle> h) -> rt::Task<void> {
    // The test holds the lock itself, in the place of a document change still being applied.
    auto sync = co_await h->state->document_sync.lock();
    // Spawned and not awaited: awaiting it here would deadlock, as the handler waits for the lock
    // this coroutine holds.
    auto answer = rt::spawn(lsp::server::shutdown(h, nullptr));
    // Gives the spawned handler time to run up to the lock. The shutdown flag must be set by then,
    // though the answer is still pending.
    co_await rt::sleep(100ms);
    EXPECT_TRUE(h->state->shutdown_requested());
    EXPECT_FALSE(answer.is_finished());
    sync.unlock();
    auto result = co_await answer.join();
    EXPECT_TRUE(result.ok());
    // EXPECT does not stop the test, so the value is guarded by hand. ASSERT cannot be used here,
    // since its plain return is not allowed in a coroutine.
    if (result.ok()) {
      EXPECT_FALSE(jsonrpc::is_error(result.value()));
      if (!jsonrpc::is_error(result.value())) {
        EXPECT_TRUE(std::get<json::value>(result.value()).is_null());
      }
    }
  }(handle));
  runtime.shutdown();
}

TEST(FrameLifecycleHandlers, DidFocusFileStampsWhateverTheParams) {
  auto state = lsp::ServerState::create();
  lsp::ServerHandle handle{jsonrpc::Client(nullptr), state};
  std::this_thread::sleep_for(3ms);
  // An array is no valid parameter object for this method, yet the stamp must still be set.
  lsp::server::did_focus_file(handle, json::array{1, 2});
  const auto first = state->activity_stamp();
  EXPECT_GE(first, 3u);
  // Moves the clock on by at least 3 ms, so a second stamp is strictly greater than the first even
  // in whole milliseconds.
  std::this_thread::sleep_for(3ms);
  lsp::server::did_focus_file(handle, json::object{{"uri", "file:///x"}});
  EXPECT_GT(state->activity_stamp(), first);
}

// Client activity is stamped where the editor is working on a document (open, change, focus and
// the read requests a user triggers), not by saves, closes, workspace events or tooling requests.
TEST(FrameLifecycleHandlers, ClientActivityStampsOnlyEditorWork) {
  rt::Runtime runtime;
  auto state = lsp::ServerState::create();
  auto handle = std::make_shared<lsp::ServerHandle>(lsp::ServerHandle{jsonrpc::Client(nullptr), state});
  jsonrpc::Router router;
  // The methods are registered as the server does it, so the cases run through the real routes,
  // including any wrapper that does the stamping.
  lsp::register_methods(router, handle);

  struct Case {
    std::string method;
    bool stamps;
  };
  const std::vector<Case> cases = {
      {"textDocument/didOpen", true},         {"textDocument/didChange", true},
      {"didFocusFile", true},                 {"textDocument/hover", true},
      {"textDocument/definition", true},      {"textDocument/references", true},
      {"textDocument/documentSymbol", true},  {"workspace/symbol", true},
      {"textDocument/codeAction", true},      {"textDocument/codeLens", true},
      {"codeLens/resolve", true},             {"textDocument/prepareCallHierarchy", true},
      {"callHierarchy/incomingCalls", true},  {"callHierarchy/outgoingCalls", true},
      {"textDocument/didSave", false},        {"textDocument/didClose", false},
      {"workspace/didChangeWatchedFiles", false},
      {"workspace/didChangeConfiguration", false},
      {"textDocument/completion", false},     {"textDocument/formatting", false},
      {"textDocument/semanticTokens/full", false}, {"textDocument/inlayHint", false},
      {"textDocument/rename", false},         {"textDocument/documentHighlight", false},
  };
  std::this_thread::sleep_for(2ms);  // a stamp is then at least 2 ms after the state's start
  for (const auto& c : cases) {
    // Back to 0 before each case, so a non-zero stamp afterwards can only come from the handler
    // just run.
    state->activity_stamp_ms.store(0);
    runtime.block_on([](const jsonrpc::Router& r, std::string method) -> rt::Task<void> {
      // One context serves both kinds of route. It has no ordering data, so nothing here waits on
      // earlier notifications.
      jsonrpc::MessageContext ctx(jsonrpc::MessageInfo{jsonrpc::MessageKind::Notification, method, {}},
                                  nullptr);
      if (const auto* request = r.find_request(method)) {
        (void)co_await request->handler(json::value(nullptr), ctx);
      } else if (const auto* notification = r.find_notification(method)) {
        co_await notification->handler(json::value(nullptr), ctx);
      } else {
        // Without this, a misspelt or removed method would pass unnoticed in the cases that expect
        // no stamp.
        ADD_FAILURE() << "no route for " << method;
      }
    }(router, c.method));
    EXPECT_EQ(state->activity_stamp() != 0, c.stamps) << c.method;
  }
  runtime.shutdown();
}

// --- protocol forms, progress keys, version line ---------------------------------------------

TEST(FrameProtocol, InitializeResultOmitsAbsentMembers) {
  lsp::protocol::InitializeResult result;
  // Capabilities are written even when empty, as an empty object, while the absent server info
  // leaves no member behind.
  EXPECT_EQ(json::value_from(result), (json::object{{"capabilities", json::object{}}}));
  lsp::protocol::TextDocumentSyncOptions sync;
  sync.open_close = true;
  sync.change = lsp::protocol::TextDocumentSyncKind::Full;
  // A false that is set is still written; only an absent optional is left out.
  sync.save = lsp::protocol::SaveOptions{false};
  result.capabilities.text_document_sync = sync;
  result.server_info = lsp::protocol::ServerInfo{"qelvok", std::nullopt};
  // Compared as text, which also fixes the order of the members; comparing JSON objects would
  // ignore it.
  EXPECT_EQ(json::serialize(json::value_from(result)),
            R"({"capabilities":{"textDocumentSync":{"openClose":true,"change":1,)"
            R"("save":{"includeText":false}}},"serverInfo":{"name":"qelvok"}})");
}

TEST(FrameProtocol, ExecuteCommandParamsAndTokens) {
  auto params = json::value_to<lsp::protocol::ExecuteCommandParams>(json::parse(
      R"({"command":"getFileTypes","arguments":[1,"a"],"workDoneToken":"tok"})"));
  EXPECT_EQ(params.command, "getFileTypes");
  ASSERT_TRUE(params.arguments);
  EXPECT_EQ(params.arguments->size(), 2u);
  ASSERT_TRUE(params.work_done_token);
  EXPECT_EQ(std::get<std::string>(*params.work_done_token), "tok");
  // Parsing and writing back must give the same members, the token under its own key included.
  EXPECT_EQ(json::value_from(params), json::parse(
      R"({"command":"getFileTypes","arguments":[1,"a"],"workDoneToken":"tok"})"));

  auto bare = json::value_to<lsp::protocol::ExecuteCommandParams>(json::parse(R"({"command":"x"})"));
  EXPECT_FALSE(bare.arguments);
  EXPECT_FALSE(bare.work_done_token);
  EXPECT_EQ(json::value_from(bare), json::parse(R"({"command":"x"})"));

  // The command is the one required member: arguments and token were absent just above without an
  // error.
  EXPECT_ANY_THROW(json::value_to<lsp::protocol::ExecuteCommandParams>(json::parse(R"({})")));
  // 4294967296 is 2 to the power 32, beyond the 32-bit integer a token may hold, and must be
  // refused instead of being cut down to 0.
  EXPECT_ANY_THROW(lsp::protocol::progress_token_from_json(json::value(4294967296LL)));
  EXPECT_ANY_THROW(lsp::protocol::progress_token_from_json(json::value(1.5)));
  EXPECT_EQ(std::get<std::int32_t>(lsp::protocol::progress_token_from_json(json::value(-7))), -7);
}

TEST(FrameCommandProgress, KeysKeepIntegerAndTextTokensApart) {
  using lsp::command_progress::progress_key;
  // The prefix keeps the number 7 ("n:7") and the text "7" ("s:7") from sharing one entry, as they
  // are different tokens to the client.
  EXPECT_EQ(progress_key(std::int32_t{7}), "n:7");
  EXPECT_EQ(progress_key(std::int32_t{-3}), "n:-3");
  EXPECT_EQ(progress_key(std::string("7")), "s:7");
  EXPECT_EQ(progress_key(std::string("")), "s:");
}

TEST(FrameSetupReport, VersionLine) {
  const std::string line = lsp::setup_report::version_line();
  // The version is spelled out here, so this text has to change together with the server's
  // version.
  const std::string prefix = "qelvok-server 3.4.0 (source commit ";
  // The 41 characters after the prefix are 40 hexadecimal digits and the closing bracket.
  ASSERT_EQ(line.size(), prefix.size() + 41) << line;
  EXPECT_EQ(line.substr(0, prefix.size()), prefix);
  // The first character that is not a lower-case hexadecimal digit must stand right after the 40
  // digits, so a shorter or upper-case commit id fails.
  EXPECT_EQ(line.find_first_not_of("0123456789abcdef", prefix.size()), prefix.size() + 40) << line;
  EXPECT_EQ(line.back(), ')');
}

}  // namespace
