/*
 * Serves one client connection: a loop on a strand decodes messages, hands responses to whoever
 * waits for them and starts a task for each routed notification and each request. Requests are
 * judged against the protocol state in reading order, then run on strands of their own over the
 * worker executor, where they write their answers. A semaphore bounds the tasks in progress;
 * taking a permit can pause reading, and taking all of them at the end waits for the tasks to
 * finish. The connection's state and the table of running requests are shared between the loop and
 * the request tasks.
 */
#include "jsonrpc/service.hpp"

#include "jsonrpc/codec.hpp"
#include "jsonrpc/connection.hpp"
#include "profiling/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>

namespace qelvok::jsonrpc {

namespace asio = boost::asio;
namespace json = boost::json;
using asio::awaitable;
using detail::kLogTarget;

namespace {

// A request while it runs, for "$/cancelRequest".
struct RunningRequest {
  explicit RunningRequest(asio::any_io_executor s) : strand(std::move(s)) {}
  asio::any_io_executor strand;      // where the request's handling runs
  asio::cancellation_signal signal;  // touched on `strand` only
  // Atomic because the reading side sets it while the request's own strand reads it.
  std::atomic<bool> cancelled{false};
};

// Rethrowing is the way to look inside an exception_ptr. Only a system_error carrying
// operation_aborted counts as an abort.
bool is_abort(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& error) {
    return error.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

std::string describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

// What the reading side decided for a request: run a route, or give a framework answer.
struct Verdict {
  // Points into the router's table. It is null whenever `answer` is set, and set whenever `answer`
  // is empty.
  const Router::RequestRoute* route = nullptr;
  std::optional<ResponseError> answer;
};

// The parameters are taken by value so that they live in the coroutine's frame; the handler may
// hold its context reference across suspensions.
awaitable<RequestResult> run_verdict(Verdict verdict, json::value params, std::shared_ptr<MessageContext> ctx) {
  if (verdict.answer) co_return *verdict.answer;
  co_return co_await verdict.route->handler(std::move(params), *ctx);
}

// One serving run: the reading loop on its strand and the handlings it started.
class Serving : public std::enable_shared_from_this<Serving> {
 public:
  Serving(const Router& router, std::shared_ptr<detail::Connection> conn, std::shared_ptr<ServiceLayer> layer,
          std::shared_ptr<FrameWriter> writer, std::size_t concurrency, asio::any_io_executor strand,
          asio::any_io_executor workers)
      : router_(router),
        conn_(std::move(conn)),
        layer_(std::move(layer)),
        writer_(std::move(writer)),
        concurrency_(concurrency),
        permits_(concurrency),
        strand_(std::move(strand)),
        workers_(std::move(workers)) {}

  const asio::any_io_executor& strand() const { return strand_; }

  awaitable<void> run(FrameReader& input) {
    try {
      co_await read_loop(input);
    } catch (const std::exception& e) {
      QELVOK_ERROR(kLogTarget, "serving loop failed", {"error", e.what()});
    } catch (...) {
      QELVOK_ERROR(kLogTarget, "serving loop failed");
    }
    // No answer can come any more; then let every handling in progress finish.
    conn_->stop_reading();
    // Each handling holds one permit until it is done, so getting all of them means that none is
    // left. `all` keeps them until this function returns.
    auto all = co_await permits_.acquire(concurrency_);
    {
      // The writer is let go only now, since the handlings awaited above may still have been
      // writing. The lock guards the connection's fields.
      std::lock_guard lock(conn_->mutex);
      conn_->writer.reset();
    }
  }

 private:
  awaitable<void> read_loop(FrameReader& input) {
    MessageDecoder decoder(input);
    // "exit" only sets the state; the loop notices it here, before it reads another message.
    while (conn_->state.load() != ProtocolState::Exited) {
      DecodeResult decoded = co_await decoder.next();
      if (decoded.at_end()) break;
      if (decoded.error) {
        QELVOK_ERROR(kLogTarget, "failed to decode message: " + decoded.error->text);
        // A decoding error ends the serving run: one error answer is written, and no further
        // message is read.
        co_await write(encode_response(RequestId(), decoded.error->answer));
        break;
      }
      if (auto* response = std::get_if<Response>(&*decoded.message)) {
        if (!conn_->deliver(response->id, std::move(response->result))) {
          QELVOK_WARN(kLogTarget, "received a response to no waiting request", {"id", response->id.to_string()});
        }
        // Responses take no permit and never reach the service layer; they belong to requests sent
        // to the client.
        continue;
      }
      co_await dispatch(std::get<Request>(std::move(*decoded.message)));
    }
  }

  awaitable<void> dispatch(Request request) {
    MessageInfo info{request.id ? MessageKind::Request : MessageKind::Notification, std::move(request.method),
                     std::move(request.id)};
    std::unique_ptr<MessageData> data;
    try {
      // A throwing layer does not cost the client its message: `data` stays null and the handling
      // goes on. `info` is moved into the context only after this call.
      data = layer_->attach(info);
    } catch (const std::exception& e) {
      QELVOK_ERROR(kLogTarget, "service layer failed to attach a value", {"method", info.method},
                   {"error", e.what()});
    } catch (...) {
      QELVOK_ERROR(kLogTarget, "service layer failed to attach a value", {"method", info.method});
    }
    auto ctx = std::make_shared<MessageContext>(std::move(info), std::move(data));
    if (ctx->info().kind == MessageKind::Notification) {
      co_await dispatch_notification(std::move(ctx), std::move(request.params), std::move(request.params_id_text));
    } else {
      co_await dispatch_request(std::move(ctx), std::move(request.params));
    }
  }

  awaitable<void> dispatch_notification(std::shared_ptr<MessageContext> ctx, std::optional<json::value> params,
                                        std::string params_id_text) {
    const std::string& method = ctx->info().method;
    // "exit" and "$/cancelRequest" come before the state check, so they work in every protocol
    // state, and they take no permit, so they need no free slot once read.
    if (method == "exit") {
      conn_->state.store(ProtocolState::Exited);
      co_return;
    }
    if (method == "$/cancelRequest") {
      cancel(params, params_id_text);
      co_return;
    }
    if (conn_->state.load() != ProtocolState::Initialized) {
      QELVOK_DEBUG(kLogTarget, "dropping notification outside the initialised state", {"method", method});
      co_return;
    }
    const auto* route = router_.find_notification(method);
    if (!route) {
      QELVOK_DEBUG(kLogTarget, "ignoring notification of an unknown method", {"method", method});
      co_return;
    }
    if (!params && route->params == Params::Required) {
      QELVOK_WARN(kLogTarget, "dropping notification: Missing params field", {"method", method});
      co_return;
    }
    // Taken before the task is spawned, so the number of tasks stays bounded and not just the
    // number that are running.
    auto permit = co_await take_permit();
    // Runs on the reading loop's own strand: the handler and the loop never execute at the same
    // moment, but they interleave wherever one of them suspends.
    asio::co_spawn(strand_,
                   run_notification(shared_from_this(), route, std::move(params).value_or(nullptr), std::move(ctx),
                                    std::move(permit)),
                   asio::detached);
  }

  // Static, with `self` as a parameter, so that the coroutine's frame owns a reference and the
  // Serving object outlives the task. `route` stays valid because the table does not change while
  // serving.
  static awaitable<void> run_notification(std::shared_ptr<Serving> self, const Router::NotificationRoute* route,
                                          json::value params, std::shared_ptr<MessageContext> ctx,
                                          rt::Semaphore::Permit permit) {
    try {
      co_await route->handler(std::move(params), *ctx);
    } catch (const std::exception& e) {
      QELVOK_ERROR(kLogTarget, "notification handler failed", {"method", ctx->info().method}, {"error", e.what()});
    } catch (...) {
      QELVOK_ERROR(kLogTarget, "notification handler failed", {"method", ctx->info().method});
    }
    // The context, and with it the attached value, is destroyed before the permit goes back, so
    // run() cannot finish while it still exists.
    ctx.reset();
    permit.release();
    (void)self;
  }

  Verdict decide(const std::string& method, const std::optional<json::value>& params, bool& is_initialize,
                 bool& is_shutdown) {
    // Runs without suspending, on the reading strand. It settles what the request will get, and
    // moves the state itself when it accepts an initialize.
    Verdict v;
    switch (conn_->state.load()) {
      case ProtocolState::Uninitialized:
        if (method != "initialize") {
          v.answer = server_not_initialized();
          return v;
        }
        // Both happen before the route lookup. If "initialize" has no route or lacks its params,
        // the request still runs as an initialize with an error answer, and run_request() then
        // puts the state back to Uninitialized.
        is_initialize = true;
        conn_->state.store(ProtocolState::Initializing);
        break;
      case ProtocolState::Initialized:
        if (method == "initialize") {
          v.answer = invalid_request();
          return v;
        }
        // Only a mark: the state changes in run_request(), and only if the handler's answer is not
        // an error.
        is_shutdown = method == "shutdown";
        break;
      case ProtocolState::Initializing:
        v.answer = server_not_initialized();
        return v;
      case ProtocolState::ShutDown:
      case ProtocolState::Exited:
        v.answer = invalid_request();
        return v;
    }
    v.route = router_.find_request(method);
    if (!v.route) {
      v.answer = method_not_found();
    } else if (!params && v.route->params == Params::Required) {
      v.route = nullptr;
      v.answer = invalid_params("Missing params field");
    }
    return v;
  }

  awaitable<void> dispatch_request(std::shared_ptr<MessageContext> ctx, std::optional<json::value> params) {
    bool is_initialize = false, is_shutdown = false;
    // Decided before waiting for a permit, so the request is judged by the state at the time it
    // was read, even if an earlier request changes that state during the wait.
    Verdict verdict = decide(ctx->info().method, params, is_initialize, is_shutdown);
    auto permit = co_await take_permit();

    json::value p = std::move(params).value_or(nullptr);
    // The closure owns copies of all it needs, and run_verdict() receives them by value, so the
    // coroutine does not depend on the closure's lifetime. The framework's own error answers go
    // through here too, which lets the service layer see them.
    RequestNext next = [verdict, p = std::move(p), ctx]() { return run_verdict(verdict, p, ctx); };
    // A strand per request lets requests run in parallel, while a request's own code and its
    // cancellation signal stay serialised.
    auto running = std::make_shared<RunningRequest>(asio::make_strand(workers_));
    {
      std::lock_guard lock(running_mutex_);
      // An entry already there under this id is kept, so while two requests share an id a cancel
      // reaches the earlier one.
      running_.try_emplace(*ctx->info().id, running);
    }

    // Stays unconnected for other requests; only an initialize creates the channel and waits on
    // it.
    rt::OneShotReceiver<rt::Unit> initialized;
    rt::OneShotSender<rt::Unit> initialize_done;
    if (is_initialize) std::tie(initialize_done, initialized) = rt::oneshot<rt::Unit>();

    // The strand, the slot and the completion are taken out first because `running` is moved into
    // the coroutine within the same call, whose arguments are evaluated in no fixed order.
    auto strand = running->strand;
    auto slot = running->signal.slot();
    // The completion keeps the signal alive until the task is gone, then drops its handler.
    auto done = [keep = running](std::exception_ptr) { keep->signal.slot().clear(); };
    asio::co_spawn(strand,
                   run_request(shared_from_this(), std::move(ctx), std::move(next), std::move(running),
                               std::move(permit), is_initialize, is_shutdown, std::move(initialize_done)),
                   asio::bind_cancellation_slot(slot, std::move(done)));

    // Nothing more is read while the initialize request is being handled.
    if (is_initialize) co_await initialized.recv();
  }

  // A request's handling, as a task of its own on the worker threads, then its answer.
  // "$/cancelRequest" cancels the task at its next suspension point while the handler runs;
  // from the handler's end on, nothing cancels it, so that its answer is always written whole.
  static awaitable<void> run_request(std::shared_ptr<Serving> self, std::shared_ptr<MessageContext> ctx,
                                     RequestNext next, std::shared_ptr<RunningRequest> running,
                                     rt::Semaphore::Permit permit, bool is_initialize, bool is_shutdown,
                                     rt::OneShotSender<rt::Unit> initialize_done) {
    std::optional<RequestResult> answer;
    std::exception_ptr failure;
    // A cancel may arrive between registration and the task's start; the flag catches it, and the
    // handler is not run at all.
    if (running->cancelled.load()) {
      answer = request_cancelled();
    } else {
      try {
        answer = co_await self->layer_->call_request(*ctx, std::move(next));
      } catch (...) {
        // The exception is kept for later because a catch block cannot contain co_await, and the
        // cancellation reset below has to come first.
        failure = std::current_exception();
      }
    }
    // The reset also discards a cancellation already recorded, which would otherwise make the next
    // co_await throw and lose the answer.
    co_await asio::this_coro::reset_cancellation_state([](asio::cancellation_type) {
      return asio::cancellation_type::none;
    });
    if (failure) {
      // Both conditions are needed. An operation_aborted without a cancel, such as from a timer
      // the handler stopped itself, is an ordinary failure, and so is another exception thrown
      // after a cancel. A handler that returns normally despite a cancel keeps its result.
      if (running->cancelled.load() && is_abort(failure)) {
        answer = request_cancelled();
      } else {
        try {
          answer = self->layer_->on_request_failure(*ctx, describe(failure));
        } catch (...) {
          answer = internal_error();
        }
      }
    }

    const RequestId& id = *ctx->info().id;
    bool succeeded = !is_error(*answer);
    // Shut down before the answer goes out, so that the editor's next request finds it so.
    if (is_shutdown && succeeded) {
      // The exchange succeeds only from Initialized, so an "exit" read in the meantime is not
      // overwritten.
      auto expected = ProtocolState::Initialized;
      self->conn_->state.compare_exchange_strong(expected, ProtocolState::ShutDown);
    }
    // Moves the state only out of Initializing, which makes a second call harmless. A failed
    // initialize returns to Uninitialized, so the client can try again.
    auto conclude_initialize = [&self, succeeded] {
      auto expected = ProtocolState::Initializing;
      self->conn_->state.compare_exchange_strong(
          expected, succeeded ? ProtocolState::Initialized : ProtocolState::Uninitialized);
    };
    // A successful initialize answer is the first frame of the initialised state: messages
    // sent from then on queue behind it.
    std::function<void()> before;
    if (is_initialize && succeeded) before = conclude_initialize;
    co_await self->write_encoded(encode_response_frame(id, *answer), std::move(before));
    // Covers a failed initialize, and a successful one whose write did not get as far as calling
    // `before`. After a call that did its work this one changes nothing.
    if (is_initialize) conclude_initialize();

    {
      std::lock_guard lock(self->running_mutex_);
      auto it = self->running_.find(id);
      // The entry under this id may belong to another request that reused it, so it is erased only
      // if it is this one.
      if (it != self->running_.end() && it->second == running) self->running_.erase(it);
    }
    ctx.reset();
    permit.release();
    // Sent last, once the state is settled and the permit is back, so the reading loop judges the
    // next message by the outcome of the initialize.
    if (is_initialize) initialize_done.send(rt::Unit{});
  }

  // `id_text` is the number id's text as the message spelt it: ids compare by their exact value.
  void cancel(const std::optional<json::value>& params, std::string_view id_text) {
    // Params that are missing, not an object or without a usable id end in the debug message
    // below; a notification gets no answer.
    const json::object* o = params ? params->if_object() : nullptr;
    const json::value* raw = o ? o->if_contains("id") : nullptr;
    auto id = raw ? RequestId::from_json(*raw, id_text) : std::nullopt;
    if (!id) {
      QELVOK_DEBUG(kLogTarget, "ignoring $/cancelRequest without a valid id");
      return;
    }
    // The shared pointer is copied out under the lock, so the request may finish and leave the
    // table while the signal is still on its way.
    std::shared_ptr<RunningRequest> running;
    {
      std::lock_guard lock(running_mutex_);
      auto it = running_.find(*id);
      if (it != running_.end()) running = it->second;
    }
    if (!running) return;
    // The flag goes first: once the abort surfaces in run_request(), it must already be set to be
    // told from a failure. The signal is not thread-safe, so it is emitted on the request's
    // strand. Coroutines started by co_spawn react to terminal cancellation by default.
    running->cancelled.store(true);
    asio::dispatch(running->strand,
                   [running] { running->signal.emit(asio::cancellation_type::terminal); });
  }

  // One of the handlings in progress; waits (and so stops reading) while all are taken.
  awaitable<rt::Semaphore::Permit> take_permit() {
    // Tries without suspending first and queues only when no permit is free.
    if (auto permit = permits_.try_acquire()) co_return std::move(*permit);
    auto permit = co_await permits_.acquire();
    co_return std::move(*permit);
  }

  awaitable<void> write(std::string json_text, std::function<void()> before = {}) {
    auto failed = co_await writer_->write_frame(json_text, std::move(before));
    if (failed) QELVOK_ERROR(kLogTarget, "failed to write message", {"error", *failed});
  }

  // A frame already encoded, header included.
  awaitable<void> write_encoded(std::string frame, std::function<void()> before) {
    // A failed write is logged and not thrown, so run_request() goes on to clear its table entry
    // and return its permit.
    auto failed = co_await writer_->write_encoded_frame(std::move(frame), std::move(before));
    if (failed) QELVOK_ERROR(kLogTarget, "failed to write message", {"error", *failed});
  }

  // A reference, so the router must outlive the run; serve() does not return before the handlings
  // are over.
  const Router& router_;
  std::shared_ptr<detail::Connection> conn_;
  std::shared_ptr<ServiceLayer> layer_;
  std::shared_ptr<FrameWriter> writer_;
  std::size_t concurrency_;
  rt::Semaphore permits_;
  asio::any_io_executor strand_;    // the reading loop and the notification handlers
  asio::any_io_executor workers_;   // request handlers
  // Guards `running_`, which the reading strand fills and searches while request tasks on worker
  // threads erase from it.
  std::mutex running_mutex_;
  boost::unordered_flat_map<RequestId, std::shared_ptr<RunningRequest>, RequestIdHash> running_;
};

}  // namespace

Service::Service(ServeOptions options)
    : options_(options),
      connection_(std::make_shared<detail::Connection>(options.client_request_timeout)),
      client_(connection_) {
  // With no permits at all, the first message to need one would wait forever.
  if (options_.concurrency == 0) options_.concurrency = 1;
}

Service::~Service() = default;

ProtocolState Service::state() const { return connection_->state.load(); }

awaitable<void> Service::serve(FrameReader& input, std::shared_ptr<ByteSink> output,
                               std::shared_ptr<ServiceLayer> layer) {
  // A null layer means the default behaviour, so later code can call the layer without checking.
  if (!layer) layer = std::make_shared<ServiceLayer>();
  auto writer = std::make_shared<FrameWriter>(std::move(output));
  {
    std::lock_guard lock(connection_->mutex);
    connection_->writer = writer;
    // Set together with the writer under one lock, before the loop starts; run() undoes both at
    // its end.
    connection_->reading = true;
  }
  auto executor = co_await asio::this_coro::executor;
  // Without a current runtime, requests share the caller's executor.
  rt::Runtime* runtime = rt::Runtime::current();
  auto serving = std::make_shared<Serving>(router_, connection_, std::move(layer), std::move(writer),
                                           options_.concurrency, asio::make_strand(executor),
                                           runtime ? runtime->executor() : executor);
  // Awaited to the end, which keeps the reference to `input` valid for the loop and makes serve()
  // return only after every started handling has finished.
  co_await asio::co_spawn(serving->strand(), serving->run(input), asio::use_awaitable);
}

}  // namespace qelvok::jsonrpc
