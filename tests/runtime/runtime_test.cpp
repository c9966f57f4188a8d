/*
 * Drives the coroutine runtime through its public interface: tasks and their abort, the channels,
 * locks and notifications tasks wait on, the blocking pool, and shutdown. Nearly all tests build a
 * runtime with four workers and pass block_on a main task, which runs on the calling thread while
 * spawned tasks run on the workers. The tasks share locals of the test or of the main task by
 * reference, so they are joined before those locals go away. Short sleeps give other tasks time to
 * reach a wait, while results are checked after a join or a bounded poll.
 */
#include "runtime/runtime.hpp"

#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rt = qelvok::rt;
using namespace std::chrono_literals;

// ASSERT_* cannot leave a coroutine; this one can.
#define CO_ASSERT_TRUE(cond)           \
  if (!(cond)) {                       \
    ADD_FAILURE() << "failed: " #cond; \
    co_return;                         \
  }

namespace {

// Four workers, whatever the machine has, so tests can count on tasks running side by side. The
// hook receives failures that nobody joins; without an argument it is empty.
rt::Runtime::Options small(rt::FailureHook hook = {}) {
  rt::Runtime::Options o;
  o.worker_threads = 4;
  o.on_unjoined_failure = std::move(hook);
  return o;
}

// Polls `pred` on the calling task until it holds (generous bound; the machine may be loaded).
template <class Pred>
rt::Task<bool> eventually(Pred pred) {
  // 3000 rounds of 5 ms give at least 15 seconds. Sleeping suspends the task instead of blocking
  // its thread, so other tasks can go on.
  for (int i = 0; i < 3000; ++i) {
    if (pred()) co_return true;
    co_await rt::sleep(5ms);
  }
  // One last look, since the condition may have come true during the final sleep.
  co_return pred();
}

// Counts destructions: shows that a task's frame was dropped.
struct Tracker {
  // Must outlive each frame that holds a tracker, since the destructor writes through it. The
  // tests therefore declare their counters outside the tasks.
  std::atomic<int>* count;
  ~Tracker() { count->fetch_add(1); }
};

}  // namespace

// Limits the calling thread to one processor and checks that a runtime with default options starts
// one worker. The worker count has to follow the affinity mask, not the number of processors in
// the machine.
TEST(Runtime, WorkersFollowTheProcessorsThisProcessMayUse) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof(saved), &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first processor in the current mask. Processor 0 may not be in it, for example in a
  // container with a restricted set.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
  const unsigned available = rt::available_parallelism();
  unsigned workers = 0;
  {
    rt::Runtime runtime;
    workers = runtime.worker_count();
  }
  // The old mask is put back before the expectations run. Otherwise the rest of the process's
  // tests would go on with one processor.
  ASSERT_EQ(::sched_setaffinity(0, sizeof(saved), &saved), 0);
  EXPECT_EQ(available, 1u);
  EXPECT_EQ(workers, 1u);
  // Reading the count again after the mask is restored shows that it is not cached from the first
  // call.
  EXPECT_EQ(rt::available_parallelism(), static_cast<unsigned>(CPU_COUNT(&saved)));
}

// block_on takes either a ready task or a callable that makes one. It returns the task's value,
// and an exception that leaves the task is thrown again in the caller.
TEST(Runtime, BlockOnReturnsValueAndRethrows) {
  rt::Runtime runtime(small());
  EXPECT_EQ(runtime.block_on([]() -> rt::Task<int> { co_return 42; }()), 42);
  int base = 40;  // a callable keeps its captures alive while its task runs
  // The lambda is passed without being called. A coroutine lambda reads its captures through the
  // closure, so the closure has to live until the task ends; base is read after a suspension to
  // prove that it does.
  EXPECT_EQ(runtime.block_on([base]() -> rt::Task<int> {
    co_await rt::sleep(1ms);
    co_return base + 2;
  }),
            42);
  EXPECT_THROW(runtime.block_on([]() -> rt::Task<void> {
    throw std::runtime_error("main failed");
    // Never reached, but it is what makes the lambda a coroutine.
    co_return;
  }()),
               std::runtime_error);
}

TEST(Runtime, MainTaskRunsOnCallingThreadAndSpawnedTasksOnWorkers) {
  rt::Runtime runtime(small());
  // Kept so that the task can tell whether it runs on this thread, both before and after it
  // suspends.
  const auto caller = std::this_thread::get_id();
  runtime.block_on([&]() -> rt::Task<void> {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    auto h = rt::spawn([]() -> rt::Task<std::thread::id> { co_return std::this_thread::get_id(); });
    auto r = co_await h.join();
    EXPECT_TRUE(r.ok());
    // The spawned task ran on a worker, although the main task was waiting for it on the calling
    // thread.
    EXPECT_NE(r.value(), caller);
    EXPECT_EQ(std::this_thread::get_id(), caller);  // resumed on the calling thread
  }());
}

