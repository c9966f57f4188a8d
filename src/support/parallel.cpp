/*
 * Runs loop bodies and grouped tasks on plain std::thread objects, for ThreadSanitizer builds
 * only. The loop functions share one atomic counter among the caller and the started threads, join
 * them, then rethrow the first stored exception. TaskGroup instead starts a thread per task in run
 * and joins them in wait, with error_mutex_ guarding the one exception kept.
 */
#include "support/parallel.hpp"

#include "support/processors.hpp"

#ifdef QELVOK_THREAD_SANITIZER

#include <algorithm>
#include <atomic>
#include <system_error>

namespace qelvok::support {

namespace detail {

void parallel_for_on_threads(std::size_t begin, std::size_t end, const std::function<void(std::size_t)>& body) {
  if (begin >= end) return;
  // At least two threads even on one processor, so that the bodies always meet each other.
  const std::size_t processors = std::clamp<std::size_t>(available_parallelism(), 2, 8);
  const std::size_t workers = std::min(processors, end - begin);
  std::atomic<std::size_t> next{begin};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  const auto work = [&] {
    while (!failed.load(std::memory_order_relaxed)) {
      // Each fetch_add yields a distinct index, so no index runs twice; relaxed order is enough
      // because the joins below order the bodies' writes before the return.
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= end) return;
      try {
        body(i);
      } catch (...) {
        std::lock_guard lock(error_mutex);
        if (!error) error = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (std::size_t t = 1; t < workers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones started share the work
    }
  }
  work();
  for (auto& thread : threads) thread.join();
  if (error) std::rethrow_exception(error);
}

void parallel_for_on_threads(std::size_t begin, std::size_t end, std::size_t grain,
                             const std::function<void(std::size_t)>& body) {
  if (begin >= end) return;
  const std::size_t size = std::max<std::size_t>(grain, 1);
  // Rounds up so that a short last block is counted: 10 indices with grain 4 give (10 + 3) / 4 = 3
  // blocks, the last holding 2.
  const std::size_t blocks = (end - begin + size - 1) / size;
  parallel_for_on_threads(0, blocks, [&](std::size_t block) {
    const std::size_t first = begin + block * size;
    const std::size_t last = std::min(end, first + size);
    for (std::size_t i = first; i < last; ++i) body(i);
  });
}

}  // namespace detail

TaskGroup::~TaskGroup() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void TaskGroup::run(std::function<void()> task) {
  auto guarded = [this, carried = thread_context(), task = std::move(task)] {
    try {
      const AdoptedContext adopted(carried);
      task();
    } catch (...) {
      std::lock_guard lock(error_mutex_);
      if (!error_) error_ = std::current_exception();
    }
  };
  try {
    // Passes a copy, so guarded is still intact for the fallback when no thread starts.
    threads_.emplace_back(guarded);
  } catch (const std::system_error&) {
    guarded();  // no thread to be had: the task runs here
  }
}

void TaskGroup::wait() {
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  std::exception_ptr error;
  {
    std::lock_guard lock(error_mutex_);
    // Emptying error_ lets the group be used again without rethrowing an old failure.
    error = std::exchange(error_, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace qelvok::support

#endif
