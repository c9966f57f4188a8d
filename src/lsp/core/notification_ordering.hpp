#pragma once
// Ordering of notifications before requests.
//
// The transport reads messages in order and handles them concurrently. Notifications that
// change documents, files or settings are applied one at a time in reading order, and every
// request waits, before it reads any state, until the notifications read before it have been
// applied or abandoned. Each notification owns a barrier that opens when its work finishes;
// requests capture the barrier current when they are read and wait for it.
//
// The ordering value of a message (`MessageOrdering`) is not a task-local: it travels in an
// `OrderingSlot` that the transport hands explicitly to the code running the message's handling.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "runtime/runtime.hpp"

namespace qelvok::lsp {

// One notification's barrier: closed, redirected (closed with a target) or open. Once open it
// stays open; a redirected barrier keeps its first target. An open barrier that also got a target
// (the two can race) counts as open.
class NotificationBarrier {
 public:
  NotificationBarrier();
  ~NotificationBarrier();
  NotificationBarrier(const NotificationBarrier&) = delete;
  NotificationBarrier& operator=(const NotificationBarrier&) = delete;

  // A barrier that is already open (stands for an empty past).
  static std::shared_ptr<NotificationBarrier> make_open();
  static std::shared_ptr<NotificationBarrier> make_closed();

  // Sets `open`; wakes every waiter if it was closed. Opening twice wakes once.
  void open();
  // Waiters stop waiting for this barrier and wait for `target` instead. No effect on an open
  // or already redirected barrier.
  void redirect(std::shared_ptr<NotificationBarrier> target);

  bool is_open() const noexcept { return open_.load(std::memory_order_acquire); }
  // The redirect target, if any (a new shared reference).
  std::shared_ptr<NotificationBarrier> redirect_target() const;
  // Registers interest in the next open or redirect (register before checking).
  rt::Notify::Notified register_wake() const { return wake_.notified(); }

 private:
  rt::Notify wake_;
  mutable std::mutex lock_;
  std::shared_ptr<NotificationBarrier> redirect_;
  std::atomic<bool> open_{false};
};

using BarrierPtr = std::shared_ptr<NotificationBarrier>;

// One notification's work as handed to the notification worker. Defined by the worker; the
// ordering only carries it through the worker queue.
struct NotificationJob;
using NotificationJobBox = std::shared_ptr<NotificationJob>;

// The five separately shared parts of the ordering, built once with the server state.
struct NotificationOrdering {
  static constexpr std::size_t kWorkerQueueCapacity = 1024;
  static constexpr std::size_t kSenderSlots = 1024;

  using QueueSender = rt::MpscSender<NotificationJobBox>;
  using QueueReceiver = rt::MpscReceiver<NotificationJobBox>;

  struct ReceiverSlot {
    std::mutex lock;
    // Taken out once by start-up for the notification worker.
    std::optional<QueueReceiver> receiver;
  };
  struct CurrentBarrier {
    std::mutex lock;
    // The barrier of the most recently reserved notification; replaced, never cleared.
    BarrierPtr barrier;
  };

  NotificationOrdering();

  // Sending end of the bounded worker queue. Every reservation holds a reference, so the queue
  // closes (and the worker ends) only once the state and every reservation are gone.
  std::shared_ptr<QueueSender> worker_queue;
  std::shared_ptr<ReceiverSlot> receiver_slot;
  std::shared_ptr<std::atomic<bool>> worker_started;
  std::shared_ptr<CurrentBarrier> current_barrier;
  // Bounds the notifications handed off and not yet finished; never closed.
  std::shared_ptr<rt::Semaphore> sender_slots;
};

// A notification's place in the order: its predecessor barrier and its own barrier.
//
// Exactly one holder is responsible for `own` at any time. A reservation made by the transport
// (inside a `MessageOrdering`) is responsible until a handler claims it; dropping it unclaimed
// redirects `own` to `prev`. A claimed copy is made armed; dropping it while still armed (no
// dispatch took it over) redirects `own` to `prev`. The dispatch takes it over by `disarm()`.
class NotificationReservation {
 public:
  NotificationReservation(NotificationOrdering parts, BarrierPtr prev, BarrierPtr own);
  NotificationReservation(NotificationReservation&& other) noexcept;
  NotificationReservation& operator=(NotificationReservation&&) = delete;
  NotificationReservation(const NotificationReservation&) = delete;
  NotificationReservation& operator=(const NotificationReservation&) = delete;
  ~NotificationReservation();

