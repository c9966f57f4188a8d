// Tasks: spawn, join handles, abort, sleep, blocking work and the explicit task context.
#pragma once

#include <any>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/core.hpp"
#include "runtime/detail/park.hpp"

namespace qelvok::rt {

// Why a task gave no value: it failed (an exception escaped it; `message` is its text) or it was
// aborted (or dropped at shutdown before it finished).
class JoinError {
 public:
  enum class Kind { Failure, Aborted };

  static JoinError failure(std::string message) { return JoinError(Kind::Failure, std::move(message)); }
  static JoinError aborted() { return JoinError(Kind::Aborted, "task was aborted"); }

  Kind kind() const { return kind_; }
  bool is_failure() const { return kind_ == Kind::Failure; }
  bool is_panic() const { return is_failure(); }
  bool is_aborted() const { return kind_ == Kind::Aborted; }
  bool is_cancelled() const { return is_aborted(); }
  const std::string& message() const { return message_; }

 private:
  JoinError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

// The outcome of a joined task: its value or a JoinError.
template <class T>
class JoinResult {
 public:
  using value_type = T;
  JoinResult() : v_(JoinError::aborted()) {}
  JoinResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}          // NOLINT
  JoinResult(JoinError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  bool is_failure() const { return !ok() && error().is_failure(); }
  bool is_aborted() const { return !ok() && error().is_aborted(); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& value() const& { return std::get<0>(v_); }
  const JoinError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, JoinError> v_;
};

template <>
class JoinResult<void> {
 public:
  using value_type = void;
  JoinResult() = default;                                    // success
  JoinResult(JoinError error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  bool is_failure() const { return !ok() && error_->is_failure(); }
  bool is_aborted() const { return !ok() && error_->is_aborted(); }
  void value() const {}
  const JoinError& error() const { return *error_; }

 private:
  std::optional<JoinError> error_;
};

namespace detail {

class TaskStateBase {
 public:
  TaskStateBase(Executor strand, std::shared_ptr<const FailureHook> hook)
      : strand_(std::move(strand)), hook_(std::move(hook)) {}
  virtual ~TaskStateBase() = default;

  void abort() {
    abort_requested_.store(true, std::memory_order_release);
    if (!strand_) return;  // never started
    std::weak_ptr<TaskStateBase> weak = self_;
    // The signal is only touched on the task's strand, where the task itself runs.
    asio::dispatch(strand_, [weak] {
      if (auto st = weak.lock()) st->signal_.emit(asio::cancellation_type::terminal);
    });
  }
  bool abort_requested() const { return abort_requested_.load(std::memory_order_acquire); }
  bool is_finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  asio::cancellation_signal signal_;  // strand only
  Executor strand_;
  std::weak_ptr<TaskStateBase> self_;

 protected:
  mutable std::mutex mutex_;
  bool finished_ = false;
  bool handle_alive_ = true;
  bool result_taken_ = false;
  std::shared_ptr<const FailureHook> hook_;
  std::atomic<bool> abort_requested_{false};

  void report_unjoined(const std::string& failure) const {
    if (hook_ && *hook_) {
      try {
        (*hook_)(failure);
      } catch (...) {
      }
    }
  }
};

template <class T>
class TaskState final : public TaskStateBase {
 public:
  using TaskStateBase::TaskStateBase;

  void finish(JoinResult<T> result) {
    std::shared_ptr<Parked<JoinResult<T>>> joiner;
    bool report = false;
    std::string failure_text;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      if (result.is_failure() && !handle_alive_) {
        report = true;
        failure_text = result.error().message();
      }
      result_ = std::move(result);
      joiner = std::move(joiner_);
      if (joiner && joiner->try_claim()) {
        result_taken_ = true;
      } else {
        joiner.reset();
      }
    }
    if (joiner) joiner->complete(std::move(*result_));
    if (report) report_unjoined(failure_text);
  }

  void handle_dropped() {
    std::string failure_text;
    bool report = false;
    {
      std::lock_guard lock(mutex_);
      handle_alive_ = false;
      if (finished_ && !result_taken_ && result_ && result_->is_failure()) {
        report = true;
        failure_text = result_->error().message();
      }
    }
    if (report) report_unjoined(failure_text);
  }

  // Initiation of a join: completes at once when finished, else parks the joiner.
  template <class Handler>
  void start_join(Handler&& handler) {
    std::unique_lock lock(mutex_);
    if (finished_) {
      JoinResult<T> r = result_taken_ ? JoinResult<T>(JoinError::failure("task already joined")) : std::move(*result_);
      result_taken_ = true;
      lock.unlock();
      auto op = park<JoinResult<T>>(std::forward<Handler>(handler));
      if (op && op->try_claim()) op->complete(std::move(r));
      return;
    }
    if (joiner_ && !joiner_->claimed()) {
      lock.unlock();
      auto op = park<JoinResult<T>>(std::forward<Handler>(handler));
      if (op && op->try_claim()) op->complete(JoinError::failure("task already being joined"));
      return;
    }
    lock.unlock();
    auto op = park<JoinResult<T>>(std::forward<Handler>(handler));
    if (!op) return;
    lock.lock();
    if (finished_) {
      JoinResult<T> r = result_taken_ ? JoinResult<T>(JoinError::failure("task already joined")) : std::move(*result_);
      bool claimed = op->try_claim();
      if (claimed) result_taken_ = true;
      lock.unlock();
      if (claimed) op->complete(std::move(r));
      return;
    }
    joiner_ = std::move(op);
  }

 private:
  std::optional<JoinResult<T>> result_;
  std::shared_ptr<Parked<JoinResult<T>>> joiner_;
};

template <class T>
Task<void> run_task(std::shared_ptr<TaskState<T>> st, Task<T> body) {
  // Finishes the task as aborted if its frame is destroyed first (runtime shutdown).
  struct DropGuard {
    TaskState<T>* st;
    ~DropGuard() { st->finish(JoinError::aborted()); }
  } guard{st.get()};
  if (st->abort_requested()) co_return;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      st->finish(JoinResult<void>());
    } else {
      T value = co_await std::move(body);
      st->finish(JoinResult<T>(std::move(value)));
    }
  } catch (const boost::system::system_error& e) {
    if (st->abort_requested() && e.code() == asio::error::operation_aborted) {
      st->finish(JoinError::aborted());
    } else {
      st->finish(JoinError::failure(e.what()));
    }
  } catch (const std::exception& e) {
    st->finish(JoinError::failure(e.what()));
  } catch (...) {
    st->finish(JoinError::failure("unknown failure"));
  }
}

}  // namespace detail

// Aborts a task from anywhere, without owning its join handle.
class AbortHandle {
 public:
  AbortHandle() = default;
  explicit AbortHandle(std::shared_ptr<detail::TaskStateBase> st) : st_(std::move(st)) {}
  // Cancels the task at its next suspension point (or before it starts). No effect once finished.
  void abort() const {
    if (st_) st_->abort();
  }
  bool is_finished() const { return !st_ || st_->is_finished(); }

