/*
 * Runs notification bodies and requests as tasks on a four-worker runtime and checks, through one
 * shared journal, the order in which they take effect. Each notification reserves a closed barrier
 * whose predecessor is the barrier reserved just before it; its body starts once the predecessor
 * opens, and a request waits on the barrier that was newest when it was read. Ordering values must
 * therefore be taken in the reading code, before a task is spawned. A barrier is settled either by
 * opening or by redirecting its waiters to its predecessor, and the later tests check both
 * outcomes directly on the barriers, without spawned handlers for the most part.
 */
#include "lsp/core/notification_ordering.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace {

using namespace qelvok;
using lsp::BarrierPtr;
using lsp::MessageOrdering;
using lsp::NotificationBarrier;
using lsp::NotificationOrdering;
using lsp::NotificationReservation;
using lsp::OrderingSlot;

// What the test records, in the order it happens.
struct Journal {
  // Tasks on different workers add entries, so both methods take this lock; snapshot() returns a
  // copy, which stays valid after the lock is released.
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string e) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(e));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

// The hand-off a notification handler makes: take the reservation over, wait for the
// predecessors, run the body, open the barrier; a body that throws leaves it redirected.
rt::Task<void> run_after_predecessors(NotificationReservation reservation,
                                      std::function<rt::Task<void>()> body, Journal& journal) {
  // Lives in the coroutine frame and settles the barrier however the coroutine ends: unless done
  // was set, whoever waits on own is sent on to prev, so one abandoned notification cannot block
  // those after it.
  struct Guard {
    BarrierPtr prev, own;
    bool done = false;
    ~Guard() {
      if (!done) own->redirect(prev);
    }
  } guard{reservation.prev(), reservation.own()};
  // From here the guard alone answers for the barrier. An armed reservation redirects its barrier
  // when dropped, so it is disarmed only once the guard holds both pointers.
  reservation.disarm();
  co_await lsp::state::wait_barrier_open(guard.prev);
  try {
    co_await body();
    // Reached only when the body returned normally; a throw skips both this and the open, leaving
    // done false for the guard's redirect.
    guard.done = true;
    guard.own->open();
  } catch (const std::exception& e) {
    // The failure is recorded before the guard is destroyed, so it stands in the journal ahead of
    // anything the redirect lets through. The exception stops here and the task ends normally.
    journal.add(std::string("failed: ") + e.what());
  }
}

// Reads one notification: takes its ordering value in reading order, claims it as a handler
// would, and spawns the hand-off.
rt::JoinHandle<void> read_notification(const NotificationOrdering& ordering,
                                       std::function<rt::Task<void>()> body, Journal& journal) {
  // Taking and claiming happen in the caller, not in the spawned task. The order of calls to this
  // function thus fixes the chain, whichever worker runs a task first.
  OrderingSlot slot{lsp::take_message_ordering(ordering, false, "textDocument/didChange")};
  auto reservation = lsp::transport::claim_notification_reservation(&slot, ordering);
  EXPECT_TRUE(reservation.armed());
  return rt::spawn(run_after_predecessors(std::move(reservation), std::move(body), journal));
}

// Reads one request: captures the current barrier now; the handler waits at the gate.
rt::JoinHandle<void> read_request(const NotificationOrdering& ordering, std::string name,
                                  Journal& journal) {
  // Shared with the task because the handler reads the slot after this function has returned.
  auto slot = std::make_shared<OrderingSlot>(
      OrderingSlot{lsp::take_message_ordering(ordering, true, "textDocument/hover")});
  // The lambda captures nothing and receives everything as parameters, which are kept in the
  // coroutine frame. Captures would live in the closure, and that is gone once this function
  // returns, while the task may still be waiting. The two references must outlive the task.
  auto handler = [](std::shared_ptr<OrderingSlot> slot, const NotificationOrdering& ordering,
                    std::string name, Journal& journal) -> rt::Task<void> {
    co_await lsp::server::await_prior_notifications(slot.get(), ordering);
    journal.add(name);
  };
  return rt::spawn(handler(slot, ordering, std::move(name), journal));
}

std::function<rt::Task<void>()> body_that_records(Journal& journal, std::string name) {
  return [&journal, name]() -> rt::Task<void> {
    // The pause leaves room for a later body to overtake this one if the barriers did not hold it
    // back.
    co_await rt::sleep(std::chrono::milliseconds(2));
    journal.add(name);
  };
}

rt::Runtime::Options four_workers() {
  rt::Runtime::Options options;
  options.worker_threads = 4;
  return options;
}

class NotificationOrderingTest : public ::testing::Test {
 protected:
  // Declared first, so destroyed last, after the ordering and the journal that tasks refer to.
  // Tests that spawn tasks join them before block_on returns.
  rt::Runtime runtime{four_workers()};
  NotificationOrdering ordering;
  Journal journal;
};

