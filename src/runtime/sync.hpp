// Asynchronous locks: AsyncMutex, Semaphore and Notify.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>

#include "runtime/core.hpp"
#include "runtime/detail/park.hpp"

namespace qelvok::rt {

// A mutual-exclusion lock whose guard may be held across suspension points. Waiters are served in
// arrival order. The guard may be released on any thread.
class AsyncMutex {
  struct State;

 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : st_(std::move(o.st_)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        st_ = std::move(o.st_);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    bool owns_lock() const { return st_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }
    void unlock();

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> st) : st_(std::move(st)) {}
    std::shared_ptr<State> st_;
  };

  AsyncMutex() : st_(std::make_shared<State>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // A suspension point; an aborted waiter leaves the queue without the lock.
  Task<Guard> lock() { return lock_impl(st_); }

  // Guard that does not own the lock when the mutex is held.
  Guard try_lock() {
    std::lock_guard lock(st_->mutex);
    if (st_->locked) return Guard();
    st_->locked = true;
    return Guard(st_);
  }

  bool is_locked() const {
    std::lock_guard lock(st_->mutex);
    return st_->locked;
  }

 private:
  // Out of line: an inline coroutine is emitted by every source that includes it.
  static Task<Guard> lock_impl(std::shared_ptr<State> st);

  struct State {
    std::mutex mutex;
    bool locked = false;
    std::deque<std::shared_ptr<detail::Parked<Guard>>> waiters;

    // Hands the lock to the first live waiter, or frees it.
    void release(std::shared_ptr<State> self) {
      std::shared_ptr<detail::Parked<Guard>> next;
      {
        std::lock_guard lock(mutex);
        while (!waiters.empty()) {
          auto w = std::move(waiters.front());
          waiters.pop_front();
          if (w->try_claim()) {
            next = std::move(w);
            break;
          }
        }
        if (!next) locked = false;
      }
      if (next) next->complete(Guard(std::move(self)));
    }
  };
  std::shared_ptr<State> st_;
};

inline void AsyncMutex::Guard::unlock() {
  if (auto st = std::move(st_)) st->release(st);
}

// A counting semaphore with RAII permits. Waiters are served in arrival order. After close(),
// waiting and new acquisitions fail (give no permit); permits already held stay valid.
class Semaphore {
  struct State;

 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept : st_(std::move(o.st_)), count_(std::exchange(o.count_, 0)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        st_ = std::move(o.st_);
        count_ = std::exchange(o.count_, 0);
      }
      return *this;
    }
    ~Permit() { release(); }
    std::size_t count() const { return count_; }
    explicit operator bool() const { return st_ != nullptr; }
    // Keeps the permits out of the semaphore for good.
    void forget() {
      st_.reset();
      count_ = 0;
    }
    void release();

