// Channels: OneShot (one value, closable receiver), Watch (latest value) and Mpsc (bounded queue).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>

#include "runtime/core.hpp"
#include "runtime/detail/park.hpp"

namespace qelvok::rt {

// ---------------------------------------------------------------------------------------------
// One-shot

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sent = false;
  bool sender_gone = false;
  bool receiver_closed = false;
  std::shared_ptr<Parked<std::optional<T>>> receiver;         // a parked recv()
  std::vector<std::shared_ptr<Parked<Unit>>> closed_waiters;  // parked closed()
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> st) : st_(std::move(st)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      drop();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~OneShotSender() { drop(); }

  // Delivers the value; false (the value is dropped) when the receiver is closed or gone.
  bool send(T value) {
    if (!st_) return false;
    auto st = std::move(st_);
    std::shared_ptr<detail::Parked<std::optional<T>>> waiter;
    {
      std::lock_guard lock(st->mutex);
      st->sender_gone = true;
      if (st->receiver_closed) return false;
      st->sent = true;
      waiter = std::move(st->receiver);
      if (waiter && waiter->try_claim()) {
        st->value.reset();
      } else {
        waiter.reset();
        st->value.emplace(std::move(value));
      }
    }
    if (waiter) waiter->complete(std::optional<T>(std::move(value)));
    return true;
  }

  // True once the receiver was closed or dropped.
  bool is_closed() const {
    if (!st_) return true;
    std::lock_guard lock(st_->mutex);
    return st_->receiver_closed;
  }

  // Completes when the receiver is closed or dropped.
  Task<void> closed() { return closed_impl(st_); }

 private:
  static Task<void> closed_impl(std::shared_ptr<detail::OneShotState<T>> st) {
    if (!st) co_return;
    auto init = [st](auto handler) {
      auto op = detail::park<Unit>(std::move(handler));
      if (!op) return;
      std::unique_lock lock(st->mutex);
      if (st->receiver_closed) {
        lock.unlock();
        if (op->try_claim()) op->complete(Unit{});
        return;
      }
      st->closed_waiters.push_back(std::move(op));
    };
    co_await detail::suspend<Unit>(init);
  }

  void drop() {
    if (!st_) return;
    auto st = std::move(st_);
    std::shared_ptr<detail::Parked<std::optional<T>>> waiter;
    {
      std::lock_guard lock(st->mutex);
      st->sender_gone = true;
      waiter = std::move(st->receiver);
    }
    if (waiter && waiter->try_claim()) waiter->complete(std::nullopt);
  }
  std::shared_ptr<detail::OneShotState<T>> st_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> st) : st_(std::move(st)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& o) noexcept {
    if (this != &o) {
      close();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~OneShotReceiver() { close(); }

  // The value, or nothing when the sender was dropped without sending (or the receiver closed
  // before a value came). A suspension point.
  Task<std::optional<T>> recv() { return recv_impl(st_); }

  // The value if it has come; never waits.
  std::optional<T> try_recv() {
    if (!st_) return std::nullopt;
    std::lock_guard lock(st_->mutex);
    std::optional<T> out = std::move(st_->value);
    st_->value.reset();
    return out;
  }

  // Refuses any later send; the sender sees is_closed(). A value already sent stays receivable.
  void close() {
    if (!st_) return;
    std::vector<std::shared_ptr<detail::Parked<Unit>>> woken;
    {
      std::lock_guard lock(st_->mutex);
      if (st_->receiver_closed) return;
      st_->receiver_closed = true;
      for (auto& w : st_->closed_waiters)
        if (w->try_claim()) woken.push_back(std::move(w));
      st_->closed_waiters.clear();
    }
    for (auto& op : woken) op->complete(Unit{});
  }

 private:
  static Task<std::optional<T>> recv_impl(std::shared_ptr<detail::OneShotState<T>> st) {
    if (!st) co_return std::nullopt;
    auto init = [st](auto handler) {
      auto op = detail::park<std::optional<T>>(std::move(handler));
      if (!op) return;
      std::optional<T> ready;
      bool finished = false;
      {
        std::lock_guard lock(st->mutex);
        if (st->value) {
          ready = std::move(st->value);
          st->value.reset();
          finished = true;
        } else if (st->sender_gone || st->receiver_closed) {
          finished = true;
        } else {
          st->receiver = std::move(op);
        }
      }
      if (finished && op->try_claim()) op->complete(std::move(ready));
    };
    co_return co_await detail::suspend<std::optional<T>>(init);
  }

  std::shared_ptr<detail::OneShotState<T>> st_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto st = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(st), OneShotReceiver<T>(st)};
}