 private:
  std::shared_ptr<detail::TaskStateBase> st_;
};

// Owns the right to a task's outcome. Dropping it detaches the task (it keeps running); a failure
// nobody joined then goes to the runtime's failure hook.
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> st) : st_(std::move(st)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& other) noexcept {
    if (this != &other) {
      release();
      st_ = std::move(other.st_);
    }
    return *this;
  }
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle() { release(); }

  explicit operator bool() const { return st_ != nullptr; }

  // Waits for the task: its value, or a JoinError telling a failure from an abort. Cancelling the
  // joiner does not cancel the task. One join per task.
  Task<JoinResult<T>> join() { return join_impl(st_); }

  void abort() const {
    if (st_) st_->abort();
  }
  AbortHandle abort_handle() const { return AbortHandle(st_); }
  bool is_finished() const { return st_ && st_->is_finished(); }

  // Lets the task run on without a handle.
  void detach() { release(); }

 private:
  static Task<JoinResult<T>> join_impl(std::shared_ptr<detail::TaskState<T>> st) {
    if (!st) co_return JoinResult<T>(JoinError::failure("empty join handle"));
    auto init = [st](auto handler) { st->start_join(std::move(handler)); };
    co_return co_await detail::suspend<JoinResult<T>>(init);
  }

  void release() {
    if (st_) {
      st_->handle_dropped();
      st_.reset();
    }
  }
  std::shared_ptr<detail::TaskState<T>> st_;
};

namespace detail {

template <class T>
JoinHandle<T> spawn_on(asio::io_context& ctx, std::shared_ptr<const FailureHook> hook, Task<T> task) {
  auto strand = asio::make_strand(ctx);
  auto st = std::make_shared<TaskState<T>>(Executor(strand), std::move(hook));
  st->self_ = st;
  // The signal (inside the state) owns the cancellation state of the task's coroutine thread, so
  // the state must outlive that thread: the completion handler holds it, and drops the signal's
  // handler on the strand once the thread is gone.
  asio::co_spawn(strand, run_task<T>(st, std::move(task)),
                 asio::bind_cancellation_slot(st->signal_.slot(), [st, strand](std::exception_ptr) {
                   asio::post(strand, [st] { st->signal_.slot().clear(); });
                 }));
  return JoinHandle<T>(std::move(st));
}

// The worker context, or null once the runtime is shutting down.
asio::io_context* worker_context(Runtime& rt);
Runtime& current_runtime();

// The handle of a task that was never started (spawned during shutdown): it reads as aborted.
template <class T>
JoinHandle<T> never_started(std::shared_ptr<const FailureHook> hook) {
  auto st = std::make_shared<TaskState<T>>(Executor(), std::move(hook));
  st->self_ = st;
  st->finish(JoinError::aborted());
  return JoinHandle<T>(std::move(st));
}

}  // namespace detail

