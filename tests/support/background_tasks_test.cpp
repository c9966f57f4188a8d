// Background tasks: wait() covers every task handed over, also those a task hands over itself,
// while loops of normal priority run beside them; a failing task stops nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "support/background_tasks.hpp"
#include "support/parallel.hpp"

namespace qelvok::support {
namespace {

TEST(BackgroundTasks, WaitCoversTasksHandedOverByTasksAndSurvivesAFailure) {
  std::atomic<int> done{0};
  BackgroundTasks tasks(2);
  for (int i = 0; i < 50; ++i) {
    tasks.run([&tasks, &done, i] {
      if (i == 7) throw std::runtime_error("task failed");
      if (i % 10 == 0) tasks.run([&done] { done.fetch_add(100); });
      done.fetch_add(1);
    });
  }
  // A loop of normal priority meanwhile still ends.
  std::vector<int> slots(200, 0);
  parallel_for(std::size_t{0}, slots.size(), [&](std::size_t i) { slots[i] = 1; });
  tasks.wait();
  EXPECT_EQ(done.load(), 49 + 5 * 100);
  for (int slot : slots) EXPECT_EQ(slot, 1);

  // Usable again after a wait; the destructor waits too.
  tasks.run([&done] { done.fetch_add(1); });
  std::atomic<bool> late{false};
  {
    BackgroundTasks scoped(1);
    scoped.run([&late] { late.store(true); });
  }
  EXPECT_TRUE(late.load());
  tasks.wait();
  EXPECT_EQ(done.load(), 49 + 5 * 100 + 1);
}

}  // namespace
}  // namespace qelvok::support