// A join gives exactly one of three outcomes: a value, a failure with a message, or an abort. The
// checks on both flags make sure that a failure never reads as an abort, nor the reverse.
TEST(Tasks, JoinTellsValueFailureAndAbortApart) {
  rt::Runtime runtime(small());
  runtime.block_on([]() -> rt::Task<void> {
    auto ok = rt::spawn([]() -> rt::Task<std::string> { co_return "value"; });
    auto failing = rt::spawn([]() -> rt::Task<int> {
      co_await rt::sleep(1ms);
      throw std::runtime_error("boom");
    });
    // Sleeps for an hour, so within the test only the abort can end it.
    auto forever = rt::spawn([]() -> rt::Task<void> { co_await rt::sleep(1h); });
    auto unit = rt::spawn([]() -> rt::Task<void> { co_return; });

    auto r1 = co_await ok.join();
    EXPECT_TRUE(r1.ok());
    EXPECT_EQ(r1.value(), "value");

    auto r2 = co_await failing.join();
    EXPECT_TRUE(r2.is_failure());
    EXPECT_FALSE(r2.is_aborted());
    // The message is the text of the exception thrown inside the task, carried over to the task
    // that joins.
    EXPECT_EQ(r2.error().message(), "boom");

    forever.abort();
    auto r3 = co_await forever.join();
    EXPECT_TRUE(r3.is_aborted());
    EXPECT_FALSE(r3.is_failure());

    auto r4 = co_await unit.join();
    EXPECT_TRUE(r4.ok());

    // A non-standard exception is a failure too.
    auto odd = rt::spawn([]() -> rt::Task<void> {
      // An int has no what() to read, so the runtime must also catch exceptions outside
      // std::exception.
      throw 7;
      co_return;
    });
    auto r5 = co_await odd.join();
    EXPECT_TRUE(r5.is_failure());
  }());
}

// An abort is a request that is carried out when the task suspends. Code between two suspension
// points always runs to its end, so a task that never suspends cannot be stopped.
TEST(Tasks, AbortTakesEffectAtTheNextSuspensionPoint) {
  rt::Runtime runtime(small());
  std::atomic<bool> started{false}, release{false}, passed_suspension{false};
  std::atomic<int> dropped{0};
  runtime.block_on([&]() -> rt::Task<void> {
    auto h = rt::spawn([&]() -> rt::Task<void> {
      Tracker t{&dropped};
      started = true;
      // Runs without suspending until released: the abort cannot interrupt this part.
      while (!release.load()) std::this_thread::sleep_for(1ms);
      co_await rt::yield_now();  // the next suspension point: the abort lands here
      passed_suspension = true;
    });
    // Waits until the task is inside its loop. An earlier abort would hit a task that had not
    // started, which is a different case.
    EXPECT_TRUE(co_await eventually([&] { return started.load(); }));
    h.abort();
    co_await rt::sleep(20ms);
    // The 20 ms gave the abort time to act, and the task still holds its worker thread.
    EXPECT_FALSE(h.is_finished());  // still in its synchronous part
    release = true;
    auto r = co_await h.join();
    EXPECT_TRUE(r.is_aborted());
    EXPECT_FALSE(passed_suspension.load());
    // The count is read right after the join, so the frame's locals must already be gone when an
    // aborted task reports its end.
    EXPECT_EQ(dropped.load(), 1);  // its locals were destroyed
  }());
}

TEST(Tasks, AbortBeforeStartAndAfterFinish) {
  rt::Runtime runtime(small());
  runtime.block_on([&]() -> rt::Task<void> {
    std::atomic<bool> ran{false};
    // Hold every worker busy so that the task cannot start before the abort.
    std::latch hold(1);
    std::vector<rt::JoinHandle<void>> blockers;
    std::atomic<int> busy{0};
    for (unsigned i = 0; i < runtime.worker_count(); ++i)
      blockers.push_back(rt::spawn([&]() -> rt::Task<void> {
        ++busy;
        hold.wait();
        co_return;
      }));
    // Once the count equals the number of workers, no thread is left that could start another
    // task. The main task still runs, because it has the calling thread.
    EXPECT_TRUE(co_await eventually([&] { return busy.load() == static_cast<int>(runtime.worker_count()); }));
    auto h = rt::spawn([&]() -> rt::Task<void> {
      ran = true;
      co_return;
    });
    h.abort();
    hold.count_down();
    auto r = co_await h.join();
    EXPECT_TRUE(r.is_aborted());
    // The body never began: an abort that comes before the first step drops the task without
    // running any of it.
    EXPECT_FALSE(ran.load());
    for (auto& b : blockers) EXPECT_TRUE((co_await b.join()).ok());

    auto done = rt::spawn([]() -> rt::Task<int> { co_return 5; });
    EXPECT_TRUE(co_await eventually([&] { return done.is_finished(); }));
    // The value is already stored, so the abort must neither replace nor lose it; the join still
    // gives 5.
    done.abort();  // no effect once finished
    auto r2 = co_await done.join();
    CO_ASSERT_TRUE(r2.ok());
    EXPECT_EQ(r2.value(), 5);
  }());
}

