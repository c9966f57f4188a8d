// The suspending operations of the task synchronisation primitives, compiled once here: an
// inline coroutine is emitted by every source that includes its header.
#include "runtime/sync.hpp"

namespace qelvok::rt {

Task<AsyncMutex::Guard> AsyncMutex::lock_impl(std::shared_ptr<State> st) {
  auto init = [st](auto handler) {
    auto op = detail::park<Guard>(std::move(handler));
    if (!op) return;
    {
      std::lock_guard lock(st->mutex);
      if (st->locked) {
        st->waiters.push_back(std::move(op));
        return;
      }
      st->locked = true;
    }
    // A cancellation may have claimed the waiter since it was parked; the lock just taken is then
    // released through a temporary guard, or the mutex would stay locked.
    if (op->try_claim())
      op->complete(Guard(st));
    else
      Guard(st).unlock();
  };
  co_return co_await detail::suspend<Guard>(init);
}

Task<std::optional<Semaphore::Permit>> Semaphore::acquire_impl(std::shared_ptr<State> st, std::size_t n) {
  auto init = [st, n](auto handler) {
    std::weak_ptr<State> weak = st;
    // A cancelled waiter at the front can hold back later ones that already fit: with 2 permits
    // free, dropping a request for 3 lets a request for 1 through.
    auto op = detail::park<std::optional<Permit>>(std::move(handler), [weak] {
      if (auto s = weak.lock()) s->wake(s);
    });
    if (!op) return;
    bool closed;
    {
      std::lock_guard lock(st->mutex);
      closed = st->closed;
      // Queued even when permits are free, so wake() below serves it after earlier waiters.
      if (!closed) st->waiters.push_back({op, n});
    }
    if (closed) {
      if (op->try_claim()) op->complete(std::nullopt);
      return;
    }
    st->wake(st);
  };
  co_return co_await detail::suspend<std::optional<Permit>>(init);
}

Task<void> Notify::Notified::wait_impl(std::shared_ptr<State> st, std::uint64_t gen) {
  auto init = [st, gen](auto handler) {
    auto op = detail::park<Unit>(std::move(handler));
    if (!op) return;
    std::unique_lock lock(st->mutex);
    // Registered at generation 4 and now at 5, the notification has already passed, so parking
    // would miss it.
    if (st->generation != gen) {
      lock.unlock();
      if (op->try_claim()) op->complete(Unit{});
      return;
    }
    st->waiters.push_back(std::move(op));
  };
  co_await detail::suspend<Unit>(init);
}

}  // namespace qelvok::rt