template <class T>
struct OneShot {
  using Sender = OneShotSender<T>;
  using Receiver = OneShotReceiver<T>;
  static std::pair<Sender, Receiver> make() { return oneshot<T>(); }
};

// ---------------------------------------------------------------------------------------------
// Watch

namespace detail {
template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  mutable std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  std::vector<std::shared_ptr<Parked<bool>>> waiters;

  void wake_all() {
    std::vector<std::shared_ptr<Parked<bool>>> woken;
    {
      std::lock_guard lock(mutex);
      for (auto& w : waiters)
        if (w->try_claim()) woken.push_back(std::move(w));
      waiters.clear();
    }
    for (auto& op : woken) op->complete(true);
  }
};
}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  WatchReceiver() = default;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> st, std::uint64_t seen) : st_(std::move(st)), seen_(seen) {}

  // A copy of the latest value (does not mark it seen).
  T get() const {
    std::lock_guard lock(st_->mutex);
    return st_->value;
  }
  // Calls `f(const T&)` on the latest value under the watch's lock (keep it short).
  template <class F>
  decltype(auto) visit(F&& f) const {
    std::lock_guard lock(st_->mutex);
    return std::forward<F>(f)(std::as_const(st_->value));
  }
  // A copy of the latest value, marked seen.
  T borrow_and_update() {
    std::lock_guard lock(st_->mutex);
    seen_ = st_->version;
    return st_->value;
  }
  bool has_changed() const {
    std::lock_guard lock(st_->mutex);
    return st_->version != seen_;
  }

  // Waits for a value newer than the last one seen and marks it seen: true; false when the watch
  // is closed and holds nothing unseen. A suspension point.
  Task<bool> changed() {
    auto st = st_;
    auto seen = seen_;
    auto init = [st, seen](auto handler) {
      auto op = detail::park<bool>(std::move(handler));
      if (!op) return;
      std::optional<bool> now;
      {
        std::lock_guard lock(st->mutex);
        if (st->version != seen)
          now = true;
        else if (st->closed)
          now = false;
        else
          st->waiters.push_back(op);
      }
      if (now && op->try_claim()) op->complete(*now);
    };
    bool ok = co_await detail::suspend<bool>(init);
    if (ok) {
      std::lock_guard lock(st->mutex);
      seen_ = st->version;
    }
    co_return ok;
  }

  // Waits until `pred(value)` holds (checking the current value first) and returns that value;
  // nothing when the watch closes first.
  template <class Pred>
  Task<std::optional<T>> wait_for(Pred pred) {
    for (;;) {
      {
        std::lock_guard lock(st_->mutex);
        seen_ = st_->version;
        if (pred(std::as_const(st_->value))) co_return st_->value;
        if (st_->closed) co_return std::nullopt;
      }
      if (!co_await changed()) co_return std::nullopt;
    }
  }

 private:
  std::shared_ptr<detail::WatchState<T>> st_;
  std::uint64_t seen_ = 0;
};

// The owning side of a watched value. Receivers made by subscribe() see the latest value, also
// when they subscribe late; dropping the Watch closes it.
template <class T>
class Watch {
 public:
  explicit Watch(T initial = T{}) : st_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() { close(); }

  // Stores the value (even with no receiver) and wakes every receiver.
  void send(T value) {
    {
      std::lock_guard lock(st_->mutex);
      st_->value = std::move(value);
      ++st_->version;
    }
    st_->wake_all();
  }
  // Changes the value in place with `f(T&)` and wakes every receiver.
  template <class F>
  void send_modify(F&& f) {
    {
      std::lock_guard lock(st_->mutex);
      std::forward<F>(f)(st_->value);
      ++st_->version;
    }
    st_->wake_all();
  }
  // Like send_modify, but wakes only when `f(T&)` returns true.
  template <class F>
  bool send_if_modified(F&& f) {
    bool modified;
    {
      std::lock_guard lock(st_->mutex);
      modified = std::forward<F>(f)(st_->value);
      if (modified) ++st_->version;
    }
    if (modified) st_->wake_all();
    return modified;
  }