TEST(Tasks, AbortHandleAbortsFromAnotherTask) {
  rt::Runtime runtime(small());
  runtime.block_on([&]() -> rt::Task<void> {
    rt::Notify never;
    auto h = rt::spawn([&]() -> rt::Task<void> { co_await never.notified().wait(); });
    // The abort handle is separate from the join handle. The killer can hold one while the main
    // task keeps the other and joins.
    auto killer = rt::spawn([a = h.abort_handle()]() -> rt::Task<void> {
      a.abort();
      co_return;
    });
    EXPECT_TRUE((co_await killer.join()).ok());
    EXPECT_TRUE((co_await h.join()).is_aborted());
  }());
}

// Each failure has to be seen somewhere: by the join, or else by the hook. The two reported cases
// are a handle dropped before the failure and one dropped after it.
TEST(Tasks, FailureOfAnUnjoinedTaskGoesToTheHook) {
  std::mutex m;
  std::vector<std::string> reported;
  rt::Runtime runtime(small([&](std::string_view what) {
    // Tasks fail on worker threads, so the hook may run on several of them at once and needs the
    // lock.
    std::lock_guard lock(m);
    reported.emplace_back(what);
  }));
  runtime.block_on([&]() -> rt::Task<void> {
    // Dropped before it fails.
    rt::spawn([]() -> rt::Task<void> {
      co_await rt::sleep(5ms);
      throw std::runtime_error("lost failure");
    }).detach();
    // Failed, then dropped without a join.
    {
      auto h = rt::spawn([]() -> rt::Task<void> {
        throw std::runtime_error("late drop");
        co_return;
      });
      // The handle is destroyed at the end of this block, when the task has already failed. The
      // unread failure must be reported at that moment.
      EXPECT_TRUE(co_await eventually([&] { return h.is_finished(); }));
    }
    // Joined: not reported.
    auto joined = rt::spawn([]() -> rt::Task<void> {
      throw std::runtime_error("joined failure");
      co_return;
    });
    EXPECT_TRUE((co_await joined.join()).is_failure());
    // Aborted: not a failure.
    auto aborted = rt::spawn([]() -> rt::Task<void> { co_await rt::sleep(1h); });
    aborted.abort();
    // Without a join nobody learns of this abort, and the hook must not hear of it either.
    aborted.detach();
    EXPECT_TRUE(co_await eventually([&] {
      std::lock_guard lock(m);
      return reported.size() >= 2;
    }));
    // Two reports have arrived by now. The extra time lets a wrong third one, from the joined or
    // the aborted task, show up before the check.
    co_await rt::sleep(20ms);
  }());
  std::lock_guard lock(m);
  // The order of the two reports depends on timing, so they are compared as a multiset, which
  // still notices a duplicate.
  std::multiset<std::string> got(reported.begin(), reported.end());
  EXPECT_EQ(got, (std::multiset<std::string>{"late drop", "lost failure"}));
}

TEST(Watch, LatestValueLateSubscribersAndChanged) {
  rt::Runtime runtime(small());
  runtime.block_on([&]() -> rt::Task<void> {
    // Held by pointer so that the test can destroy the watch while receivers still exist.
    auto w = std::make_unique<rt::Watch<int>>(1);
    w->send(2);
    w->send(3);
    auto late = w->subscribe();
    EXPECT_EQ(late.get(), 3);  // sees the latest value
    // A new receiver counts the current value as seen, so changed() would wait for the next send.
    EXPECT_FALSE(late.has_changed());

    auto waiter = rt::spawn([rx = w->subscribe()]() mutable -> rt::Task<int> {
      bool ok = co_await rx.changed();
      EXPECT_TRUE(ok);
      co_return rx.get();
    });
    // Gives the waiter time to suspend, so that the send below has to wake it.
    co_await rt::sleep(10ms);
    w->send(4);
    auto r = co_await waiter.join();
    CO_ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), 4);

    // A change before changed() is called is not missed.
    EXPECT_TRUE(late.has_changed());
    // Returns at once, because 4 was sent after this receiver last looked.
    EXPECT_TRUE(co_await late.changed());
    EXPECT_EQ(late.get(), 4);

    // wait_for sees a value that already holds, and one that comes later.
    auto shut = rt::spawn([rx = w->subscribe()]() mutable -> rt::Task<std::optional<int>> {
      co_return co_await rx.wait_for([](int v) { return v >= 10; });
    });
    w->send_modify([](int& v) { v += 1; });
    w->send(10);
    auto r2 = co_await shut.join();
    CO_ASSERT_TRUE(r2.ok());
    EXPECT_EQ(r2.value(), std::optional<int>(10));

    // Closing (dropping the watch) ends waits with false.
    auto closing = rt::spawn([rx = w->subscribe()]() mutable -> rt::Task<bool> { co_return co_await rx.changed(); });
    co_await rt::sleep(10ms);
    // Destroys the sending side. The waiting receiver has to wake and get false, or the join below
    // would never finish.
    w.reset();
    auto r3 = co_await closing.join();
    CO_ASSERT_TRUE(r3.ok());
    EXPECT_FALSE(r3.value());
  }());
}

