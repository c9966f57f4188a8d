#include "runtime/runtime.hpp"

#include "support/processors.hpp"

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <unordered_map>

namespace qelvok::rt {

namespace {
std::atomic<Runtime*> g_current{nullptr};

// Destroys the operations still pending in a stopped context (parked descriptor operations
// first, then queued handlers) without running them. Destroying one may post another (a
// coroutine frame posts its own clean-up), which the scheduler's loop destroys too.
void abandon_pending(asio::io_context& ctx) {
  asio::use_service<asio::detail::epoll_reactor>(ctx).shutdown();
  asio::use_service<asio::detail::scheduler>(ctx).shutdown();
}
}  // namespace

unsigned available_parallelism() { return support::available_parallelism(); }

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) {
  worker_count_ = options.worker_threads != 0 ? options.worker_threads : available_parallelism();
  if (worker_count_ == 0) worker_count_ = 1;
  failure_hook_ = std::make_shared<const FailureHook>(std::move(options.on_unjoined_failure));
  workers_ctx_ = std::make_unique<asio::io_context>(static_cast<int>(worker_count_));
  main_ctx_ = std::make_unique<asio::io_context>(1);
  blocking_ = std::make_unique<BlockingPool>(options.max_blocking_threads == 0 ? 1 : options.max_blocking_threads,
                                             options.blocking_keep_alive);
  work_.emplace(workers_ctx_->get_executor());
  threads_.reserve(worker_count_);
  try {
    for (unsigned i = 0; i < worker_count_; ++i) {
      threads_.emplace_back([ctx = workers_ctx_.get()] { ctx->run(); });
    }
  } catch (...) {
    shutdown();
    throw;
  }
  g_current.store(this, std::memory_order_release);
}

Runtime::~Runtime() {
  shutdown();
  Runtime* self = this;
  g_current.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

Runtime* Runtime::current() noexcept { return g_current.load(std::memory_order_acquire); }

Executor Runtime::executor() const {
  if (!workers_ctx_) return Executor();
  return workers_ctx_->get_executor();
}

void Runtime::shutdown() {
  std::lock_guard lock(shutdown_mutex_);
  if (shut_down_) return;
  shut_down_ = true;
  accepting_.store(false, std::memory_order_release);
  // 1. Stop the workers: no pending task is resumed again.
  work_.reset();
  if (workers_ctx_) workers_ctx_->stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  // 2. Blocking work that runs is waited for; queued work is dropped.
  if (blocking_) blocking_->shutdown();
  // 3. The frames of the tasks still pending are destroyed without being resumed, while both
  //    contexts still exist: a frame parked in one context may hold executors and descriptors of
  //    the other, so neither is freed before every pending operation of both is gone.
  for (int round = 0; round < 2; ++round) {
    if (workers_ctx_) abandon_pending(*workers_ctx_);
    if (main_ctx_) abandon_pending(*main_ctx_);
  }
  workers_ctx_.reset();
  main_ctx_.reset();
}

namespace detail {

asio::io_context* worker_context(Runtime& rt) { return rt.accepting_tasks() ? rt.workers_ctx_.get() : nullptr; }

Runtime& current_runtime() {
  Runtime* rt = Runtime::current();
  if (rt == nullptr) throw std::logic_error("no runtime is running");
  return *rt;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Blocking pool

struct BlockingPool::State {
  std::mutex mutex;
  std::condition_variable work_cv;
  std::condition_variable exit_cv;
  std::deque<detail::UniqueJob> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool shut_down = false;
  std::chrono::milliseconds keep_alive{10'000};
  // Threads that have exited but are not joined yet.
  std::vector<std::thread::id> finished;
  std::unordered_map<std::thread::id, std::thread> handles;

  void reap_locked(std::vector<std::thread>& out) {
    for (auto id : finished) {
      auto it = handles.find(id);
      if (it != handles.end()) {
        out.push_back(std::move(it->second));
        handles.erase(it);
      }
    }
    finished.clear();
  }

  void worker() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (queue.empty() && !shut_down) {
        ++idle;
        bool woke = work_cv.wait_for(lock, keep_alive, [&] { return !queue.empty() || shut_down; });
        --idle;
        if (!woke) break;  // idle too long
      }
      if (shut_down || queue.empty()) {
        if (shut_down) break;
        continue;
      }
      detail::UniqueJob job = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // Jobs report their own failures; nothing escapes a pool thread.
      }
      job = detail::UniqueJob();
      lock.lock();
    }
    --threads;
    finished.push_back(std::this_thread::get_id());
    exit_cv.notify_all();
  }
};

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<State>()), max_threads_(max_threads) {
  state_->keep_alive = keep_alive;
}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::submit(detail::UniqueJob job) {
  std::vector<std::thread> to_join;
  bool ok = true;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->shut_down) {
      ok = false;
    } else {
      state_->queue.push_back(std::move(job));
      if (state_->idle >= state_->queue.size()) {
        state_->work_cv.notify_one();
      } else if (state_->threads < max_threads_) {
        auto st = state_;
        std::thread t([st] { st->worker(); });
        ++state_->threads;
        state_->handles.emplace(t.get_id(), std::move(t));
      } else {
        state_->work_cv.notify_one();
      }
      state_->reap_locked(to_join);
    }
  }
  for (auto& t : to_join) t.join();
  return ok;
}

void BlockingPool::shutdown() {
  std::deque<detail::UniqueJob> dropped;
  std::vector<std::thread> to_join;
  {
    std::unique_lock lock(state_->mutex);
    state_->shut_down = true;
    dropped.swap(state_->queue);
    state_->work_cv.notify_all();
    state_->exit_cv.wait(lock, [&] { return state_->threads == 0; });
    state_->reap_locked(to_join);
  }
  for (auto& t : to_join) t.join();
  dropped.clear();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace qelvok::rt