TEST_F(NotificationOrderingTest, BodiesRunOneAtATimeInReadingOrderAndRequestsFollowThem) {
  runtime.block_on([&]() -> rt::Task<void> {
    std::vector<rt::JoinHandle<void>> handles;
    for (int i = 0; i < 20; ++i) {
      handles.push_back(read_notification(ordering, body_that_records(journal, "n" + std::to_string(i)),
                                          journal));
      // Places a request after n4, n9, n14 and n19, named r4, r9, r14 and r19.
      if (i % 5 == 4) handles.push_back(read_request(ordering, "r" + std::to_string(i), journal));
    }
    for (auto& h : handles) co_await h.join();
  }());
  const auto entries = journal.snapshot();
  std::vector<std::string> bodies;
  for (const auto& e : entries) {
    if (e[0] == 'n') bodies.push_back(e);
  }
  ASSERT_EQ(bodies.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(bodies[i], "n" + std::to_string(i));
  // A request comes after every notification read before it.
  for (int r = 4; r < 20; r += 5) {
    const auto pos = [&](const std::string& name) {
      return std::find(entries.begin(), entries.end(), name) - entries.begin();
    };
    // Comparing with one notification is enough: the bodies were just shown to be in order, so r9
    // after n9 is also after n0 to n8.
    EXPECT_GT(pos("r" + std::to_string(r)), pos("n" + std::to_string(r)));
  }
}

TEST_F(NotificationOrderingTest, RequestWaitsOnlyForNotificationsReadBeforeIt) {
  runtime.block_on([&]() -> rt::Task<void> {
    auto [release_tx, release_rx] = rt::oneshot<rt::Unit>();
    auto release = std::make_shared<rt::OneShotReceiver<rt::Unit>>(std::move(release_rx));
    auto n1 = read_notification(ordering, body_that_records(journal, "n1"), journal);
    auto r1 = read_request(ordering, "r1", journal);
    // n2 cannot finish before r1 has been answered: r1 must not wait for it.
    auto n2 = read_notification(
        ordering,
        [&, release]() -> rt::Task<void> {
          co_await release->recv();
          journal.add("n2");
        },
        journal);
    auto r2 = read_request(ordering, "r2", journal);
    // Joined before the release is sent: if r1 waited for n2, neither could finish and the test
    // would hang here.
    co_await r1.join();
    release_tx.send(rt::Unit{});
    co_await n1.join();
    co_await n2.join();
    co_await r2.join();
  }());
  EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"n1", "r1", "n2", "r2"}));
}

TEST_F(NotificationOrderingTest, BodyThatThrowsIsReportedAndTheChainGoesOn) {
  runtime.block_on([&]() -> rt::Task<void> {
    auto n1 = read_notification(ordering, body_that_records(journal, "n1"), journal);
    auto n2 = read_notification(
        ordering, []() -> rt::Task<void> { throw std::runtime_error("boom"); co_return; }, journal);
    auto r = read_request(ordering, "r", journal);
    auto n3 = read_notification(ordering, body_that_records(journal, "n3"), journal);
    co_await n1.join();
    co_await n2.join();
    co_await r.join();
    co_await n3.join();
  }());
  const auto entries = journal.snapshot();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0], "n1");
  EXPECT_EQ(entries[1], "failed: boom");
  // The request and n3 both only needed n2 abandoned.
  EXPECT_TRUE((entries[2] == "r" && entries[3] == "n3") || (entries[2] == "n3" && entries[3] == "r"));
}

TEST_F(NotificationOrderingTest, GatePassesAtOnceBeforeAnyNotification) {
  auto barrier = lsp::state::current_notification_barrier(ordering);
  EXPECT_TRUE(barrier->is_open());
  // The fresh open barrier is not stored: the first reservation's predecessor is another one.
  auto first = lsp::state::reserve_notification(ordering);
  EXPECT_TRUE(first.prev()->is_open());
  EXPECT_NE(first.prev(), barrier);
  EXPECT_FALSE(first.own()->is_open());
  EXPECT_EQ(lsp::state::current_notification_barrier(ordering), first.own());
  // Opened by hand; the still armed reservation then has nothing to redirect when it is dropped.
  first.own()->open();
  runtime.block_on([&]() -> rt::Task<void> {
    co_await lsp::server::await_prior_notifications(nullptr, ordering);
  }());
}

