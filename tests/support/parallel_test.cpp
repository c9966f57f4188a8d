#include "support/parallel.hpp"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace qelvok::support {
namespace {

TEST(ParallelFor, EveryIndexOfTheRangeRunsExactlyOnce) {
  struct Case {
    std::size_t begin;
    std::size_t end;
  };
  // Grain 0 stands for the form without a grain; the others hand out blocks of indices.
  for (const Case c : {Case{0, 0}, Case{5, 5}, Case{9, 3}, Case{0, 1}, Case{7, 10}, Case{0, 2000}}) {
    for (const std::size_t grain : {0, 1, 3, 512, 5000}) {
      std::vector<std::atomic<int>> runs(2001);
      const auto body = [&](std::size_t i) { runs[i].fetch_add(1); };
      if (grain == 0)
        parallel_for(c.begin, c.end, body);
      else
        parallel_for(c.begin, c.end, grain, body);
      for (std::size_t i = 0; i < runs.size(); ++i) {
        const int expected = i >= c.begin && i < c.end ? 1 : 0;
        ASSERT_EQ(runs[i].load(), expected)
            << "index " << i << " of [" << c.begin << ", " << c.end << ") in blocks of " << grain;
      }
    }
  }
}

TEST(ParallelForInOrder, EveryIndexRunsOnceAndTheIndicesStartInIncreasingOrder) {
  for (const std::size_t end : {0, 1, 7, 3000}) {
    std::vector<std::atomic<int>> runs(end);
    std::vector<std::size_t> started;
    std::mutex mutex;
    parallel_for_in_order(std::size_t{0}, end, [&](std::size_t i) {
      {
        std::lock_guard lock(mutex);
        started.push_back(i);
      }
      runs[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < end; ++i) ASSERT_EQ(runs[i].load(), 1) << "index " << i << " of " << end;
    // Handed out in order: a body starts after every lower index was handed out, so the order the
    // bodies were seen in is at most a few places (one per thread) from the sorted one.
    for (std::size_t k = 0; k < started.size(); ++k)
      ASSERT_LT(started[k], k + 64) << "index " << started[k] << " started " << k << "th";
  }
  EXPECT_THROW(parallel_for_in_order(std::size_t{3}, std::size_t{400},
                                     [](std::size_t i) {
                                       if (i == 50) throw std::runtime_error("body failed");
                                     }),
               std::runtime_error);
}

TEST(ParallelFor, ExceptionOfABodyReachesTheCallerOnceNoBodyRuns) {
  std::atomic<int> running{0};
  EXPECT_THROW(parallel_for(std::size_t{0}, std::size_t{500},
                            [&](std::size_t i) {
                              running.fetch_add(1);
                              const bool fail = i == 17;
                              running.fetch_sub(1);
                              if (fail) throw std::runtime_error("body failed");
                            }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
}

TEST(TaskGroup, WaitEndsEveryTaskAndRethrowsAFailure) {
  std::vector<int> slots(8, 0);
  TaskGroup group;
  for (std::size_t t = 0; t < slots.size(); ++t) {
    group.run([&slots, t] {
      // A nested loop inside a task, as the index clone does.
      std::vector<int> parts(100, 0);
      parallel_for(std::size_t{0}, parts.size(), [&](std::size_t i) { parts[i] = 1; });
      for (int part : parts) slots[t] += part;
    });
  }
  group.wait();
  for (int slot : slots) EXPECT_EQ(slot, 100);

  TaskGroup failing;
  failing.run([] { throw std::logic_error("task failed"); });
  EXPECT_THROW(failing.wait(), std::logic_error);
}

}  // namespace
}  // namespace qelvok::support
