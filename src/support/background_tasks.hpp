#pragma once
// Work that can wait for idle processors. Tasks handed to a BackgroundTasks run on a few threads
// of its own at a lower scheduling priority (nice 10), so that they take the processors that the
// caller's own work and other programs leave idle. wait() returns once every task handed over so
// far has ended; the waiting thread runs queued tasks itself meanwhile, at its own priority.
// A task runs inside the context of the thread that handed it over (the logging spans entered
// there, thread_context.hpp), so those spans must stay open until the task has ended: wait for
// the tasks (or destroy the BackgroundTasks) before leaving them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/thread_context.hpp"

namespace qelvok::support {

class BackgroundTasks {
 public:
  // At most `threads` threads (at least one), started with the first tasks.
  explicit BackgroundTasks(std::size_t threads);
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;
  // Waits for the tasks handed over, then ends the threads.
  ~BackgroundTasks();

  // Queues `task`, to run inside this thread's context. A task may hand over further tasks. It
  // handles its own errors: an exception it lets out is dropped.
  void run(std::function<void()> task);
  // Returns once every task handed over before the call, and every task those handed over, has
  // ended.
  void wait();

 private:
  void work();
  // Runs the first queued task with the lock released; the lock is held again on return.
  void run_front(std::unique_lock<std::mutex>& lock);

  struct Queued {
    std::function<void()> task;
    ThreadContext context;  // of the thread that handed the task over
  };

  std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Queued> queue_;
  std::size_t running_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qelvok::support