  T get() const {
    std::lock_guard lock(st_->mutex);
    return st_->value;
  }
  template <class F>
  decltype(auto) visit(F&& f) const {
    std::lock_guard lock(st_->mutex);
    return std::forward<F>(f)(std::as_const(st_->value));
  }

  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(st_->mutex);
    return WatchReceiver<T>(st_, st_->version);
  }

  void close() {
    std::vector<std::shared_ptr<detail::Parked<bool>>> woken;
    {
      std::lock_guard lock(st_->mutex);
      if (st_->closed) return;
      st_->closed = true;
      for (auto& w : st_->waiters)
        if (w->try_claim()) woken.push_back(std::move(w));
      st_->waiters.clear();
    }
    for (auto& op : woken) op->complete(false);
  }

 private:
  std::shared_ptr<detail::WatchState<T>> st_;
};

// ---------------------------------------------------------------------------------------------
// Bounded multi-producer, single-consumer queue

namespace detail {
template <class T>
struct MpscState {
  explicit MpscState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mutex;
  std::size_t capacity;
  std::deque<T> buffer;
  std::size_t senders = 0;
  bool receiver_closed = false;
  std::shared_ptr<Parked<std::optional<T>>> receiver;
  struct PendingSend {
    std::shared_ptr<Parked<bool>> op;
    std::optional<T> value;
  };
  std::deque<PendingSend> pending;

  // After a pop: moves the first live parked send into the buffer. Caller holds the lock.
  std::shared_ptr<Parked<bool>> admit_one() {
    while (!pending.empty() && buffer.size() < capacity) {
      auto p = std::move(pending.front());
      pending.pop_front();
      if (p.op->try_claim()) {
        buffer.push_back(std::move(*p.value));
        return std::move(p.op);
      }
    }
    return nullptr;
  }
};
}  // namespace detail

enum class TrySend { Sent, Full, Closed };

