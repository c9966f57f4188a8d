/*
 * Sends notifications and requests to the editor over a shared connection and pairs each answer
 * with the request waiting for it. A request registers a one-shot sender under a fresh numeric id
 * in the connection's pending map, writes its frame, then suspends on the receiver. The answer
 * arrives through deliver, which takes the sender out and fires it; stop_reading drops the senders
 * still there, which wakes their requests empty-handed. The connection's mutex guards the pending
 * map and the reading flag, and is not held across a suspension.
 */
#include "jsonrpc/client.hpp"

#include "jsonrpc/codec.hpp"
#include "jsonrpc/connection.hpp"
#include "profiling/log.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qelvok::jsonrpc {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace detail {

// Returns false when nobody waits for the answer: the id is not a number (requests here get only
// numeric ids), or its entry is gone, as after a time-out. The entry is erased before sending, so
// a second answer with the same id finds nothing.
bool Connection::deliver(const RequestId& id, RequestResult result) {
  const auto* n = id.as_number();
  if (!n) return false;
  rt::OneShotSender<RequestResult> sender;
  {
    std::lock_guard lock(mutex);
    auto it = pending.find(*n);
    if (it == pending.end()) return false;
    sender = std::move(it->second);
    pending.erase(it);
  }
  // Sent after the lock is released, because the woken request takes the same mutex when its
  // Forget runs.
  sender.send(std::move(result));
  return true;
}

void Connection::stop_reading() {
  // Declared outside the locked block so that the senders are destroyed only after the mutex is
  // free.
  boost::unordered_flat_map<std::int64_t, rt::OneShotSender<RequestResult>> dropped;
  {
    std::lock_guard lock(mutex);
    // Cleared under the same lock that empties the map: a request registering later sees it and
    // fails at once instead of waiting for an answer nobody will read.
    reading = false;
    dropped.swap(pending);
  }
  // Dropping the senders wakes the waiting requests with nothing.
}

}  // namespace detail

namespace {

ResponseError connection_closed() { return make_error(error_code::INTERNAL_ERROR, "connection closed"); }

// The writer a notification goes out on; none (traced) while the initialize request is unanswered.
std::shared_ptr<FrameWriter> notification_writer(detail::Connection& conn, const std::string& method) {
  auto writer = conn.sending_writer(method);
  if (!writer) {
    QELVOK_TRACE(detail::kLogTarget, "dropping notification: the initialize request has not been answered",
                 {"method", method});
  }
  return writer;
}

void report_send_failure(const std::string& method, const std::optional<std::string>& failed) {
  if (failed) QELVOK_ERROR(detail::kLogTarget, "failed to send notification", {"method", method}, {"error", *failed});
}

}  // namespace

Client::Client(std::shared_ptr<detail::Connection> connection) : connection_(std::move(connection)) {}

asio::awaitable<void> Client::send_notification(std::string method, std::optional<boost::json::value> params) const {
  // Stays empty when there are no parameters.
  std::string text;
  if (params) text = encode_params(*params);
  auto send = send_notification_text(std::move(method), std::move(text));
  co_await std::move(send);
}

asio::awaitable<void> Client::send_notification_text(std::string method, std::string params_json) const {
  // The coroutine's own share keeps the connection alive while the write is suspended.
  auto conn = connection_;
  auto writer = notification_writer(*conn, method);
  if (!writer) co_return;
  auto failed = co_await writer->write_frame(encode_notification_text(method, params_json));
  report_send_failure(method, failed);
}

asio::awaitable<void> Client::send_notification_texts(std::string method, std::vector<std::string> params_jsons) const {
  if (params_jsons.empty()) co_return;
  auto conn = connection_;
  auto writer = notification_writer(*conn, method);
  if (!writer) co_return;
  std::string frames;
  // The frames are joined in the order given and handed over in a single write.
  for (const auto& params : params_jsons) frames += encode_frame(encode_notification_text(method, params));
  auto failed = co_await writer->write_encoded_frame(std::move(frames), nullptr);
  report_send_failure(method, failed);
}