  const NotificationOrdering& parts() const noexcept { return parts_; }
  const BarrierPtr& prev() const noexcept { return prev_; }
  const BarrierPtr& own() const noexcept { return own_; }
  bool armed() const noexcept { return armed_.load(std::memory_order_acquire); }

  // Sets the flag; returns its previous value.
  bool arm() noexcept { return armed_.exchange(true, std::memory_order_acq_rel); }
  // The dispatch takes responsibility for `own`: the reservation's drop no longer redirects.
  void disarm() noexcept { armed_.store(false, std::memory_order_release); }

 private:
  friend class MessageOrdering;
  // A reservation held by the transport: its `armed` flag means "claimed", and dropping it
  // unclaimed redirects. Otherwise dropping it armed redirects.
  bool transport_copy_ = false;
  NotificationOrdering parts_;
  BarrierPtr prev_;
  BarrierPtr own_;
  std::atomic<bool> armed_{false};
};

// The ordering value of one message read by the transport, dropped when that message's handling
// ends. "exit", "$/cancelRequest" and "window/workDoneProgress/cancel" get none.
class MessageOrdering {
 public:
  struct Request {
    BarrierPtr barrier;  // the barrier current when the request was read
  };

  static MessageOrdering request(BarrierPtr barrier);
  // `reservation` comes unclaimed from `state::reserve_notification`.
  static MessageOrdering notification(NotificationReservation reservation);

  MessageOrdering(MessageOrdering&&) noexcept = default;
  MessageOrdering& operator=(MessageOrdering&&) noexcept = default;

  bool is_request() const noexcept { return std::holds_alternative<Request>(value_); }
  // The request's barrier, or null for a notification.
  const BarrierPtr* request_barrier() const noexcept;
  // The notification's reservation (its `armed` flag means claimed), or null for a request.
  NotificationReservation* reservation() noexcept;
  // For a notification value not yet claimed: marks it claimed and returns an armed copy of its
  // reservation; the transport's copy then does nothing when dropped. Otherwise nothing.
  std::optional<NotificationReservation> claim();

 private:
  explicit MessageOrdering(Request r) : value_(std::move(r)) {}
  explicit MessageOrdering(std::unique_ptr<NotificationReservation> r) : value_(std::move(r)) {}
  std::variant<Request, std::unique_ptr<NotificationReservation>> value_;
};

// The ordering slot of one message's handling: passed down explicitly to the handlers (a
// coroutine can resume on another thread, so no thread-local). Tasks spawned from inside a
// handling get an empty slot.
struct OrderingSlot {
  std::optional<MessageOrdering> ordering;
  // The message's place in reading order (from 1); 0 for a slot that no message read filled.
  std::uint64_t sequence = 0;
};

// True for the notifications that are never ordered: "exit", "$/cancelRequest" and
// "window/workDoneProgress/cancel".
bool bypasses_ordering(std::string_view notification_method) noexcept;

// What the transport attaches to a message it has just read, in reading order: a request gets
// the current barrier, a bypassing notification nothing, any other notification a new
// unclaimed reservation.
std::optional<MessageOrdering> take_message_ordering(const NotificationOrdering& ordering,
                                                     bool is_request,
                                                     std::string_view method);

namespace state {

// Resolves once the barrier, or the end of its redirect chain, is open.
boost::asio::awaitable<void> wait_barrier_open(BarrierPtr barrier);

// The current barrier, or a fresh open barrier (not stored) before any notification was read.
BarrierPtr current_notification_barrier(const NotificationOrdering& ordering);

// A new, unarmed reservation whose `own` becomes the current barrier.
NotificationReservation reserve_notification(const NotificationOrdering& ordering);

}  // namespace state

namespace transport {

// Takes the reservation of the notification being handled (armed). With no notification value
// in the slot, or one already claimed, a fresh reservation is made now on `fallback`, ordered
// after everything reserved before this moment.
NotificationReservation claim_notification_reservation(OrderingSlot* slot,
                                                       const NotificationOrdering& fallback);

}  // namespace transport

namespace server {

// The request gate: resolves once every notification read before the request has been applied
// or abandoned. With a request value in the slot, waits for the barrier captured when the request
// was read; otherwise for the barrier current now. `ordering` is the server state's ordering.
boost::asio::awaitable<void> await_prior_notifications(const OrderingSlot* slot,
                                                       const NotificationOrdering& ordering);

}  // namespace server

}  // namespace qelvok::lsp