template <class T>
JoinHandle<T> Runtime::spawn(Task<T> task) {
  asio::io_context* ctx = detail::worker_context(*this);
  if (ctx == nullptr) return detail::never_started<T>(failure_hook_);  // `task` is dropped unrun
  return detail::spawn_on<T>(*ctx, failure_hook_, std::move(task));
}

// Starts `task` on the current runtime's worker threads.
template <class T>
JoinHandle<T> spawn(Task<T> task) {
  return detail::current_runtime().spawn(std::move(task));
}

// Starts the task that `f()` returns, keeping `f` (and its captures) alive while it runs. Prefer
// this for lambdas with captures: `spawn([x]() -> Task<void> { ... })`. Calling such a lambda in
// place and spawning its task would leave the task reading captures of a destroyed lambda.
template <class F, class = std::enable_if_t<std::is_invocable_v<F&>>>
auto spawn(F f) -> JoinHandle<typename detail::TaskOf<F>::value_type> {
  return detail::current_runtime().spawn(detail::call_owned(std::move(f)));
}

template <class T>
JoinHandle<T> spawn(Runtime& runtime, Task<T> task) {
  return runtime.spawn(std::move(task));
}

// Suspends the calling task for `d`; a suspension point (abort takes effect here).
template <class Rep, class Period>
Task<void> sleep(std::chrono::duration<Rep, Period> d) {
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
  co_await timer.async_wait(asio::use_awaitable);
}

// The three below are compiled once, in task.cpp: an inline coroutine is emitted by every source
// that includes its header.
Task<void> sleep_until(std::chrono::steady_clock::time_point when);

// Throws operation_aborted when the calling task has been aborted.
Task<void> check_aborted();

// Lets other tasks run; a suspension point (an abort requested meanwhile takes effect here).
Task<void> yield_now();

namespace detail {

template <class R>
struct BlockingOutcome {
  std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
  std::exception_ptr failure;
};

}  // namespace detail

// Runs `fn` on the blocking pool and resumes with its result (its exception is rethrown here).
// If the awaiting task is aborted, the work still runs to its end and its result is dropped.
// "Block in place" is this same call, awaited by the task that needs the result.
template <class F, class R = std::invoke_result_t<F&>>
Task<R> spawn_blocking(BlockingPool& pool, F fn) {
  using Outcome = detail::BlockingOutcome<R>;
  auto init = [&pool, fn = std::move(fn)](auto handler) mutable {
    auto op = detail::park<Outcome>(std::move(handler));
    if (!op) return;
    bool queued = pool.submit(detail::UniqueJob([op, fn = std::move(fn)]() mutable {
      Outcome result;
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          result.value.emplace();
        } else {
          result.value.emplace(fn());
        }
      } catch (...) {
        result.failure = std::current_exception();
      }
      if (op->try_claim()) op->complete(std::move(result));
    }));
    if (!queued && op->try_claim()) {
      Outcome refused;
      refused.failure = std::make_exception_ptr(std::runtime_error("blocking pool is shut down"));
      op->complete(std::move(refused));
    }
  };
  Outcome out = co_await detail::suspend<Outcome>(init);
  if (out.failure) std::rethrow_exception(out.failure);
  if constexpr (!std::is_void_v<R>) co_return std::move(*out.value);
}

template <class F, class R = std::invoke_result_t<F&>>
Task<R> spawn_blocking(F fn) {
  return spawn_blocking(detail::current_runtime().blocking_pool(), std::move(fn));
}

template <class F, class R = std::invoke_result_t<F&>>
Task<R> block_in_place(F fn) {
  return spawn_blocking(std::move(fn));
}

// Values scoped to one task, passed explicitly (a coroutine may resume on another thread, so
// thread-locals cannot carry them). One value per type.
class TaskContext {
 public:
  template <class V>
  void set(V value) {
    values_[std::type_index(typeid(V))] = std::make_shared<V>(std::move(value));
  }
  template <class V>
  const V* get() const {
    auto it = values_.find(std::type_index(typeid(V)));
    return it == values_.end() ? nullptr : static_cast<const V*>(it->second.get());
  }
  template <class V>
  bool contains() const {
    return values_.count(std::type_index(typeid(V))) != 0;
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<const void>> values_;
};

}  // namespace qelvok::rt