TEST(OneShot, DeliversOnceAndReportsClosedEnds) {
  rt::Runtime runtime(small());
  runtime.block_on([&]() -> rt::Task<void> {
    {
      auto [tx, rx] = rt::oneshot<std::string>();
      auto recv = rt::spawn(
          [r = std::move(rx)]() mutable -> rt::Task<std::optional<std::string>> { co_return co_await r.recv(); });
      co_await rt::sleep(5ms);
      // The receiver has moved into another task, but it still exists, so the sender is open.
      EXPECT_FALSE(tx.is_closed());
      EXPECT_TRUE(tx.send("hello"));
      auto r = co_await recv.join();
      CO_ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value(), std::optional<std::string>("hello"));
    }
    {
      // Receiver closed: the sender sees it, send fails, closed() completes.
      auto [tx, rx] = rt::oneshot<int>();
      // The sender moves into the watcher, which waits for the other end to close. After that
      // is_closed() must be true and send() must return false.
      auto watcher = rt::spawn([t = std::move(tx)]() mutable -> rt::Task<bool> {
        co_await t.closed();
        bool closed = t.is_closed();
        bool sent = t.send(1);
        co_return closed && !sent;
      });
      co_await rt::sleep(5ms);
      rx.close();
      auto r = co_await watcher.join();
      CO_ASSERT_TRUE(r.ok());
      EXPECT_TRUE(r.value());
      // recv() on a closed receiver returns nothing instead of waiting for a value that cannot
      // come.
      EXPECT_EQ(co_await rx.recv(), std::nullopt);
    }
    {
      // Sender dropped without sending: recv gives nothing.
      auto pair = rt::oneshot<int>();
      auto rx = std::move(pair.second);
      auto recv =
          rt::spawn([r = std::move(rx)]() mutable -> rt::Task<std::optional<int>> { co_return co_await r.recv(); });
      co_await rt::sleep(5ms);
      { auto gone = std::move(pair.first); }
      auto r = co_await recv.join();
      CO_ASSERT_TRUE(r.ok());
      // The waiting recv() was woken by the loss of the sender and gets an empty result, not an
      // error.
      EXPECT_EQ(r.value(), std::nullopt);
    }
    {
      // A value sent before recv is kept; a dropped receiver closes the sender.
      auto [tx, rx] = rt::oneshot<int>();
      EXPECT_TRUE(tx.send(9));
      // The value stays in the channel until it is asked for, so the order of send and receive
      // does not matter.
      EXPECT_EQ(co_await rx.recv(), std::optional<int>(9));
      auto [tx2, rx2] = rt::oneshot<int>();
      { auto gone = std::move(rx2); }
      EXPECT_TRUE(tx2.is_closed());
      EXPECT_FALSE(tx2.send(1));
    }
  }());
}

TEST(Semaphore, LimitsAndCloses) {
  rt::Runtime runtime(small());
  runtime.block_on([&]() -> rt::Task<void> {
    // Two permits for eight tasks, so most of them have to wait in acquire().
    rt::Semaphore sem(2);
    std::atomic<int> inside{0}, max_inside{0};
    std::vector<rt::JoinHandle<void>> hs;
    for (int i = 0; i < 8; ++i)
      hs.push_back(rt::spawn([&]() -> rt::Task<void> {
        auto permit = co_await sem.acquire();
        EXPECT_TRUE(permit.has_value());
        int now = ++inside;
        int seen = max_inside.load();
        // Raises the recorded maximum without a lock. A failed exchange loads the current maximum
        // into seen, so the loop ends once this task has stored its count or another has stored
        // one at least as high.
        while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {
        }
        co_await rt::sleep(2ms);
        --inside;
      }));
    for (auto& h : hs) EXPECT_TRUE((co_await h.join()).ok());
    EXPECT_LE(max_inside.load(), 2);
    // All permits have come back: each was returned when the task that held it ended.
    EXPECT_EQ(sem.available_permits(), 2u);

    // Close: a waiting acquire gets nothing, later ones too; held permits stay valid.
    auto held = sem.try_acquire(2);
    CO_ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(sem.try_acquire().has_value());
    auto waiting = rt::spawn([&]() -> rt::Task<bool> { co_return (co_await sem.acquire()).has_value(); });
    co_await rt::sleep(10ms);
    EXPECT_FALSE(waiting.is_finished());
    sem.close();
    auto r = co_await waiting.join();
    CO_ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.value());
    // After the close, acquire() returns at once with nothing instead of joining a queue.
    EXPECT_FALSE((co_await sem.acquire()).has_value());
    EXPECT_FALSE(sem.try_acquire().has_value());
    EXPECT_TRUE(sem.is_closed());
    held.reset();
    // A permit given back after the close is still counted, so releasing does not depend on the
    // semaphore being open.
    EXPECT_EQ(sem.available_permits(), 2u);
  }());
}

