/*
 * Orders incoming messages with a chain of barriers, one per reserved notification. Reserving
 * makes a closed barrier current and remembers the one before it; a request captures the current
 * barrier without changing it and later waits until that barrier opens. A reservation dropped
 * while it still owes its barrier redirects it to its predecessor, so waiters move down the chain
 * instead of hanging. Chain order is the order of the reserve calls, so `take_message_ordering`
 * has to be called in arrival order.
 */
#include "lsp/core/notification_ordering.hpp"

#include <stdexcept>
#include <utility>

namespace qelvok::lsp {

// ---- NotificationBarrier ----------------------------------------------------------------------

NotificationBarrier::NotificationBarrier() = default;
NotificationBarrier::~NotificationBarrier() = default;

BarrierPtr NotificationBarrier::make_open() {
  auto b = std::make_shared<NotificationBarrier>();
  b->open_.store(true, std::memory_order_release);
  return b;
}

BarrierPtr NotificationBarrier::make_closed() { return std::make_shared<NotificationBarrier>(); }

void NotificationBarrier::open() {
  // The exchange lets only the first call wake the waiters; repeated opens do nothing.
  if (!open_.exchange(true, std::memory_order_acq_rel)) wake_.notify_waiters();
}

void NotificationBarrier::redirect(BarrierPtr target) {
  if (is_open()) return;
  std::lock_guard lock(lock_);
  // Checked again under the lock because the barrier may have been opened or redirected since the
  // first check. The first redirect wins, and a later target is ignored.
  if (!is_open() && !redirect_) {
    redirect_ = std::move(target);
    // Woken waiters resume on their own executors, never inline, so waking under the lock is safe.
    wake_.notify_waiters();
  }
}

BarrierPtr NotificationBarrier::redirect_target() const {
  std::lock_guard lock(lock_);
  return redirect_;
}

// ---- NotificationOrdering ---------------------------------------------------------------------

NotificationOrdering::NotificationOrdering()
    : receiver_slot(std::make_shared<ReceiverSlot>()),
      worker_started(std::make_shared<std::atomic<bool>>(false)),
      current_barrier(std::make_shared<CurrentBarrier>()),
      sender_slots(std::make_shared<rt::Semaphore>(kSenderSlots)) {
  // The parts are held by shared pointers, so a copy of the ordering, such as the one in each
  // reservation, works on the same queue, slots and current barrier.
  auto [sender, receiver] = rt::mpsc<NotificationJobBox>(kWorkerQueueCapacity);
  worker_queue = std::make_shared<QueueSender>(std::move(sender));
  receiver_slot->receiver.emplace(std::move(receiver));
}

// ---- NotificationReservation ------------------------------------------------------------------

NotificationReservation::NotificationReservation(NotificationOrdering parts, BarrierPtr prev,
                                                 BarrierPtr own)
    : parts_(std::move(parts)), prev_(std::move(prev)), own_(std::move(own)) {}

// The moved-out `own_` is null afterwards, which is how the destructor knows that the source no
// longer owes anything. `parts_` is copied, so the source keeps its own.
NotificationReservation::NotificationReservation(NotificationReservation&& other) noexcept
    : transport_copy_(other.transport_copy_),
      parts_(other.parts_),
      prev_(std::move(other.prev_)),
      own_(std::move(other.own_)),
      armed_(other.armed_.load(std::memory_order_acquire)) {}

NotificationReservation::~NotificationReservation() {
  if (!own_) return;  // moved from
  // `armed_` reads in opposite ways here. In a transport copy, true means the reservation was
  // claimed, so a false value is the abandoned case; in a claimed reservation, true means the
  // barrier is still owed. Exchanging rather than loading lets a claim racing with this drop have
  // only one winner.
  const bool abandoned = transport_copy_ ? !armed_.exchange(true, std::memory_order_acq_rel)
                                         : armed_.exchange(false, std::memory_order_acq_rel);
  if (abandoned) own_->redirect(prev_);
}

// ---- MessageOrdering --------------------------------------------------------------------------

MessageOrdering MessageOrdering::request(BarrierPtr barrier) {
  return MessageOrdering(Request{std::move(barrier)});
}

MessageOrdering MessageOrdering::notification(NotificationReservation reservation) {
  auto held = std::make_unique<NotificationReservation>(std::move(reservation));
  held->transport_copy_ = true;
  // Starts unclaimed: if the message is dropped before `claim`, the destructor redirects the
  // barrier.
  held->armed_.store(false, std::memory_order_release);
  return MessageOrdering(std::move(held));
}

const BarrierPtr* MessageOrdering::request_barrier() const noexcept {
  if (const auto* r = std::get_if<Request>(&value_)) return &r->barrier;
  return nullptr;
}

NotificationReservation* MessageOrdering::reservation() noexcept {
  if (auto* r = std::get_if<std::unique_ptr<NotificationReservation>>(&value_)) return r->get();
  return nullptr;
}

std::optional<NotificationReservation> MessageOrdering::claim() {
  NotificationReservation* held = reservation();
  // Only the first claim gets past the exchange. It also leaves the held copy marked as claimed,
  // so destroying the message later does not redirect a barrier that the claimant now owes.
  if (held == nullptr || held->armed_.exchange(true, std::memory_order_acq_rel)) return std::nullopt;
  NotificationReservation copy(held->parts_, held->prev_, held->own_);
  copy.armed_.store(true, std::memory_order_release);
  return copy;
}

// ---- Transport decisions ----------------------------------------------------------------------

bool bypasses_ordering(std::string_view method) noexcept {
  return method == "exit" || method == "$/cancelRequest" ||
         method == "window/workDoneProgress/cancel";
}

std::optional<MessageOrdering> take_message_ordering(const NotificationOrdering& ordering,
                                                     bool is_request, std::string_view method) {
  if (is_request) return MessageOrdering::request(state::current_notification_barrier(ordering));
  // These messages get no barrier, so no later request waits for them.
  if (bypasses_ordering(method)) return std::nullopt;
  return MessageOrdering::notification(state::reserve_notification(ordering));
}

// ---- state ------------------------------------------------------------------------------------

namespace state {

rt::Task<void> wait_barrier_open(BarrierPtr barrier) {
  while (true) {
    BarrierPtr target;
    {
      // Register before checking, so an open or redirect between the checks and the wait is seen.
      auto registration = barrier->register_wake();
      // Open is tested before the redirect, so a barrier that has both ends the wait here.
      if (barrier->is_open()) co_return;
      target = barrier->redirect_target();
      if (!target) co_await registration.wait();
    }
    // The registration's scope has ended before the old barrier can be released. With
    // notifications 1 and 2 reserved and 2 abandoned, a request waiting on barrier 2 moves to
    // barrier 1 and returns once that opens. After a plain wake `target` is null and the same
    // barrier is checked again.
    if (target) barrier = std::move(target);
  }
}

BarrierPtr current_notification_barrier(const NotificationOrdering& ordering) {
  std::lock_guard lock(ordering.current_barrier->lock);
  if (ordering.current_barrier->barrier) return ordering.current_barrier->barrier;
  // Before the first notification requests pass at once; the open barrier is not stored.
  return NotificationBarrier::make_open();
}

NotificationReservation reserve_notification(const NotificationOrdering& ordering) {
  auto own = NotificationBarrier::make_closed();
  BarrierPtr prev;
  {
    std::lock_guard lock(ordering.current_barrier->lock);
    // Reading the old barrier and installing the new one under one lock keeps the chain unbroken:
    // the first reservation gets an open predecessor, the second gets the first's barrier. Two
    // reservations can never share a predecessor from the chain.
    prev = std::exchange(ordering.current_barrier->barrier, own);
    if (!prev) prev = NotificationBarrier::make_open();
  }
  return NotificationReservation(ordering, std::move(prev), std::move(own));
}

}  // namespace state

// ---- transport --------------------------------------------------------------------------------

namespace transport {

NotificationReservation claim_notification_reservation(OrderingSlot* slot,
                                                       const NotificationOrdering& fallback) {
  if (slot != nullptr && slot->ordering) {
    if (auto claimed = slot->ordering->claim()) return std::move(*claimed);
  }
  // No value of its own, a request's value, or claimed already: ordered after everything
  // reserved up to this moment.
  NotificationReservation made = state::reserve_notification(fallback);
  if (made.arm()) throw std::logic_error("a new notification reservation must be claimable");
  return made;
}

}  // namespace transport

// ---- server -----------------------------------------------------------------------------------

namespace server {

rt::Task<void> await_prior_notifications(const OrderingSlot* slot,
                                         const NotificationOrdering& ordering) {
  BarrierPtr barrier;
  if (slot != nullptr && slot->ordering) {
    if (const BarrierPtr* captured = slot->ordering->request_barrier()) barrier = *captured;
  }
  // Without a captured barrier the request waits for the newest reservation at this moment, which
  // may include notifications that arrived after it.
  if (!barrier) barrier = state::current_notification_barrier(ordering);
  co_await state::wait_barrier_open(std::move(barrier));
}

}  // namespace server

}  // namespace qelvok::lsp
