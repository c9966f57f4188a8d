/*
 * Turns a claimed notification reservation into a job and gets it run after everything reserved
 * before it. hand_off_notification claims the reservation, the dispatch waits for the
 * predecessor's barrier, and only then does the job enter the queue, so the queue itself never has
 * to sort anything. Responsibility for the notification's own barrier passes from reservation to
 * guard to job, and a holder that dies early redirects it to the predecessor.
 */
#include "lsp/core/notification_worker.hpp"

#include <stdexcept>

#include "lsp/scan/named_task.hpp"
#include "lsp/core/state.hpp"
#include "profiling/log.hpp"

namespace qelvok::lsp {

NotificationJob::NotificationJob(rt::Task<void> body_, BarrierPtr own_, BarrierPtr prev_,
                                 std::optional<rt::Semaphore::Permit> slot_permit_)
    : body(std::move(body_)),
      own(std::move(own_)),
      prev(std::move(prev_)),
      slot_permit(std::move(slot_permit_)) {}

NotificationJob::~NotificationJob() {
  // Covers a job dropped from the queue as well as one whose body threw, since both leave done
  // false.
  if (!done.load(std::memory_order_acquire) && own) own->redirect(prev);
  // The slot permit goes back with the member's destruction.
}

rt::Task<void> run_notification_job(NotificationJobBox job) {
  if (job->body) {
    // The local task ends with this block, so what it owned is released before any waiting request
    // wakes. A throw skips the two steps after the block and leaves the redirect to the
    // destructor.
    auto body = std::move(*job->body);
    job->body.reset();
    co_await std::move(body);
  }
  job->done.store(true, std::memory_order_release);
  job->own->open();
}

rt::Task<void> notification_worker(NotificationOrdering::QueueReceiver receiver) {
  for (;;) {
    auto job = co_await receiver.recv();
    if (!job) co_return;
    co_await scan::run_named_task("notification handler", run_notification_job(std::move(*job)));
  }
}

void start_notification_worker(ServerState& state) {
  std::optional<NotificationOrdering::QueueReceiver> receiver;
  auto& slot = *state.notification_ordering.receiver_slot;
  {
    std::lock_guard lock(slot.lock);
    receiver = std::move(slot.receiver);
    // A moved-from optional still counts as engaged; without the reset a second call would take
    // the emptied receiver and spawn another worker.
    slot.receiver.reset();
  }
  if (!receiver) return;
  state.notification_ordering.worker_started->store(true, std::memory_order_release);
  rt::spawn(notification_worker(std::move(*receiver))).detach();
}

namespace state {

namespace {

// Responsible for `own` while the dispatch waits for its predecessor or for room in the
// queue; dropped still holding it, it redirects `own` to `prev`.
struct DispatchGuard {
  BarrierPtr prev;
  BarrierPtr own;
  bool holds = true;
  ~DispatchGuard() {
    if (holds && own) own->redirect(prev);
  }
};

}  // namespace

rt::Task<void> dispatch_notification(NotificationReservation reservation, rt::Task<void> body,
                                     std::optional<rt::Semaphore::Permit> slot_permit) {
  DispatchGuard guard{reservation.prev(), reservation.own()};
  // The guard exists before the reservation lets go, so own is never without a holder.
  reservation.disarm();
  const NotificationOrdering parts = reservation.parts();

  // With three notifications, the third waits on the second's barrier; if the second was
  // abandoned, that barrier leads on to the first's.
  co_await wait_barrier_open(guard.prev);

  auto job = std::make_shared<NotificationJob>(std::move(body), guard.own, guard.prev,
                                               std::move(slot_permit));
  if (!parts.worker_started->load(std::memory_order_acquire)) {
    guard.holds = false;
    co_await run_notification_job(std::move(job));
    co_return;
  }
  // The queue gets a copy of the job's reference, so a closed queue leaves the job here.
  if (co_await parts.worker_queue->send(job)) {
    guard.holds = false;
    co_return;
  }
  QELVOK_WARN("qelvok_lsp::state", "notification worker is gone; running the handler inline");
  guard.holds = false;
  co_await run_notification_job(std::move(job));
}

rt::Task<void> spawn_notification_dispatch(NotificationReservation reservation,
                                           rt::Task<void> body) {
  // Taking the permit before spawning bounds the detached dispatches: with 1024 unfinished, the
  // next caller waits here.
  auto permit = co_await reservation.parts().sender_slots->acquire();
  if (!permit) throw std::logic_error("notification sender slots stay open");
  rt::spawn(dispatch_notification(std::move(reservation), std::move(body), std::move(permit)))
      .detach();
}

}  // namespace state

rt::Task<void> hand_off_notification(ServerState& state, OrderingSlot* slot, rt::Task<void> body) {
  auto reservation = transport::claim_notification_reservation(slot, state.notification_ordering);
  if (state.notification_ordering.worker_started->load(std::memory_order_acquire)) {
    co_await state::spawn_notification_dispatch(std::move(reservation), std::move(body));
  } else {
    co_await state::dispatch_notification(std::move(reservation), std::move(body), std::nullopt);
  }
}

}  // namespace qelvok::lsp