// Waiters are served in order of arrival, so a large request at the head holds back smaller ones
// behind it. Aborting the head has to remove it from the queue and let the next one be checked
// again.
TEST(Semaphore, AbortedWaiterDoesNotKeepPermitsFromOthers) {
  rt::Runtime runtime(small());
  runtime.block_on([&]() -> rt::Task<void> {
    rt::Semaphore sem(1);
    auto first = sem.try_acquire();
    CO_ASSERT_TRUE(first.has_value());
    // A big waiter queued first, then a small one. A zero-permit try succeeds only while nobody
    // waits (a try never passes a waiter), so it shows when the big one has queued.
    auto big = rt::spawn([&]() -> rt::Task<void> { (void)co_await sem.acquire(2); });
    // Bounds the polling below, so a waiter that never queues makes the test fail instead of hang.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sem.try_acquire(0).has_value() && std::chrono::steady_clock::now() < deadline) co_await rt::sleep(1ms);
    CO_ASSERT_TRUE(!sem.try_acquire(0).has_value());
    auto small_one = rt::spawn([&]() -> rt::Task<bool> { co_return (co_await sem.acquire(1)).has_value(); });
    first.reset();  // 1 permit free, the big waiter at the head needs 2
    co_await rt::sleep(10ms);
    // One permit is free and this task needs just one, but it may not overtake the waiter ahead of
    // it.
    EXPECT_FALSE(small_one.is_finished());  // arrival order is kept
    big.abort();
    EXPECT_TRUE((co_await big.join()).is_aborted());
    auto r = co_await small_one.join();  // the aborted head no longer blocks it
    CO_ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value());
    // The permit was a temporary inside small_one, so it has been returned by the time the join
    // completes.
    EXPECT_EQ(sem.available_permits(), 1u);
  }());
}

TEST(AsyncMutex, GuardIsHeldAcrossSuspension) {
  rt::Runtime runtime(small());
  runtime.block_on([&]() -> rt::Task<void> {
    rt::AsyncMutex mutex;
    // Plain integers on purpose: nothing but the lock protects them, so a hole in the exclusion
    // would show in max_inside or in total.
    int inside = 0, max_inside = 0, total = 0;  // guarded by `mutex`
    std::vector<rt::JoinHandle<void>> hs;
    for (int i = 0; i < 16; ++i)
      hs.push_back(rt::spawn([&]() -> rt::Task<void> {
        auto guard = co_await mutex.lock();
        ++inside;
        max_inside = std::max(max_inside, inside);
        // Suspends with the guard held. Meanwhile other tasks run and reach lock(), and each has
        // to wait until this one is resumed and ends.
        co_await rt::sleep(1ms);
        ++total;
        --inside;
      }));
    for (auto& h : hs) EXPECT_TRUE((co_await h.join()).ok());
    EXPECT_EQ(max_inside, 1);
    EXPECT_EQ(total, 16);
    EXPECT_FALSE(mutex.is_locked());

    // An aborted waiter leaves the queue; the lock still passes on.
    auto g = co_await mutex.lock();
    // try_lock() does not wait. It returns a guard that owns nothing while g holds the lock.
    EXPECT_FALSE(mutex.try_lock().owns_lock());
    auto aborted = rt::spawn([&]() -> rt::Task<void> { auto gg = co_await mutex.lock(); });
    auto next = rt::spawn([&]() -> rt::Task<void> { auto gg = co_await mutex.lock(); });
    co_await rt::sleep(10ms);
    aborted.abort();
    EXPECT_TRUE((co_await aborted.join()).is_aborted());
    // One waiter has been aborted by now. If its place in the queue were still there, the lock
    // could be handed to a task that no longer exists, and next would wait forever.
    g.unlock();
    EXPECT_TRUE((co_await next.join()).ok());
    EXPECT_FALSE(mutex.is_locked());
  }());
}

// A notification reaches those registered at that moment and is then forgotten. notified()
// registers at once, before anyone waits on its result.
TEST(Notify, WakesRegisteredWaitersAndStoresNoPermit) {
  rt::Runtime runtime(small());
  runtime.block_on([&]() -> rt::Task<void> {
    rt::Notify notify;
    // Registered before the notification: wakes even though it waits afterwards.
    auto early = notify.notified();
    notify.notify_waiters();
    EXPECT_TRUE(early.is_notified());
    co_await early.wait();

    // No stored permit: a registration after the notification waits for the next one.
    auto late = notify.notified();
    // The notification above came before this registration, so it does not count here.
    EXPECT_FALSE(late.is_notified());

    std::atomic<int> woken{0};
    std::vector<rt::JoinHandle<void>> hs;
    for (int i = 0; i < 5; ++i)
      hs.push_back(rt::spawn([&]() -> rt::Task<void> {
        co_await notify.wait();
        ++woken;
      }));
    // Gives the five tasks time to register. One that came after the notification would miss it
    // and never wake.
    co_await rt::sleep(20ms);
    EXPECT_EQ(woken.load(), 0);
    notify.notify_waiters();
    for (auto& h : hs) EXPECT_TRUE((co_await h.join()).ok());
    EXPECT_EQ(woken.load(), 5);
    // late has been registered since before the five tasks and is reached by the same call,
    // although nobody waited on it.
    EXPECT_TRUE(late.is_notified());
  }());
}

