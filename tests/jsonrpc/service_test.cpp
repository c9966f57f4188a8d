/*
 * Runs a Service end to end over the in-memory pipe and sink of Harness and compares the JSON it
 * writes with the expected messages. A test registers handlers on the router, then runs a script
 * coroutine that sends frames and takes the output in writing order. Where timing matters,
 * handlers are held at a Gate until the script has seen them start; RecordingLayer notes which
 * messages are read and which request handlers fail. When the script returns, Harness drops the
 * input and waits for serving to end, so checks placed after run() look at a finished service.
 */
#include "jsonrpc/service.hpp"

#include "profiling/profiling.hpp"
#include "service_harness.hpp"
#include "../testsupport/log_capture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

namespace qelvok::jsonrpc {
namespace {

using boost::asio::awaitable;
using test::Harness;
using test::notification;
using test::request;
namespace json = boost::json;

// Boost.JSON turns a list of pairs that start with a string into an object, which is how the
// nested error object is built. Objects compare equal whatever the order of their keys, so tests
// do not depend on the order the service writes them in.
json::value error_answer(json::value id, std::int64_t code, std::string_view message) {
  return json::object{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", {{"code", code}, {"message", message}}}};
}
json::value result_answer(json::value id, json::value result) {
  return json::object{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}};
}

// Takes one connection from before initialize to exit. The same method meets a different fate in
// each state: "echo" gets -32002 before initialize, is served afterwards, and gets -32600 once
// shutdown has been answered.
TEST(Service, ProtocolLifecycleAndRouting) {
  Harness h;
  std::vector<json::value> notes;
  h.router().add_request("initialize", test::returning({{"capabilities", json::object{}}}), Params::Optional);
  h.router().add_request("shutdown", test::returning(nullptr), Params::Optional);
  // Registered without Params::Optional, so a request that lacks params is answered with -32602
  // instead of being served, as the request "five" below shows.
  h.router().add_request("echo", [](json::value p, MessageContext&) -> awaitable<RequestResult> { co_return p; });
  h.router().add_notification("note", [&](json::value p, MessageContext&) -> awaitable<void> {
    notes.push_back(p);
    co_return;
  });
  // Existing routes and the framework's own methods are never replaced.
  EXPECT_FALSE(h.router().add_request("echo", test::returning(1)));
  EXPECT_FALSE(h.router().add_notification("note", nullptr));
  // These two names are refused although the test registered nothing under them: the service
  // handles them itself.
  EXPECT_FALSE(h.router().add_notification("exit", nullptr));
  EXPECT_FALSE(h.router().add_notification("$/cancelRequest", nullptr));

  h.run([&]() -> rt::Task<void> {
    {
      auto bytes = request(1, "echo", json::object{{"a", 1}});
      co_await h.send(std::move(bytes));
    }
    {
      auto got = co_await h.next();
      EXPECT_EQ(got, error_answer(1, -32002, "Server not initialized"));
    }
    {
      auto bytes = notification("note", json::array{1});
      co_await h.send(std::move(bytes));
    }  // dropped before initialize
    {
      auto got = co_await h.initialize();
      EXPECT_EQ(got, result_answer(0, {{"capabilities", json::object{}}}));
    }

    {
      auto bytes = request(3, "initialize", json::object{});
      co_await h.send(std::move(bytes));
    }
    {
      auto got = co_await h.next();
      EXPECT_EQ(got, error_answer(3, -32600, "Invalid request"));
    }
    {
      auto bytes = request(4, "textDocument/moniker", json::object{});
      co_await h.send(std::move(bytes));
    }
    {
      auto got = co_await h.next();
      EXPECT_EQ(got, error_answer(4, -32601, "Method not found"));
    }
    {
      auto bytes = notification("textDocument/willSave", json::object{});
      co_await h.send(std::move(bytes));
    }  // unknown: ignored
    {
      // No answer is awaited for these notifications. If one were answered, the extra message
      // would be the next one taken and the check on "five" would fail.
      auto bytes = notification("$/setTrace", json::object{});
      co_await h.send(std::move(bytes));
    }
    co_await h.send(notification("note"));  // no params: dropped
    co_await h.send(request("five", "echo"));
    {
      auto got = co_await h.next();
      EXPECT_EQ(got, error_answer("five", -32602, "Missing params field"));
    }
    {
      auto bytes = notification("note", json::array{2});
      co_await h.send(std::move(bytes));
    }
    {
      auto bytes = request(nullptr, "echo", json::array{6});
      co_await h.send(std::move(bytes));
    }  // a null id is a request
    {
      auto got = co_await h.next();
      EXPECT_EQ(got, result_answer(nullptr, json::array{6}));
    }

    co_await h.send(request(7, "shutdown"));
    {
      auto got = co_await h.next();
      EXPECT_EQ(got, result_answer(7, nullptr));
    }
    // The state must have changed by the time the answer to shutdown can be read, or a client that
    // reacts to that answer at once could still get a request served.
    EXPECT_EQ(h.service.state(), ProtocolState::ShutDown);
    {
      auto bytes = request(8, "echo", json::object{});
      co_await h.send(std::move(bytes));
    }
    {
      auto got = co_await h.next();
      EXPECT_EQ(got, error_answer(8, -32600, "Invalid request"));
    }
    // "exit" ends serving although the input stays open.
    co_await h.send(notification("exit"));
    // Joined while the script still holds the input, so a service that waited for the end of input
    // would hang here.
    co_await h.serving.join();
    EXPECT_EQ(h.service.state(), ProtocolState::Exited);
  });
  // The first note came before initialize and the second had no params, which leaves only the one
  // carrying [2].
  EXPECT_EQ(notes, (std::vector<json::value>{json::array{2}}));
  // One answer for each of the eight requests, refused ones included, and nothing for the
  // notifications.
  EXPECT_EQ(h.sink->count(), 8u);
}

// An error from the initialize handler leaves the state alone, so the client may send initialize
// again; after a success, a further one would be refused with -32600.
TEST(Service, FailedInitializeLeavesTheServerUninitialized) {
  Harness h;
  int calls = 0;
  h.router().add_request("initialize", [&](json::value, MessageContext&) -> awaitable<RequestResult> {
    if (++calls == 1) co_return make_error(-32603, "no rules");
    co_return json::object{};
  });
  h.run([&]() -> rt::Task<void> {
    {
      auto got = co_await h.initialize();
      EXPECT_EQ(got, error_answer(0, -32603, "no rules"));
    }
    {
      auto got = co_await h.initialize();
      EXPECT_EQ(got, result_answer(0, json::object{}));
    }
  });
  // The input ended without shutdown or exit, and that by itself does not change the state.
  EXPECT_EQ(h.service.state(), ProtocolState::Initialized);
}

// A request handler that reports it started and then waits for the test to let it go.
struct Gate {
  rt::Notify started_signal;
  // Goes up with each start and never down, so the number given to wait_started is a running total
  // over the whole test, not the number waiting now.
  std::atomic<int> started{0};
  std::atomic<int> active{0};
  // The highest value active has reached, kept so that a brief overshoot of a limit is still
  // visible after the run.
  std::atomic<int> max_active{0};
  // Starts without permits, so handlers block until the test adds some.
  rt::Semaphore open{0};

