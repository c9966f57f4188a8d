#pragma once
// The data-parallel helpers of every component: a loop over an index range whose bodies share
// the processors, and a group of tasks waited for together. They run on oneTBB's work-stealing
// pool. Bodies and tasks run inside the context of the thread that started them (the logging
// spans entered there, thread_context.hpp). A ThreadSanitizer build (QELVOK_THREAD_SANITIZER) runs them on plain threads instead:
// the system's oneTBB is not instrumented, so the sanitizer would see none of the ordering its
// task queues give and would report every hand-over of data between its threads.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <utility>

#include "support/processors.hpp"
#include "support/thread_context.hpp"

#ifdef QELVOK_THREAD_SANITIZER
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#else
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>
#endif

namespace qelvok::support {

#ifdef QELVOK_THREAD_SANITIZER
namespace detail {
// Calls body(i) for every i in [begin, end) on the calling thread and a few started ones.
void parallel_for_on_threads(std::size_t begin, std::size_t end, const std::function<void(std::size_t)>& body);
void parallel_for_on_threads(std::size_t begin, std::size_t end, std::size_t grain,
                             const std::function<void(std::size_t)>& body);
}  // namespace detail
#endif

// Calls body(i) once for every i in [begin, end), in any order and on any threads, and returns
// once every call has ended. The first exception a body throws is rethrown here; the indices
// not yet started when it was thrown may be skipped.
template <class Body>
void parallel_for(std::size_t begin, std::size_t end, const Body& body) {
  const auto inside = in_current_context(body);
#ifdef QELVOK_THREAD_SANITIZER
  detail::parallel_for_on_threads(begin, end, std::cref(inside));
#else
  tbb::parallel_for(begin, end, inside);
#endif
}

// The same, handing the indices out in blocks of about `grain` (at least 1) consecutive indices,
// for bodies too small to be worth a task each.
template <class Body>
void parallel_for(std::size_t begin, std::size_t end, std::size_t grain, const Body& body) {
#ifdef QELVOK_THREAD_SANITIZER
  const auto inside = in_current_context(body);
  detail::parallel_for_on_threads(begin, end, grain, std::cref(inside));
#else
  if (begin >= end) return;
  const auto block = [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
  };
  tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, grain == 0 ? 1 : grain), in_current_context(block));
#endif
}

// The same, handing the indices out one at a time in increasing order to whichever thread is free
// next: bodies ordered from the longest to the shortest then end about together, where a split
// range could leave the longest ones queued behind each other on one thread.
template <class Body>
void parallel_for_in_order(std::size_t begin, std::size_t end, const Body& body) {
  const auto inside = in_current_context(body);
#ifdef QELVOK_THREAD_SANITIZER
  detail::parallel_for_on_threads(begin, end, std::cref(inside));
#else
  if (begin >= end) return;
  const std::size_t workers = std::min<std::size_t>(end - begin, available_parallelism());
  std::atomic<std::size_t> next{begin};
  std::atomic<bool> failed{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, workers, 1), [&](const auto&) {
    try {
      for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
           i < end && !failed.load(std::memory_order_relaxed); i = next.fetch_add(1, std::memory_order_relaxed))
        inside(i);
    } catch (...) {
      failed.store(true, std::memory_order_relaxed);
      throw;
    }
  });
#endif
}

// Tasks started one by one and waited for together: wait() returns once every task has ended and
// rethrows the first exception a task threw. Call wait() before the group goes, and before the
// spans entered when a task was started are left.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
#ifdef QELVOK_THREAD_SANITIZER
  ~TaskGroup();
  void run(std::function<void()> task);
  void wait();

 private:
  std::vector<std::thread> threads_;
  std::mutex error_mutex_;
  std::exception_ptr error_;
#else
  ~TaskGroup() = default;
  template <class Task>
  void run(Task&& task) {
    group_.run([carried = thread_context(), task = std::forward<Task>(task)] {
      const AdoptedContext adopted(carried);
      task();
    });
  }
  void wait() { group_.wait(); }

 private:
  tbb::task_group group_;
#endif
};

}  // namespace qelvok::support