TEST_F(NotificationOrderingTest, UnclaimedNotificationHoldsRequestsUntilItsHandlingEnds) {
  // "initialized" or "didFocusFile": the handler never claims.
  auto unclaimed = std::make_optional<OrderingSlot>(
      OrderingSlot{lsp::take_message_ordering(ordering, false, "didFocusFile")});
  ASSERT_TRUE(unclaimed->ordering.has_value());
  auto request_barrier = lsp::state::current_notification_barrier(ordering);
  EXPECT_FALSE(request_barrier->is_open());
  unclaimed.reset();  // the handling ends: redirected to its (open) predecessor
  // is_open() reports the barrier's own state only. It stays closed after a redirect, and waiters
  // get through by following the target.
  EXPECT_FALSE(request_barrier->is_open());
  EXPECT_NE(request_barrier->redirect_target(), nullptr);
  runtime.block_on([&]() -> rt::Task<void> {
    co_await lsp::state::wait_barrier_open(request_barrier);
  }());
}

TEST_F(NotificationOrderingTest, ClaimedButNeverDispatchedIsRedirected) {
  OrderingSlot slot{lsp::take_message_ordering(ordering, false, "textDocument/didOpen")};
  BarrierPtr own;
  {
    auto reservation = lsp::transport::claim_notification_reservation(&slot, ordering);
    own = reservation.own();
  }
  EXPECT_NE(own->redirect_target(), nullptr);
  // The transport's copy is claimed: dropping it now changes nothing more.
  slot.ordering.reset();
}

TEST_F(NotificationOrderingTest, SecondClaimGetsAFreshReservationOrderedAfter) {
  OrderingSlot slot{lsp::take_message_ordering(ordering, false, "textDocument/didOpen")};
  auto first = lsp::transport::claim_notification_reservation(&slot, ordering);
  auto second = lsp::transport::claim_notification_reservation(&slot, ordering);
  EXPECT_TRUE(second.armed());
  // The first claim used up the slot's reservation, so the second had to make a new one, chained
  // behind it.
  EXPECT_EQ(second.prev(), first.own());
  // No slot at all: also a fresh one.
  auto third = lsp::transport::claim_notification_reservation(nullptr, ordering);
  EXPECT_EQ(third.prev(), second.own());
  // A request's slot has no reservation to claim.
  OrderingSlot request{lsp::take_message_ordering(ordering, true, "textDocument/hover")};
  auto fourth = lsp::transport::claim_notification_reservation(&request, ordering);
  EXPECT_EQ(fourth.prev(), third.own());
  // Disarmed, the reservations leave their barriers as they are when dropped; nothing waits on
  // them here.
  for (auto* r : {&first, &second, &third, &fourth}) r->disarm();
}

TEST_F(NotificationOrderingTest, BypassingMethodsGetNoOrdering) {
  for (const char* m : {"exit", "$/cancelRequest", "window/workDoneProgress/cancel"}) {
    EXPECT_FALSE(lsp::take_message_ordering(ordering, false, m).has_value()) << m;
  }
  // Nothing was reserved: the gate is still open.
  EXPECT_TRUE(lsp::state::current_notification_barrier(ordering)->is_open());
  // Any other notification, handled or not, is ordered; a request never reserves.
  EXPECT_TRUE(lsp::take_message_ordering(ordering, true, "exit")->is_request());
  auto other = lsp::take_message_ordering(ordering, false, "unknown/method");
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->is_request());
}

TEST_F(NotificationOrderingTest, RedirectChainIsFollowedToItsEnd) {
  auto b1 = NotificationBarrier::make_closed();
  auto b2 = NotificationBarrier::make_closed();
  auto b3 = NotificationBarrier::make_closed();
  b3->redirect(b2);
  b2->redirect(b1);
  b3->redirect(NotificationBarrier::make_open());  // the first target stays
  EXPECT_EQ(b3->redirect_target(), b2);
  runtime.block_on([&]() -> rt::Task<void> {
    auto waiter = rt::spawn(lsp::state::wait_barrier_open(b3));
    // Gives the waiter time to reach b1 through b3 and b2 before it is checked to be still
    // waiting.
    co_await rt::sleep(std::chrono::milliseconds(5));
    EXPECT_FALSE(waiter.is_finished());
    // Only the end of the chain opens; b2 and b3 stay closed, yet the waiter on b3 finishes.
    b1->open();
    auto result = co_await waiter.join();
    EXPECT_TRUE(result.ok());
  }());
  // Opening twice is harmless; redirecting an open barrier does nothing.
  b1->open();
  b1->redirect(b2);
  EXPECT_EQ(b1->redirect_target(), nullptr);
}

TEST_F(NotificationOrderingTest, SenderSlotsAreBoundedAt1024) {
  std::vector<rt::Semaphore::Permit> permits;
  for (std::size_t i = 0; i < 1024; ++i) {
    auto p = ordering.sender_slots->try_acquire();
    ASSERT_TRUE(p.has_value());
    // Keeping the permits holds the slots taken; dropping one with pop_back() below frees exactly
    // one slot.
    permits.push_back(std::move(*p));
  }
  EXPECT_FALSE(ordering.sender_slots->try_acquire().has_value());
  permits.pop_back();
  EXPECT_TRUE(ordering.sender_slots->try_acquire().has_value());
}

}  // namespace