TEST(Mpsc, BoundedSendWaitsForRoom) {
  rt::Runtime runtime(small());
  runtime.block_on([&]() -> rt::Task<void> {
    // Room for two values: the first two sends finish at once and a third has to wait.
    auto [tx, rx] = rt::mpsc<int>(2);
    EXPECT_TRUE(co_await tx.send(1));
    EXPECT_TRUE(co_await tx.send(2));
    int v = 3;
    // try_send() answers Full where send() would suspend.
    EXPECT_EQ(tx.try_send(v), rt::TrySend::Full);
    std::atomic<bool> third_sent{false};
    // Works on its own copy of the sender, so tx stays usable here for the producers further down.
    auto sender = rt::spawn([&, t = tx]() mutable -> rt::Task<void> {
      EXPECT_TRUE(co_await t.send(3));
      third_sent = true;
    });
    co_await rt::sleep(20ms);
    EXPECT_FALSE(third_sent.load());  // back-pressure: no room
    // Taking the 1 frees a place. That lets the waiting send finish, and its 3 comes out after the
    // 2.
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(1));
    EXPECT_TRUE((co_await sender.join()).ok());
    EXPECT_TRUE(third_sent.load());
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(2));
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(3));

    // Many producers: everything arrives, per-producer order kept.
    std::vector<rt::JoinHandle<void>> producers;
    for (int p = 0; p < 4; ++p)
      producers.push_back(rt::spawn([t = tx, p]() mutable -> rt::Task<void> {
        // Packs the producer and its counter into one number: producer 2 sends 2007 as its eighth
        // value, which the reader splits into p = 2 and i = 7.
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(co_await t.send(p * 1000 + i));
      }));
    // Starts at -1 so that each producer's first value, 0, already counts as an increase.
    std::vector<int> last(4, -1);
    // Four producers with 50 values each make 200. They may mix freely; only the order within one
    // producer is checked.
    for (int n = 0; n < 200; ++n) {
      auto got = co_await rx.recv();
      EXPECT_TRUE(got.has_value());
      if (!got) break;
      int p = *got / 1000, i = *got % 1000;
      EXPECT_GT(i, last[p]);
      last[p] = i;
    }
    for (auto& h : producers) EXPECT_TRUE((co_await h.join()).ok());
  }());
}

TEST(Mpsc, ClosedEnds) {
  rt::Runtime runtime(small());
  runtime.block_on([&]() -> rt::Task<void> {
    {
      // All senders gone: queued values drain, then nothing.
      auto [tx, rx] = rt::mpsc<int>(4);
      EXPECT_TRUE(co_await tx.send(7));
      { auto gone = std::move(tx); }
      EXPECT_EQ(co_await rx.recv(), std::optional<int>(7));
      // With the queue empty and no sender left, recv() returns nothing instead of waiting.
      EXPECT_EQ(co_await rx.recv(), std::nullopt);
    }
    {
      // Receiver closed: a waiting send and later sends fail.
      auto [tx, rx] = rt::mpsc<int>(1);
      EXPECT_TRUE(co_await tx.send(1));
      auto blocked = rt::spawn([t = tx]() mutable -> rt::Task<bool> { co_return co_await t.send(2); });
      co_await rt::sleep(10ms);
      // Closes the channel while a send waits for room. That send and a later one return false.
      rx.close();
      auto r = co_await blocked.join();
      CO_ASSERT_TRUE(r.ok());
      EXPECT_FALSE(r.value());
      EXPECT_FALSE(co_await tx.send(3));
      EXPECT_TRUE(tx.is_closed());
      // Closing stops new values, but what was queued earlier can still be read.
      EXPECT_EQ(co_await rx.recv(), std::optional<int>(1));  // queued before close
    }
    {
      // An aborted send enqueues nothing and does not block later sends.
      auto [tx, rx] = rt::mpsc<int>(1);
      EXPECT_TRUE(co_await tx.send(1));
      // The channel is full, so this send can only wait, and the abort ends it there.
      auto aborted = rt::spawn([t = tx]() mutable -> rt::Task<void> { (void)co_await t.send(99); });
      co_await rt::sleep(10ms);
      aborted.abort();
      EXPECT_TRUE((co_await aborted.join()).is_aborted());
      EXPECT_EQ(co_await rx.recv(), std::optional<int>(1));
      EXPECT_TRUE(co_await tx.send(2));
      // The next value is 2, not 99: the aborted send left neither its value nor a claim on the
      // free place.
      EXPECT_EQ(co_await rx.recv(), std::optional<int>(2));
    }
  }());
}

