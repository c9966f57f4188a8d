// The runtime: worker threads over one io_context, a blocking pool, and the main task.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qelvok::rt {

namespace asio = boost::asio;

// A coroutine of the runtime layer. Every task body is a `Task<T>` (the same type as
// `boost::asio::awaitable<T>`).
template <class T = void>
using Task = boost::asio::awaitable<T>;
template <class T = void>
using awaitable = boost::asio::awaitable<T>;

using Executor = boost::asio::any_io_executor;

// The unit value, for one-shots and watches that only signal.
using Unit = std::monostate;

// Called with the failure text of a task whose failure nobody joined.
using FailureHook = std::function<void(std::string_view failure)>;

template <class T>
class JoinHandle;
class Runtime;

namespace detail {
boost::asio::io_context* worker_context(Runtime& rt);
}  // namespace detail

namespace detail {

// A move-only nullary callable (std::function needs copyable targets).
class UniqueJob {
 public:
  UniqueJob() = default;
  template <class F>
  explicit UniqueJob(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}
  void operator()() { impl_->call(); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F f) : fn(std::move(f)) {}
    void call() override { fn(); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

template <class F>
using TaskOf = std::invoke_result_t<F&>;

// Keeps the callable (a lambda and its captures) alive in the frame for as long as its task runs.
template <class F>
auto call_owned(F f) -> TaskOf<F> {
  co_return co_await f();
}

}  // namespace detail

// Threads for blocking work: one more thread is started whenever a job arrives and no thread is
// idle, up to `max_threads`; a thread that stays idle for `keep_alive` exits.
class BlockingPool {
 public:
  BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // False after shutdown (the job is then destroyed without running).
  bool submit(detail::UniqueJob job);

  // Drops queued jobs that have not started and waits for running ones to return.
  void shutdown();

  std::size_t thread_count() const;
  std::size_t max_threads() const { return max_threads_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::size_t max_threads_;
};

// The number of processors this process may run on (its CPU affinity), at least 1.
unsigned available_parallelism();

class Runtime {
 public:
  struct Options {
    // 0: one per processor the process may run on (available_parallelism()).
    unsigned worker_threads = 0;
    std::size_t max_blocking_threads = 512;
    std::chrono::milliseconds blocking_keep_alive{10'000};
    // Told the failure of a task that nobody joined (its handle dropped without a join).
    FailureHook on_unjoined_failure{};
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();  // shuts down
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime most recently built and still alive; null when none. Free `spawn` and
  // `spawn_blocking` use it.
  static Runtime* current() noexcept;

  // The worker threads' executor.
  Executor executor() const;
  BlockingPool& blocking_pool() { return *blocking_; }
  unsigned worker_count() const { return worker_count_; }
  const std::shared_ptr<const FailureHook>& failure_hook() const { return failure_hook_; }

  // Runs `main` on the calling thread until it completes and returns its value (rethrows its
  // failure). Tasks it spawns run on the worker threads.
  template <class T>
  T block_on(Task<T> main);

  // Runs the task `f()` returns, keeping `f` and its captures alive meanwhile.
  template <class F, class = std::enable_if_t<std::is_invocable_v<F&>>>
  auto block_on(F f) -> typename detail::TaskOf<F>::value_type {
    return block_on(detail::call_owned(std::move(f)));
  }

  // Spawns onto the worker threads (defined in runtime/task.hpp).
  template <class T>
  JoinHandle<T> spawn(Task<T> task);

  // False once shutdown has begun: tasks spawned from then on never run (their handles read as
  // aborted).
  bool accepting_tasks() const { return accepting_.load(std::memory_order_acquire); }

  // Stops the workers; tasks still pending are dropped without being resumed; blocking work that
  // is running is waited for, queued blocking work is dropped. Idempotent, no time limit.
  void shutdown();

 private:
  std::unique_ptr<asio::io_context> workers_ctx_;
  std::unique_ptr<asio::io_context> main_ctx_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::unique_ptr<BlockingPool> blocking_;
  std::shared_ptr<const FailureHook> failure_hook_;
  unsigned worker_count_ = 0;
  std::mutex shutdown_mutex_;
  bool shut_down_ = false;
  std::atomic<bool> accepting_{true};
  friend asio::io_context* detail::worker_context(Runtime& rt);
};

template <class T>
T Runtime::block_on(Task<T> main) {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::optional<Stored> value;
  std::exception_ptr failure;
  bool done = false;
  asio::io_context& ctx = *main_ctx_;
  ctx.restart();
  auto guard = asio::make_work_guard(ctx);
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(ctx, std::move(main), [&](std::exception_ptr e) {
      failure = e;
      value.emplace();
      done = true;
      ctx.stop();
    });
  } else {
    asio::co_spawn(ctx, std::move(main), [&](std::exception_ptr e, T v) {
      failure = e;
      if (!e) value.emplace(std::move(v));
      done = true;
      ctx.stop();
    });
  }
  while (!done) {
    ctx.run();
    if (!done) ctx.restart();
  }
  guard.reset();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

}  // namespace qelvok::rt
