#include "support/background_tasks.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace qelvok::support {

namespace {

// The niceness of the background threads: they still run whenever a processor is idle, but
// yield it to normal work most of the time.
constexpr int kBackgroundNice = 10;

void run_guarded(const std::function<void()>& task, const ThreadContext& context) {
  try {
    const AdoptedContext adopted(context);
    task();
  } catch (...) {
  }
}

}  // namespace

BackgroundTasks::BackgroundTasks(std::size_t threads) : max_threads_(std::max<std::size_t>(threads, 1)) {}

BackgroundTasks::~BackgroundTasks() {
  wait();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void BackgroundTasks::run(std::function<void()> task) {
  Queued queued{std::move(task), thread_context()};
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(queued));
  // One more thread while every started one has work.
  if (threads_.size() < max_threads_ && threads_.size() < queue_.size() + running_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // No thread to be had: the started ones, or wait(), run the task.
    }
  }
  if (threads_.empty()) {
    // Not even one thread: the task runs here.
    Queued now = std::move(queue_.back());
    queue_.pop_back();
    ++running_;
    lock.unlock();
    run_guarded(now.task, now.context);
    lock.lock();
    --running_;
    changed_.notify_all();
    return;
  }
  changed_.notify_all();
}

void BackgroundTasks::work() {
  // On Linux the niceness is per thread; a failure leaves the thread at normal priority.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice);
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;
    run_front(lock);
    if (queue_.empty() && running_ == 0) changed_.notify_all();
  }
}

void BackgroundTasks::run_front(std::unique_lock<std::mutex>& lock) {
  Queued front = std::move(queue_.front());
  queue_.pop_front();
  ++running_;
  lock.unlock();
  run_guarded(front.task, front.context);
  lock.lock();
  --running_;
}

void BackgroundTasks::wait() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      run_front(lock);
      continue;
    }
    if (running_ == 0) return;
    changed_.wait(lock, [this] { return !queue_.empty() || running_ == 0; });
  }
}

}  // namespace qelvok::support