// A value queued for a receiver that is gone can never be received: it is destroyed with the
// receiver, also one waiting for room and one that holds a sender of the same channel (as a
// queued job holds the server state that holds the queue's sender). Kept in the channel, such a
// value and the channel would keep each other alive.
TEST(Mpsc, ADroppedReceiverDestroysWhatIsQueued) {
  // Holds a sender of the channel it is queued in, which forms a cycle of ownership. Its
  // destructor counts, so the test can see whether the cycle was broken.
  struct Holder {
    Holder(rt::MpscSender<std::shared_ptr<Holder>> sender, std::atomic<int>* count)
        : tx(std::move(sender)), destroyed(count) {}
    ~Holder() { destroyed->fetch_add(1); }
    rt::MpscSender<std::shared_ptr<Holder>> tx;
    std::atomic<int>* destroyed;
  };
  std::atomic<int> destroyed{0};
  rt::Runtime runtime(small());
  runtime.block_on([&]() -> rt::Task<void> {
    auto [tx, rx] = rt::mpsc<std::shared_ptr<Holder>>(1);
    // Fills the single place, so the second holder has to wait for room.
    EXPECT_TRUE(co_await tx.send(std::make_shared<Holder>(tx, &destroyed)));
    // Waits for room (when it has started by the time the receiver goes).
    auto waiting = rt::spawn([t = tx, &destroyed]() mutable -> rt::Task<bool> {
      co_return co_await t.send(std::make_shared<Holder>(t, &destroyed));
    });
    co_await rt::sleep(20ms);
    { auto gone = std::move(rx); }
    auto refused = co_await waiting.join();
    CO_ASSERT_TRUE(refused.ok());
    // The waiting send is told that its value was not accepted.
    EXPECT_FALSE(refused.value());
    // Two holders are gone: the one in the queue and the one whose send was waiting. tx still
    // exists at this point, so it was not the end of the channel that freed them.
    EXPECT_EQ(destroyed.load(), 2);
    EXPECT_TRUE(tx.is_closed());
  }());
}

TEST(Blocking, SpawnBlockingRunsOnThePoolAndGrowsIt) {
  rt::Runtime::Options o = small();
  // A short keep-alive, so that idle pool threads end well within the time that eventually()
  // allows.
  o.blocking_keep_alive = 50ms;
  rt::Runtime runtime(o);
  runtime.block_on([&]() -> rt::Task<void> {
    const auto here = std::this_thread::get_id();
    auto id = co_await rt::spawn_blocking([] { return std::this_thread::get_id(); });
    // The function ran on a thread other than the one that awaits it, so blocking there does not
    // stop the main task.
    EXPECT_NE(id, here);
    co_await rt::block_in_place([] {});

    // Failures come back to the awaiting task.
    bool caught = false;
    try {
      // The exception is thrown on a pool thread and comes out of this co_await, where an ordinary
      // catch can take it.
      co_await rt::spawn_blocking([]() -> int { throw std::runtime_error("blocking failed"); });
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()) == "blocking failed";
    }
    EXPECT_TRUE(caught);

    // Eight jobs that can only finish together need eight threads at once.
    std::latch together(8);
    std::vector<rt::JoinHandle<void>> hs;
    for (int i = 0; i < 8; ++i)
      hs.push_back(
          rt::spawn([&]() -> rt::Task<void> { co_await rt::spawn_blocking([&] { together.arrive_and_wait(); }); }));
    for (auto& h : hs) EXPECT_TRUE((co_await h.join()).ok());
    EXPECT_GE(runtime.blocking_pool().thread_count(), 1u);
    // Idle threads exit.
    EXPECT_TRUE(co_await eventually([&] { return runtime.blocking_pool().thread_count() == 0; }));
  }());
}