   private:
    friend class Semaphore;
    Permit(std::shared_ptr<State> st, std::size_t n) : st_(std::move(st)), count_(n) {}
    std::shared_ptr<State> st_;
    std::size_t count_ = 0;
  };

  explicit Semaphore(std::size_t permits) : st_(std::make_shared<State>()) { st_->available = permits; }
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // A suspension point. Empty when the semaphore is closed (before or while waiting).
  Task<std::optional<Permit>> acquire(std::size_t n = 1) { return acquire_impl(st_, n); }

  std::optional<Permit> try_acquire(std::size_t n = 1) {
    std::lock_guard lock(st_->mutex);
    if (st_->closed || !st_->waiters.empty() || st_->available < n) return std::nullopt;
    st_->available -= n;
    return Permit(st_, n);
  }

  void add_permits(std::size_t n) {
    {
      std::lock_guard lock(st_->mutex);
      st_->available += n;
    }
    st_->wake(st_);
  }

  std::size_t available_permits() const {
    std::lock_guard lock(st_->mutex);
    return st_->available;
  }

  // Wakes every waiter with nothing; later acquisitions fail at once.
  void close() {
    std::vector<std::shared_ptr<detail::Parked<std::optional<Permit>>>> woken;
    {
      std::lock_guard lock(st_->mutex);
      st_->closed = true;
      for (auto& w : st_->waiters)
        if (w.op->try_claim()) woken.push_back(std::move(w.op));
      st_->waiters.clear();
    }
    for (auto& op : woken) op->complete(std::nullopt);
  }

  bool is_closed() const {
    std::lock_guard lock(st_->mutex);
    return st_->closed;
  }

 private:
  static Task<std::optional<Permit>> acquire_impl(std::shared_ptr<State> st, std::size_t n);

  struct Waiter {
    std::shared_ptr<detail::Parked<std::optional<Permit>>> op;
    std::size_t n;
  };
  struct State {
    mutable std::mutex mutex;
    std::size_t available = 0;
    bool closed = false;
    std::deque<Waiter> waiters;

    // Serves waiters in order while permits last; drops waiters that were cancelled. A closed
    // semaphore completes its waiters with nothing.
    void wake(const std::shared_ptr<State>& self) {
      std::vector<std::pair<std::shared_ptr<detail::Parked<std::optional<Permit>>>, std::size_t>> served;
      std::vector<std::shared_ptr<detail::Parked<std::optional<Permit>>>> refused;
      {
        std::lock_guard lock(mutex);
        while (!waiters.empty()) {
          Waiter& w = waiters.front();
          if (w.op->claimed() && !closed) {
            waiters.pop_front();
            continue;
          }
          if (closed) {
            if (w.op->try_claim()) refused.push_back(std::move(w.op));
            waiters.pop_front();
            continue;
          }
          if (available < w.n) break;
          if (w.op->try_claim()) {
            available -= w.n;
            served.emplace_back(std::move(w.op), w.n);
          }
          waiters.pop_front();
        }
      }
      for (auto& [op, n] : served) op->complete(Permit(self, n));
      for (auto& op : refused) op->complete(std::nullopt);
    }

    void give_back(const std::shared_ptr<State>& self, std::size_t n) {
      {
        std::lock_guard lock(mutex);
        available += n;
      }
      wake(self);
    }
  };
  std::shared_ptr<State> st_;
};

inline void Semaphore::Permit::release() {
  if (auto st = std::move(st_)) {
    std::size_t n = std::exchange(count_, 0);
    st->give_back(st, n);
  }
}

// Wakes every task that registered before notify_waiters(); stores no permit. Create the
// `Notified` (register) before checking the condition, then wait on it.
class Notify {
  struct State;

 public:
  class Notified {
   public:
    // Completes at once when a notification came since this registration.
    Task<void> wait() { return wait_impl(st_, generation_); }
    // True when a notification came since this registration.
    bool is_notified() const {
      std::lock_guard lock(st_->mutex);
      return st_->generation != generation_;
    }

   private:
    static Task<void> wait_impl(std::shared_ptr<State> st, std::uint64_t gen);

    friend class Notify;
    Notified(std::shared_ptr<State> st, std::uint64_t gen) : st_(std::move(st)), generation_(gen) {}
    std::shared_ptr<State> st_;
    std::uint64_t generation_;
  };

  Notify() : st_(std::make_shared<State>()) {}
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  Notified notified() const {
    std::lock_guard lock(st_->mutex);
    return Notified(st_, st_->generation);
  }

  // Registers and waits in one step (only safe when nothing needs checking in between).
  Task<void> wait() const { return notified().wait(); }

  void notify_waiters() {
    std::vector<std::shared_ptr<detail::Parked<Unit>>> woken;
    {
      std::lock_guard lock(st_->mutex);
      ++st_->generation;
      for (auto& w : st_->waiters)
        if (w->try_claim()) woken.push_back(std::move(w));
      st_->waiters.clear();
    }
    for (auto& op : woken) op->complete(Unit{});
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::uint64_t generation = 0;
    std::vector<std::shared_ptr<detail::Parked<Unit>>> waiters;
  };
  std::shared_ptr<State> st_;
};

}  // namespace qelvok::rt