template <class T>
class MpscSender {
 public:
  MpscSender() = default;
  explicit MpscSender(std::shared_ptr<detail::MpscState<T>> st) : st_(std::move(st)) {
    std::lock_guard lock(st_->mutex);
    ++st_->senders;
  }
  MpscSender(const MpscSender& o) : MpscSender(o.st_) {}
  MpscSender(MpscSender&& o) noexcept : st_(std::move(o.st_)) {}
  MpscSender& operator=(MpscSender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~MpscSender() { drop(); }

  // Waits for room (back-pressure) and enqueues; false (value dropped) when the receiver is closed.
  // A suspension point; an aborted send enqueues nothing.
  Task<bool> send(T value) { return send_impl(st_, std::move(value)); }

  TrySend try_send(T& value) {
    std::shared_ptr<detail::Parked<std::optional<T>>> receiver;
    {
      std::lock_guard lock(st_->mutex);
      if (st_->receiver_closed) return TrySend::Closed;
      while (!st_->pending.empty() && st_->pending.front().op->claimed()) st_->pending.pop_front();
      if (st_->buffer.size() >= st_->capacity || !st_->pending.empty()) return TrySend::Full;
      receiver = std::move(st_->receiver);
      if (!(receiver && receiver->try_claim())) {
        receiver.reset();
        st_->buffer.push_back(std::move(value));
        return TrySend::Sent;
      }
    }
    receiver->complete(std::optional<T>(std::move(value)));
    return TrySend::Sent;
  }

  bool is_closed() const {
    std::lock_guard lock(st_->mutex);
    return st_->receiver_closed;
  }

 private:
  static Task<bool> send_impl(std::shared_ptr<detail::MpscState<T>> st, T value) {
    if (!st) co_return false;
    auto init = [st, v = std::move(value)](auto handler) mutable {
      auto op = detail::park<bool>(std::move(handler));
      if (!op) return;
      std::shared_ptr<detail::Parked<std::optional<T>>> receiver;
      std::optional<bool> now;
      {
        std::lock_guard lock(st->mutex);
        while (!st->pending.empty() && st->pending.front().op->claimed()) st->pending.pop_front();
        if (st->receiver_closed) {
          now = false;
        } else if (st->buffer.size() < st->capacity && st->pending.empty()) {
          now = true;
          // A waiting receiver gets the value directly; otherwise it is queued.
          receiver = std::move(st->receiver);
          if (!(receiver && receiver->try_claim())) {
            receiver.reset();
            st->buffer.push_back(std::move(v));
          }
        } else {
          st->pending.push_back({op, std::optional<T>(std::move(v))});
        }
      }
      if (receiver) receiver->complete(std::optional<T>(std::move(v)));
      if (now && op->try_claim()) op->complete(*now);
    };
    co_return co_await detail::suspend<bool>(init);
  }

  void drop() {
    if (!st_) return;
    auto st = std::move(st_);
    std::shared_ptr<detail::Parked<std::optional<T>>> receiver;
    {
      std::lock_guard lock(st->mutex);
      if (--st->senders == 0 && st->buffer.empty()) receiver = std::move(st->receiver);
    }
    if (receiver && receiver->try_claim()) receiver->complete(std::nullopt);
  }
  std::shared_ptr<detail::MpscState<T>> st_;
};

template <class T>
class MpscReceiver {
 public:
  MpscReceiver() = default;
  explicit MpscReceiver(std::shared_ptr<detail::MpscState<T>> st) : st_(std::move(st)) {}
  MpscReceiver(MpscReceiver&&) noexcept = default;
  MpscReceiver& operator=(MpscReceiver&& o) noexcept {
    if (this != &o) {
      release();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~MpscReceiver() { release(); }

  // The next value; nothing once every sender is gone (or the receiver is closed) and the queue
  // is empty. A suspension point.
  Task<std::optional<T>> recv() { return recv_impl(st_); }

  std::optional<T> try_recv() {
    std::shared_ptr<detail::Parked<bool>> admitted;
    std::optional<T> out;
    {
      std::lock_guard lock(st_->mutex);
      if (st_->buffer.empty()) return std::nullopt;
      out.emplace(std::move(st_->buffer.front()));
      st_->buffer.pop_front();
      admitted = st_->admit_one();
    }
    if (admitted) admitted->complete(true);
    return out;
  }

  // Refuses further sends (waiting senders get false); values already queued stay receivable.
  void close() {
    if (!st_) return;
    std::vector<std::shared_ptr<detail::Parked<bool>>> refused;
    // The refused values are destroyed after the lock is released: a value's destructor may
    // drop a sender of this same channel.
    std::deque<typename detail::MpscState<T>::PendingSend> dropped;
    {
      std::lock_guard lock(st_->mutex);
      if (st_->receiver_closed) return;
      st_->receiver_closed = true;
      for (auto& p : st_->pending)
        if (p.op->try_claim()) refused.push_back(std::move(p.op));
      dropped.swap(st_->pending);
    }
    for (auto& op : refused) op->complete(false);
  }

 private:
  static Task<std::optional<T>> recv_impl(std::shared_ptr<detail::MpscState<T>> st) {
    if (!st) co_return std::nullopt;
    auto init = [st](auto handler) {
      auto op = detail::park<std::optional<T>>(std::move(handler));
      if (!op) return;
      std::optional<T> ready;
      bool finished = false;
      std::shared_ptr<detail::Parked<bool>> admitted;
      {
        std::lock_guard lock(st->mutex);
        if (!st->buffer.empty()) {
          ready.emplace(std::move(st->buffer.front()));
          st->buffer.pop_front();
          admitted = st->admit_one();
          finished = true;
        } else if (st->senders == 0 || st->receiver_closed) {
          finished = true;
        } else {
          st->receiver = op;
        }
      }
      if (admitted) admitted->complete(true);
      if (finished) {
        if (op->try_claim()) {
          op->complete(std::move(ready));
        } else if (ready) {
          // Cancelled meanwhile: keep the value for the next recv.
          std::lock_guard lock(st->mutex);
          st->buffer.push_front(std::move(*ready));
        }
      }
    };
    co_return co_await detail::suspend<std::optional<T>>(init);
  }

  // The receiver goes: closed, and the values still queued are destroyed with it, since nobody
  // can receive them any more. Kept in the channel, they would live as long as its senders, and a
  // value that owns (directly or not) the owner of a sender would never be freed.
  void release() {
    if (!st_) return;
    close();
    std::deque<T> dropped;
    {
      std::lock_guard lock(st_->mutex);
      dropped.swap(st_->buffer);
    }
    st_.reset();
  }

  std::shared_ptr<detail::MpscState<T>> st_;
};

template <class T>
std::pair<MpscSender<T>, MpscReceiver<T>> mpsc(std::size_t capacity) {
  auto st = std::make_shared<detail::MpscState<T>>(capacity);
  return {MpscSender<T>(st), MpscReceiver<T>(st)};
}

template <class T>
struct Mpsc {
  using Sender = MpscSender<T>;
  using Receiver = MpscReceiver<T>;
  static std::pair<Sender, Receiver> make(std::size_t capacity) { return mpsc<T>(capacity); }
};

}  // namespace qelvok::rt