TEST(Blocking, PoolNeverExceedsItsLimit) {
  // Uses a pool directly, without a runtime: at most 2 threads, which stay for 1000 ms when idle.
  rt::BlockingPool pool(2, 1000ms);
  std::atomic<int> running{0}, max_running{0}, done{0};
  std::latch finished(6);
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(pool.submit(rt::detail::UniqueJob([&] {
      int now = ++running;
      int seen = max_running.load();
      while (now > seen && !max_running.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(5ms);
      --running;
      ++done;
      // Comes last in the job, so once the latch opens all six have already updated running and
      // done.
      finished.count_down();
    })));
  finished.wait();
  // Six jobs were ready at once, so more threads would have shown up here as a higher count.
  EXPECT_LE(max_running.load(), 2);
  EXPECT_LE(pool.thread_count(), 2u);
  pool.shutdown();
  EXPECT_EQ(done.load(), 6);
  // After shutdown submit() returns false, and the caller learns that the job will not run.
  EXPECT_FALSE(pool.submit(rt::detail::UniqueJob([] {})));
}

// Four tasks are left waiting in different ways: on a notification, on a timer, on a channel and
// on blocking work. Shutdown has to destroy all four frames without resuming them, and still wait
// for the blocking job that is already running.
TEST(Shutdown, DropsPendingTasksAndWaitsForRunningBlockingWork) {
  std::atomic<int> dropped{0};
  std::atomic<bool> blocking_started{false}, blocking_finished{false}, resumed{false};
  // Held by pointer so that the runtime can be destroyed while state and tx live on.
  auto runtime = std::make_unique<rt::Runtime>(small());
  auto state = std::make_shared<rt::Notify>();
  auto [tx, rx] = rt::mpsc<int>(1);
  runtime->block_on([&]() -> rt::Task<void> {
    rt::spawn([&dropped, state]() -> rt::Task<void> {
      Tracker t{&dropped};
      co_await state->notified().wait();
    }).detach();
    rt::spawn([&dropped]() -> rt::Task<void> {
      Tracker t{&dropped};
      co_await rt::sleep(1h);
    }).detach();
    // The receiver moves into this task's frame, so dropping the frame also closes the channel.
    // The last check of the test relies on that.
    rt::spawn([&dropped, &resumed, r = std::move(rx)]() mutable -> rt::Task<void> {
      Tracker t{&dropped};
      co_await r.recv();
      resumed = true;
    }).detach();
    rt::spawn([&]() -> rt::Task<void> {
      Tracker t{&dropped};
      co_await rt::spawn_blocking([&] {
        blocking_started = true;
        // Longer than the 10 ms pause before block_on returns, so the job is normally still
        // running when shutdown begins.
        std::this_thread::sleep_for(200ms);
        blocking_finished = true;
      });
      resumed = true;
    }).detach();
    // The job must have begun: shutdown is expected to wait for running work, and this test makes
    // no claim about jobs still in the queue.
    EXPECT_TRUE(co_await eventually([&] { return blocking_started.load(); }));
    co_await rt::sleep(10ms);
  }());
  runtime->shutdown();
  EXPECT_TRUE(blocking_finished.load());  // waited for
  // The blocking job did finish, but the task that awaited it must not go on to set this flag.
  EXPECT_FALSE(resumed.load());           // nothing was resumed
  EXPECT_EQ(dropped.load(), 4);           // every pending frame was destroyed
  // A task spawned after shutdown never runs; its handle reads as finished.
  std::atomic<bool> late_ran{false};
  // The flag is passed as an argument, not captured: the lambda is called on the spot, so its
  // closure would be gone before a task could run.
  auto late = runtime->spawn([](std::atomic<bool>* ran) -> rt::Task<void> {
    *ran = true;
    co_return;
  }(&late_ran));
  EXPECT_TRUE(late.is_finished());
  EXPECT_FALSE(late_ran.load());
  runtime.reset();
  // Primitives outliving the runtime stay usable.
  state->notify_waiters();
  int v = 1;
  // The result is Closed, not Full, because the receiver was destroyed with its task.
  EXPECT_EQ(tx.try_send(v), rt::TrySend::Closed);
}

// The type is the key: an int and a string are stored side by side, and get() returns null for a
// type that was never set.
TEST(TaskContext, HoldsOneValuePerType) {
  rt::TaskContext ctx;
  EXPECT_EQ(ctx.get<int>(), nullptr);
  ctx.set<int>(3);
  ctx.set<std::string>("slot");
  ASSERT_NE(ctx.get<int>(), nullptr);
  EXPECT_EQ(*ctx.get<int>(), 3);
  EXPECT_EQ(*ctx.get<std::string>(), "slot");
}

// Tasks hold or wait for a permit and the lock at the moment they are aborted. A permit or lock
// granted to a task just as it is aborted must be given back, or the final counts are wrong.
TEST(Stress, AbortsRacingWakeupsLoseNoPermitAndNoLock) {
  rt::Runtime runtime(small());
  runtime.block_on([&]() -> rt::Task<void> {
    rt::Semaphore sem(3);
    rt::AsyncMutex mutex;
    std::vector<rt::JoinHandle<void>> hs;
    for (int i = 0; i < 200; ++i)
      hs.push_back(rt::spawn([&sem, &mutex, i]() -> rt::Task<void> {
        auto permit = co_await sem.acquire();
        // Half of the tasks yield while holding a permit, which varies the points at which an
        // abort can land.
        if (i % 2 == 0) co_await rt::yield_now();
        auto guard = co_await mutex.lock();
        if (i % 5 == 0) co_await rt::sleep(std::chrono::microseconds(100));
      }));
    // Aborts tasks 0, 3, 6 and so on up to 198, which makes 67. Yielding after the even ones lets
    // tasks run between the aborts.
    for (std::size_t i = 0; i < hs.size(); i += 3) {
      hs[i].abort();
      if (i % 2 == 0) co_await rt::yield_now();
    }
    int aborted = 0;
    for (auto& h : hs) {
      auto r = co_await h.join();
      EXPECT_FALSE(r.is_failure());
      aborted += r.is_aborted() ? 1 : 0;
    }
    // An upper limit and not an exact number, since some tasks finish before their abort arrives
    // and then count as normal.
    EXPECT_LE(aborted, 67);
    // Every task has been joined, so all three permits must be back and the lock must be free.
    EXPECT_EQ(sem.available_permits(), 3u);
    EXPECT_FALSE(mutex.is_locked());
  });
}