  // The returned handler keeps a pointer to this Gate, which must therefore outlive its calls.
  // Handlers made from one Gate share its counters and permits.
  RequestHandler handler(json::value result = 42) {
    return [this, result](json::value, MessageContext&) -> awaitable<RequestResult> {
      int now = ++active;
      int seen = max_active.load();
      // Raises the maximum without a lock. A failed exchange reloads seen: with now at 3 and seen
      // at 2, another handler may store 4 first, after which seen is 4 and the loop stops without
      // lowering it.
      while (now > seen && !max_active.compare_exchange_weak(seen, now)) {
      }
      // Raised after active and max_active and before the signal, so a test woken by wait_started
      // finds the other two counters already up to date.
      ++started;
      started_signal.notify_waiters();
      auto permit = co_await open.acquire();
      // Uses the permit up instead of giving it back on destruction, so that one added permit
      // releases exactly one handler.
      if (permit) permit->forget();
      --active;
      co_return result;
    };
  }

  rt::Task<void> wait_started(int n) {
    for (;;) {
      // The notification is taken before the count is read. In the other order, a start that fell
      // between the two steps could go unnoticed and the wait might never end.
      auto notified = started_signal.notified();
      if (started.load() >= n) co_return;
      co_await notified.wait();
    }
  }
};

TEST(Service, FramingErrorIsAnsweredOnceAndEndsServingAfterRunningRequests) {
  qelvok::testsupport::LogCapture log("qelvok_jsonrpc=trace");
  Harness h;
  Gate gate;
  h.router().add_request("initialize", test::returning(json::object{}), Params::Optional);
  h.router().add_request("block", gate.handler());
  h.run([&]() -> rt::Task<void> {
    co_await h.initialize();
    {
      auto bytes = request(1, "block", json::object{});
      co_await h.send(std::move(bytes));
    }
    co_await gate.wait_started(1);
    {
      // The bad frame and a valid request travel in one send, so request 2 is already there to be
      // read when the framing error ends the input.
      auto bytes = "Content-Length: 2\r\nbad\r\n\r\n{}" + request(2, "block", json::object{});
      co_await h.send(std::move(bytes));
    }
    {
      auto got = co_await h.next();
      // The id is null because no request could be read from the frame. This answer overtakes that
      // of request 1, which is still held at the gate.
      EXPECT_EQ(got, error_answer(nullptr, -32700, "Parse error"));
    }
    EXPECT_FALSE(h.serving.is_finished());  // request 1 still runs
    gate.open.add_permits(1);
    {
      auto got = co_await h.next();
      EXPECT_EQ(got, result_answer(1, 42));
    }
    co_await h.serving.join();  // ends although the input stays open
  });
  EXPECT_EQ(gate.started.load(), 1);  // the frame after the bad one was never handled
  // The answers to initialize and to request 1, and a single parse error.
  EXPECT_EQ(h.sink->count(), 3u);
  // The logged wording is compared literally, prefixes included, so a change to any of these texts
  // has to be made here too.
  EXPECT_NE(log.text().find("failed to decode message: failed to encode response: LSP frame header is malformed"),
            std::string::npos)
      << log.text();
}

TEST(Service, DecodingErrorsAnswerParseErrorOrInvalidRequest) {
  struct Case {
    std::string bytes;
    std::int64_t code;
    const char* message;
  };
  // Frames that cannot be decoded give -32700; valid JSON that is not a JSON-RPC message gives
  // -32600. The lower-case header name passes the lenient frame reader and is still refused here,
  // so the service decodes more strictly than the reader. The body {} is well-formed JSON, which
  // leaves the header as the cause in those cases.
  const std::vector<Case> cases = {
      {"Content-Length: 1\r\n\r\n{", -32700, "Parse error"},
      {"content-length: 2\r\n\r\n{}", -32700, "Parse error"},
      {"Content-Length: 2\r\nContent-Type: text/plain\r\n\r\n{}", -32700, "Parse error"},
      {"Content-Length: 67108865\r\n\r\n", -32700, "Parse error"},
      {test::framed(json::object{{"jsonrpc", "2.0"}}), -32600, "Invalid request"},
      {test::framed(json::array{1, 2}), -32600, "Invalid request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Each case needs a service of its own, because the error ends serving.
    Harness h;
    h.run([&]() -> rt::Task<void> {
      {
        // A request follows each bad frame. The final count of one message shows that it is never
        // answered.
        auto bytes = c.bytes + request(1, "initialize", json::object{});
        co_await h.send(std::move(bytes));
      }
      {
        auto got = co_await h.next();
        EXPECT_EQ(got, error_answer(nullptr, c.code, c.message));
      }
      co_await h.serving.join();
    });
    EXPECT_EQ(h.sink->count(), 1u);
  }
}

TEST(Service, ContentLengthZeroIsNoMessageAndCleanEndIsSilent) {
  Harness h;
  h.router().add_request("initialize", test::returning(1), Params::Optional);
  h.run([&]() -> rt::Task<void> {
    co_await h.send("Content-Length: 0\r\n\r\n");
    {
      auto got = co_await h.initialize();
      EXPECT_EQ(got, result_answer(0, 1));
    }
  });
  // Neither the empty frame nor the end of the input adds a message to the answer of initialize.
  EXPECT_EQ(h.sink->count(), 1u);
}

// Records what the service layer sees and attaches a sequence number to each message.
class RecordingLayer : public ServiceLayer {
 public:
  struct Seq : MessageData {
    Seq(int n, std::atomic<int>* gone) : n(n), gone(gone) {}
    // Counts destroyed values, so that comparing gone with attached shows whether any is still
    // alive. The counter belongs to the layer, which must outlive the values it hands out.
    ~Seq() override { ++*gone; }
    int n;
    std::atomic<int>* gone;
  };

  // Numbers start at 1 and follow the order of the calls. The text noted is kind, method and,
  // where there is one, the id, as in "request r 5".
  std::unique_ptr<MessageData> attach(const MessageInfo& info) override {
    std::lock_guard lock(mutex);
    seen.push_back((info.kind == MessageKind::Request ? "request " : "notification ") + info.method +
                   (info.id ? " " + info.id->to_string() : ""));
    return std::make_unique<Seq>(++attached, &gone);
  }

  // What is returned here becomes the answer to the failed request, so the client sees a plain
  // internal error while the details stay in failures.
  RequestResult on_request_failure(const MessageContext& ctx, std::string_view failure) override {
    std::lock_guard lock(mutex);
    failures.push_back(ctx.info().method + ": " + std::string(failure));
    return internal_error();
  }

  // Guards seen and failures. The two counters are atomic because they change or are read outside
  // it, as when a test looks at attached while the service is running.
  std::mutex mutex;
  std::vector<std::string> seen;
  std::vector<std::string> failures;
  std::atomic<int> attached{0};
  std::atomic<int> gone{0};
};

TEST(Service, LayerSeesEveryMessageInReadingOrderAndHandlersGetItsValue) {
  Harness h;
  auto layer = std::make_shared<RecordingLayer>();
  // Must be set before run(), which passes the layer on when it starts serving.
  h.layer = layer;
  std::vector<int> order;  // sequence numbers seen by the notification handlers, in running order
  std::vector<int> request_seq;
  h.router().add_request("initialize", test::returning(nullptr), Params::Optional);
  h.router().add_notification("n", [&](json::value, MessageContext& ctx) -> awaitable<void> {
    order.push_back(ctx.data_as<RecordingLayer::Seq>()->n);
    co_await rt::yield_now();  // handlers interleave but start in reading order
    co_return;
  });
  h.router().add_request("r", [&](json::value, MessageContext& ctx) -> awaitable<RequestResult> {
    co_return ctx.data_as<RecordingLayer::Seq>()->n;
  });
  h.run([&]() -> rt::Task<void> {
    {
      auto bytes = notification("early", json::object{});
      co_await h.send(std::move(bytes));
    }
    co_await h.initialize();
    {
      // "early" took number 1, although it was dropped, and initialize took 2. These six messages
      // therefore take 3 to 8, which makes request r number 6 and the last "n" number 7.
      auto bytes = notification("n", json::object{}) + notification("n", json::object{}) +
                    notification("exit_not", json::object{}) + request(5, "r", json::object{}) +
                    notification("n", json::object{}) + request(6, "unknown");
      co_await h.send(std::move(bytes));
    }
    // Requests run in parallel: their answers may come in either order.
    std::vector<json::value> answers;
    answers.push_back(co_await h.next());
    answers.push_back(co_await h.next());
    // Puts the answer to request 5 first, so the checks below hold for either order.
    if (answers[0].at("id") == 6) std::swap(answers[0], answers[1]);
    // The result 6 is the sequence number the handler found in its context, not an id.
    EXPECT_EQ(answers[0], result_answer(5, 6));
    EXPECT_EQ(answers[1], error_answer(6, -32601, "Method not found"));
  });
  EXPECT_EQ(layer->seen, (std::vector<std::string>{"notification early", "request initialize 0", "notification n",
                                                   "notification n", "notification exit_not", "request r 5",
                                                   "notification n", "request unknown 6"}));
  EXPECT_EQ(order, (std::vector<int>{3, 4, 7}));
  // Every value was dropped when its handling ended.
  EXPECT_EQ(layer->gone.load(), layer->attached.load());
}

TEST(Service, ThrowingHandlersAreContained) {
  Harness h;
  auto layer = std::make_shared<RecordingLayer>();
  h.layer = layer;
  h.router().add_request("initialize", test::returning(nullptr), Params::Optional);
  h.router().add_request("boom", [](json::value, MessageContext&) -> awaitable<RequestResult> {
    throw std::runtime_error("kaboom");
    // Never reached, but the co_return makes the lambda a coroutine. Without it the exception
    // would leave the plain call instead of the awaited handler.
    co_return nullptr;
  });
  h.router().add_notification("bang", [](json::value, MessageContext&) -> awaitable<void> {
    throw std::runtime_error("bang");
    co_return;
  });
  h.router().add_request("ok", test::returning("fine"));
  h.run([&]() -> rt::Task<void> {
    co_await h.initialize();
    {
      auto bytes = request(1, "boom", json::object{});
      co_await h.send(std::move(bytes));
    }
    {
      auto got = co_await h.next();
      EXPECT_EQ(got, error_answer(1, -32603, "Internal error"));
    }
    {
      // The request sent behind the throwing notification shows that serving goes on, and that the
      // failure itself is not answered.
      auto bytes = notification("bang", json::object{}) + request(2, "ok", json::object{});
      co_await h.send(std::move(bytes));
    }
    {
      auto got = co_await h.next();
      EXPECT_EQ(got, result_answer(2, "fine"));
    }
  });
  // Only the request is reported to the layer; the exception from the notification does not pass
  // through on_request_failure.
  ASSERT_EQ(layer->failures.size(), 1u);
  EXPECT_NE(layer->failures[0].find("boom: "), std::string::npos);
  EXPECT_NE(layer->failures[0].find("kaboom"), std::string::npos);
}

TEST(Service, CancelRequestAbortsAndAnswersRequestCancelled) {
  Harness h;
  Gate gate;
  h.router().add_request("initialize", test::returning(nullptr), Params::Optional);
  h.router().add_request("wait", gate.handler());
  h.router().add_request("ok", test::returning(true));
  h.run([&]() -> rt::Task<void> {
    co_await h.initialize();
    {
      auto bytes = request(7, "wait", json::object{});
      co_await h.send(std::move(bytes));
    }
    {
      auto bytes = request("s", "wait", json::object{});
      co_await h.send(std::move(bytes));
    }
    // Both handlers must be running before the cancels are sent, so that what is tested is the
    // stopping of a handler at work. The gate is never opened in this test, which leaves
    // cancellation as the only way to an answer.
    co_await gate.wait_started(2);
    {
      auto bytes = notification("$/cancelRequest", json::object{{"id", 7}});
      co_await h.send(std::move(bytes));
    }
    {
      auto got = co_await h.next();
      EXPECT_EQ(got, error_answer(7, -32800, "Request cancelled"));
    }
    {
      auto bytes = notification("$/cancelRequest", json::object{{"id", "s"}});
      co_await h.send(std::move(bytes));
    }
    {
      auto got = co_await h.next();
      EXPECT_EQ(got, error_answer("s", -32800, "Request cancelled"));
    }
    // A number id that is not an integer is served, and cancelled by its value.
    {
      co_await h.send(frame(R"({"jsonrpc":"2.0","id":1e2,"method":"wait","params":{}})"));
    }
    co_await gate.wait_started(3);
    {
      auto bytes = notification("$/cancelRequest", json::object{{"id", 100.0}});
      co_await h.send(std::move(bytes));
    }
    {
      auto got = co_await h.next();
      // Boost.JSON does not treat the double 100.0 and the integer 100 as equal, so this also
      // checks that the id comes back as the kind of number it was read as.
      EXPECT_EQ(got, error_answer(100.0, -32800, "Request cancelled"));
    }
    {
      auto bytes = request(1.5, "ok", json::object{});
      co_await h.send(std::move(bytes));
    }
    {
      auto got = co_await h.next();
      EXPECT_EQ(got, result_answer(1.5, true));
    }
    // Unknown ids and malformed cancels change nothing.
    {
      // Neither cancel may produce output: the next message taken has to be the answer to request
      // 8.
      auto bytes = notification("$/cancelRequest", json::object{{"id", 99}}) +
                    notification("$/cancelRequest", json::array{}) + request(8, "ok", json::object{});
      co_await h.send(std::move(bytes));
    }
    {
      auto got = co_await h.next();
      EXPECT_EQ(got, result_answer(8, true));
    }
  });
}

// Number ids are told apart by their exact value, as the message spells them: two numbers that
// one double cannot tell apart are two requests, and one number spelt two ways is one.
TEST(Service, CancelRequestNamesARequestByItsExactNumber) {
  Harness h;
  Gate gate;
  h.router().add_request("initialize", test::returning(nullptr), Params::Optional);
  h.router().add_request("wait", gate.handler());
  // The frame is put together as text because a json::value would lose the spelling of the number,
  // which is what this test is about.
  const auto wait = [](std::string_view id) {
    return frame(R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":"wait","params":{}})");
  };
  const auto cancel = [](std::string_view id) {
    return frame(R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":)" + std::string(id) + "}}");
  };
  h.run([&]() -> rt::Task<void> {
    co_await h.initialize();
    // These are 2^63 and 2^63 + 1. Both round to the same double, so matching ids as doubles would
    // confuse the two requests.
    co_await h.send(wait("9223372036854775808") + wait("9223372036854775809"));
    co_await gate.wait_started(2);
    co_await h.send(cancel("9223372036854775809"));
    EXPECT_EQ(co_await h.next(), error_answer(json::value(std::uint64_t{9223372036854775809ULL}), -32800,
                                              "Request cancelled"));
    // One permit is enough: the second request has been cancelled, so the one still waiting must
    // be the first, and its normal result shows that the cancel did not touch it.
    gate.open.add_permits(1);
    EXPECT_EQ(co_await h.next(), result_answer(json::value(std::uint64_t{9223372036854775808ULL}), 42));

    // The same number in another spelling (an integer id among them) names the same request.
    co_await h.send(wait("100") + wait("1.5"));
    co_await gate.wait_started(4);
    co_await h.send(cancel("1e2"));
    // The answer carries the id as the request gave it, the integer 100, and not the 1e2 of the
    // cancel.
    EXPECT_EQ(co_await h.next(), error_answer(100, -32800, "Request cancelled"));
    co_await h.send(cancel("15.0e-1"));
    EXPECT_EQ(co_await h.next(), error_answer(1.5, -32800, "Request cancelled"));
  });
}

TEST(Service, ConcurrencyLimitStopsReading) {
  Harness h;
  auto layer = std::make_shared<RecordingLayer>();
  h.layer = layer;
  Gate gate;
  h.router().add_request("initialize", test::returning(nullptr), Params::Optional);
  h.router().add_request("wait", gate.handler());
  // Six more than the 64 handlings allowed at once, so some requests have to wait for others to
  // finish.
  constexpr int kRequests = 70;
  h.run([&]() -> rt::Task<void> {
    co_await h.initialize();
    std::string all;
    for (int i = 1; i <= kRequests; ++i) all += request(i, "wait", json::object{});
    // Sent in one piece, so the whole input is available from the start and only the service
    // decides how far it reads.
    co_await h.send(all);
    co_await gate.wait_started(64);
    // 64 handlings in progress: at most one more message has been read (it waits for room).
    EXPECT_LE(layer->attached.load(), 1 + 64 + 1);
    // The count is exact because the gate is still shut: no handler can have finished, and each
    // raises active before it counts as started.
    EXPECT_EQ(gate.active.load(), 64);
    // Each finished handling lets one more in.
    for (int i = 0; i < kRequests; ++i) {
      gate.open.add_permits(1);
      co_await h.next();
    }
  });
  EXPECT_EQ(gate.started.load(), kRequests);
  // Exactly 64 over the whole run: the limit was reached and was not exceeded while finished
  // requests made room for new ones.
  EXPECT_EQ(gate.max_active.load(), 64);
}

TEST(Service, MessagesToTheEditorAreDroppedBeforeInitializeIsAnswered) {
  Harness h;
  std::optional<RequestResult> inside;
  h.router().add_request("initialize", [&](json::value, MessageContext&) -> awaitable<RequestResult> {
    // While initialize is handled, log and show messages reach the editor; nothing else does.
    json::value message = {{"type", 3}};
    co_await h.client().send_notification("window/logMessage", std::move(message));
    co_await h.client().send_notification("custom/early");
    // Refused at once with -32002. The script never answers this request, so the test relies on
    // the call returning without waiting for the editor.
    inside = co_await h.client().send_request("client/registerCapability", json::object{});
    co_return json::object{};
  });
  h.run([&]() -> rt::Task<void> {
    co_await h.client().send_notification("early");  // not serving yet
    co_await h.client().send_notification("window/logMessage");  // not initializing yet
    {
      auto bytes = request(1, "initialize", json::object{});
      co_await h.send(std::move(bytes));
    }
    {
      auto got = co_await h.next();
      // The params show that this is the message sent from inside the handler; the earlier log
      // message had none and was dropped.
      EXPECT_EQ(got, (json::value{{"jsonrpc", "2.0"}, {"method", "window/logMessage"}, {"params", {{"type", 3}}}}));
    }
    {
      auto got = co_await h.next();
      EXPECT_EQ(got, result_answer(1, json::object{}));
    }
    {
      auto params = json::array{1};
      co_await h.client().send_notification("late", std::move(params));
    }
    {
      auto got = co_await h.next();
      EXPECT_EQ(got, (json::value{{"jsonrpc", "2.0"}, {"method", "late"}, {"params", {1}}}));
    }
  });
  ASSERT_TRUE(inside);
  ASSERT_TRUE(is_error(*inside));
  EXPECT_EQ(std::get<ResponseError>(*inside).code, -32002);
  // The log message, the answer to initialize and "late"; the dropped ones leave no trace in the
  // output.
  EXPECT_EQ(h.sink->count(), 3u);
}

TEST(Service, RequestsToTheEditorGetAnswersErrorsOrTimeOut) {
  ServeOptions options;
  // Short enough to let a request run into its bound without slowing the test down.
  options.client_request_timeout = std::chrono::milliseconds(20);
  Harness h(options);
  h.router().add_request("initialize", test::returning(nullptr), Params::Optional);
  h.run([&]() -> rt::Task<void> {
    co_await h.initialize();
    // Never answered: the caller gets an error after the bound.
    auto unanswered = rt::spawn(h.client().send_request("workspace/semanticTokens/refresh"));
    {
      auto got = co_await h.next();
      // The first request to the editor gets id 0, and params is left out altogether when the
      // caller gives none.
      EXPECT_EQ(got, (json::value{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "workspace/semanticTokens/refresh"}}));
    }
    auto timed_out = co_await unanswered.join();
    EXPECT_TRUE(timed_out.ok() && is_error(timed_out.value()) &&
                std::get<ResponseError>(timed_out.value()).message == "request timed out");
    // A late answer is ignored.
    co_await h.send(test::framed(result_answer(0, nullptr)));

    options.client_request_timeout = std::chrono::hours(1);
  });

  // Answers and error answers, with a bound that is never reached.
  Harness g;
  g.router().add_request("initialize", test::returning(nullptr), Params::Optional);
  g.run([&]() -> rt::Task<void> {
    co_await g.initialize();
    // Spawned and not awaited in place, because this same script has to play the editor: awaiting
    // here would keep it from ever sending the answer.
    auto answered = rt::spawn(g.client().send_request("client/registerCapability", json::object{{"a", 1}}));
    json::value sent = co_await g.next();
    EXPECT_EQ(sent.at("method"), "client/registerCapability");
    {
      // The id is taken from the request just read, since the service matches an answer to its
      // caller by that id.
      auto bytes = test::framed(result_answer(sent.at("id"), {{"ok", true}}));
      co_await g.send(std::move(bytes));
    }
    auto ok = co_await answered.join();
    EXPECT_TRUE(ok.ok() && std::get<json::value>(ok.value()) == (json::value{{"ok", true}}));

    auto refused = rt::spawn(g.client().send_request("workspace/codeLens/refresh"));
    sent = co_await g.next();
    co_await g.send(test::framed(error_answer(sent.at("id"), -32601, "nope")));
    auto err = co_await refused.join();
    EXPECT_TRUE(err.ok() && std::get<ResponseError>(err.value()) == make_error(-32601, "nope"));

    // The input ends while a request waits: it fails at once.
    auto pending = rt::spawn(g.client().send_request("workspace/codeLens/refresh"));
    // Taking the request from the sink first makes sure it was sent and is waiting when the input
    // is dropped.
    co_await g.next();
    { auto gone = std::move(g.input); }
    auto closed = co_await pending.join();
    EXPECT_TRUE(closed.ok() && std::get<ResponseError>(closed.value()).message == "connection closed");
  });
}

// A request that waits for its answer however long it takes: it outlives the bound of a request
// sent after it, then gets its late answer; it ends with nothing when the connection ends.
TEST(Service, ARequestAwaitingItsAnswerHasNoBound) {
  ServeOptions options;
  options.client_request_timeout = std::chrono::milliseconds(20);
  Harness h(options);
  h.router().add_request("initialize", test::returning(nullptr), Params::Optional);
  h.run([&]() -> rt::Task<void> {
    co_await h.initialize();
    auto awaiting = rt::spawn(h.client().send_request_awaiting_answer("workspace/applyEdit", json::object{{"e", 1}}));
    const json::value edit = co_await h.next();
    EXPECT_EQ(edit.at("method"), "workspace/applyEdit");
    // Serves as a clock: it is sent after the edit with the 20 ms bound, so once it has timed out,
    // the edit has waited at least as long.
    auto bounded = rt::spawn(h.client().send_request("workspace/codeLens/refresh"));
    co_await h.next();
    auto timed_out = co_await bounded.join();
    EXPECT_TRUE(timed_out.ok() && is_error(timed_out.value()) &&
                std::get<ResponseError>(timed_out.value()).message == "request timed out");
    EXPECT_FALSE(awaiting.is_finished());
    {
      auto bytes = test::framed(result_answer(edit.at("id"), {{"applied", true}}));
      co_await h.send(std::move(bytes));
    }
    auto late = co_await awaiting.join();
    // Three layers are unwrapped: the outcome of the task, the optional that is empty when the
    // connection ended, and the result or error sent by the editor.
    EXPECT_TRUE(late.ok() && late.value() && std::get<json::value>(*late.value()) == (json::value{{"applied", true}}));

    auto unanswered = rt::spawn(h.client().send_request_awaiting_answer("workspace/applyEdit"));
    co_await h.next();
    { auto gone = std::move(h.input); }
    auto closed = co_await unanswered.join();
    // The task succeeds with an empty optional, where a plain send_request would have returned the
    // error "connection closed".
    EXPECT_TRUE(closed.ok() && !closed.value());
  });
}

// MemorySink suspends halfway through each write, so frames from tasks that were not kept apart
// would mix and leave text that does not parse as a frame.
TEST(Service, FramesFromManyTasksAreWrittenWhole) {
  Harness h;
  h.router().add_request("initialize", test::returning(nullptr), Params::Optional);
  h.run([&]() -> rt::Task<void> {
    co_await h.initialize();
    std::vector<rt::JoinHandle<void>> senders;
    for (int i = 0; i < 50; ++i)
      senders.push_back(rt::spawn(h.client().send_notification("n", json::object{{"i", i}, {"pad", std::string(1000, 'x')}})));
    // Joined inside the script, while the service is still running and its input is open, so that
    // no notification is cut off by the end of serving.
    for (auto& s : senders) co_await s.join();
  });
  EXPECT_FALSE(h.sink->corrupted());
  // Fifty notifications and the answer to initialize.
  EXPECT_EQ(h.sink->count(), 51u);
}

}  // namespace
}  // namespace qelvok::jsonrpc