namespace {

// What became of a request to the editor: its answer, or why none came.
struct Exchange {
  std::optional<RequestResult> answer;
  ResponseError failure;
};

// Sends the request and waits for its answer: for at most the connection's bound when `bounded`,
// else until it comes or the connection ends.
asio::awaitable<Exchange> exchange(std::shared_ptr<detail::Connection> conn, std::string method,
                                   std::optional<boost::json::value> params, bool bounded) {
  auto writer = conn->sending_writer();
  if (!writer) {
    QELVOK_TRACE(detail::kLogTarget, "not sending request: the initialize request has not been answered",
                 {"method", method});
    co_return Exchange{
        std::nullopt, conn->state.load() == ProtocolState::Exited ? connection_closed() : server_not_initialized()};
  }

  std::int64_t id = 0;
  rt::OneShotReceiver<RequestResult> answer;
  {
    // Checking `reading` and adding the entry form one step under the lock; between two steps
    // stop_reading could empty the map and leave this request waiting. The entry also precedes the
    // write, so even an immediate answer finds it.
    std::lock_guard lock(conn->mutex);
    if (!conn->reading) co_return Exchange{std::nullopt, connection_closed()};
    id = conn->next_request_id++;
    auto [sender, receiver] = rt::oneshot<RequestResult>();
    conn->pending.emplace(id, std::move(sender));
    answer = std::move(receiver);
  }
  // However this ends (answer, time-out, failure, abort), the request stops waiting.
  struct Forget {
    detail::Connection* conn;
    std::int64_t id;
    ~Forget() {
      std::lock_guard lock(conn->mutex);
      // Does nothing when deliver or stop_reading already took the entry; ids count up, so no
      // other request's entry is hit.
      conn->pending.erase(id);
    }
  } forget{conn.get(), id};

  // Only the request's text is kept while it is written, and nothing of it while the answer is
  // awaited: the parameters of a workspace edit may hold many megabytes.
  std::optional<std::string> failed;
  {
    const std::string text = encode_request(RequestId(id), method, params);
    params.reset();
    failed = co_await writer->write_frame(text);
  }
  if (failed) {
    QELVOK_ERROR(detail::kLogTarget, "failed to send request", {"method", method}, {"error", *failed});
    co_return Exchange{std::nullopt, make_error(error_code::INTERNAL_ERROR, "failed to send request: " + *failed)};
  }

  if (!bounded) {
    auto received = co_await answer.recv();
    if (received) co_return Exchange{std::move(*received), {}};
    QELVOK_WARN(detail::kLogTarget, "the connection ended before the editor answered", {"method", method}, {"id", id});
    co_return Exchange{std::nullopt, connection_closed()};
  }
  // Started only after the frame is written, so the bound covers the wait for the answer and not
  // the write.
  asio::steady_timer timer(co_await asio::this_coro::executor, conn->client_request_timeout);
  // Whichever finishes first cancels the other: index 0 is the receiver, with an answer or empty
  // after a dropped sender, and index 1 is the timer.
  auto outcome = co_await (answer.recv() || timer.async_wait(asio::use_awaitable));
  if (outcome.index() == 0) {
    auto& received = std::get<0>(outcome);
    if (received) co_return Exchange{std::move(*received), {}};
    co_return Exchange{std::nullopt, connection_closed()};
  }
  QELVOK_WARN(detail::kLogTarget, "request to the editor timed out", {"method", method}, {"id", id});
  co_return Exchange{std::nullopt, make_error(error_code::INTERNAL_ERROR, "request timed out")};
}

}  // namespace

asio::awaitable<RequestResult> Client::send_request(std::string method, std::optional<boost::json::value> params) const {
  auto done = co_await exchange(connection_, std::move(method), std::move(params), true);
  if (done.answer) co_return std::move(*done.answer);
  // A local failure goes back in the same form as an error answer, so callers handle one result
  // type.
  co_return std::move(done.failure);
}

asio::awaitable<std::optional<RequestResult>> Client::send_request_awaiting_answer(
    std::string method, std::optional<boost::json::value> params) const {
  auto done = co_await exchange(connection_, std::move(method), std::move(params), false);
  // Nothing here means that no answer came; the reason in `failure` is not passed on.
  co_return std::move(done.answer);
}

}  // namespace qelvok::jsonrpc
