#pragma once

// Hand-off of state-changing notifications to the one notification worker, which applies
// their work one at a time in reading order, each in a task of its own.

#include <atomic>
#include <optional>

#include "lsp/core/notification_ordering.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {

struct ServerState;

// One notification's work as handed to the worker. Running it to its end opens `own`;
// dropping it unfinished redirects `own` to `prev`, so requests behind an abandoned
// notification wait only for the ones before it.
struct NotificationJob {
  NotificationJob(rt::Task<void> body, BarrierPtr own, BarrierPtr prev,
                  std::optional<rt::Semaphore::Permit> slot_permit);
  ~NotificationJob();
  NotificationJob(const NotificationJob&) = delete;
  NotificationJob& operator=(const NotificationJob&) = delete;

  std::optional<rt::Task<void>> body;
  BarrierPtr own;
  BarrierPtr prev;
  // Returned to the notification sender slots when the job is dropped.
  std::optional<rt::Semaphore::Permit> slot_permit;
  std::atomic<bool> done{false};
};

// Runs a job's body; when it finishes, marks the job done and opens its barrier.
rt::Task<void> run_notification_job(NotificationJobBox job);

// Runs queued jobs one at a time, each in a task of its own, until the queue is closed and
// empty. A job that fails is logged ("notification handler panicked: ...") and the next runs.
rt::Task<void> notification_worker(NotificationOrdering::QueueReceiver receiver);

// Takes the worker queue's receiver out of the state, sets the worker-started flag and spawns
// the worker. Done once at start-up, before the first message is read.
void start_notification_worker(ServerState& state);

namespace state {

// Runs `body` after every notification reserved before it has been applied or abandoned: on
// the worker, or in place while no worker has been started or once it is gone.
rt::Task<void> dispatch_notification(NotificationReservation reservation, rt::Task<void> body,
                                     std::optional<rt::Semaphore::Permit> slot_permit);

// Takes one of the notification sender slots (waiting while all are taken) and spawns the
// dispatch as a detached task; resolves without waiting for it.
rt::Task<void> spawn_notification_dispatch(NotificationReservation reservation,
                                           rt::Task<void> body);

}  // namespace state

// What each state-changing notification handler does with its work: claims the notification's
// reservation (with the state's ordering as fallback) and hands the work to the dispatch.
rt::Task<void> hand_off_notification(ServerState& state, OrderingSlot* slot, rt::Task<void> body);

}  // namespace qelvok::lsp
