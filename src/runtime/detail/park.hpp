// Parked operations: the building block of every awaitable primitive of the runtime layer.
//
// An operation that cannot complete at once is "parked": its completion handler is stored in a
// shared record that the primitive keeps in its wait queue. Exactly one of three parties then
// claims the record (an atomic flag decides): the primitive that wakes it, the cancellation slot
// of the awaiting coroutine (abort), or the execution context shutting down. Completion is always
// posted to the handler's own executor, never run inline, so user code never runs under a
// primitive's lock.
//
// Every parked record is also registered with a service of its execution context. When that
// context shuts down, the service drops every record still parked there (the handler is destroyed
// without being called), so no primitive can later post into a context that no longer exists.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/system/error_code.hpp>

namespace qelvok::rt::detail {

class WaiterService;

// One parked operation, independent of its completion signature.
class ParkedBase {
 public:
  virtual ~ParkedBase() = default;

  // Exactly one caller ever gets true.
  bool try_claim() noexcept { return !claimed_.exchange(true, std::memory_order_acq_rel); }
  bool claimed() const noexcept { return claimed_.load(std::memory_order_acquire); }

  // Destroys the stored handler without calling it. Only for the claimant.
  virtual void drop() noexcept = 0;

  // Registers with the context's service; false (and the handler dropped) when it is shutting down.
  bool enlist(boost::asio::execution_context& ctx, const std::shared_ptr<ParkedBase>& self);

 protected:
  friend class WaiterService;
  void unregister() noexcept;

  WaiterService* service_ = nullptr;

 private:
  std::atomic<bool> claimed_{false};
};

// Drops every parked operation of its execution context when the context shuts down.
class WaiterService : public boost::asio::execution_context::service {
 public:
  using key_type = WaiterService;
  static inline boost::asio::execution_context::id id;

  explicit WaiterService(boost::asio::execution_context& ctx) : boost::asio::execution_context::service(ctx) {}

  // False once the context is shutting down: the caller must drop the operation at once.
  bool add(const std::shared_ptr<ParkedBase>& op) {
    std::lock_guard lock(mutex_);
    if (shut_down_) return false;
    parked_.emplace(op.get(), op);
    return true;
  }

  void remove(ParkedBase* op) noexcept {
    std::shared_ptr<ParkedBase> keep;  // released outside the lock
    std::lock_guard lock(mutex_);
    auto it = parked_.find(op);
    if (it != parked_.end()) {
      keep = std::move(it->second);
      parked_.erase(it);
    }
  }

 private:
  void shutdown() override {
    for (;;) {
      std::unordered_map<ParkedBase*, std::shared_ptr<ParkedBase>> taken;
      {
        std::lock_guard lock(mutex_);
        shut_down_ = true;
        taken.swap(parked_);
      }
      if (taken.empty()) return;
      // Dropping a handler can destroy coroutine frames that park or unpark other operations.
      for (auto& [raw, op] : taken)
        if (op->try_claim()) op->drop();
    }
  }

  std::mutex mutex_;
  bool shut_down_ = false;
  std::unordered_map<ParkedBase*, std::shared_ptr<ParkedBase>> parked_;
};

inline bool ParkedBase::enlist(boost::asio::execution_context& ctx, const std::shared_ptr<ParkedBase>& self) {
  service_ = &boost::asio::use_service<WaiterService>(ctx);
  if (service_->add(self)) return true;
  service_ = nullptr;
  if (try_claim()) drop();
  return false;
}

inline void ParkedBase::unregister() noexcept {
  if (service_ != nullptr) service_->remove(this);
}

template <class Executor>
boost::asio::execution_context& context_of(const Executor& ex) {
  return boost::asio::query(ex, boost::asio::execution::context);
}

// A parked operation whose handler takes (error_code, Payload).
template <class Payload>
class Parked : public ParkedBase {
 public:
  // Posts the handler with the result to its executor. Only for the claimant.
  virtual void fire(boost::system::error_code ec, Payload payload) = 0;

  void complete(Payload payload) {
    this->unregister();
    fire({}, std::move(payload));
  }
  void complete_error(boost::system::error_code ec) {
    this->unregister();
    fire(ec, Payload{});
  }
};

template <class Payload, class Handler>
class ParkedOp final : public Parked<Payload> {
 public:
  explicit ParkedOp(Handler&& h) : handler_(std::move(h)) {}

  void fire(boost::system::error_code ec, Payload payload) override {
    auto ex = boost::asio::get_associated_executor(handler_);
    boost::asio::post(
        ex, [h = std::move(handler_), ec, p = std::move(payload)]() mutable { std::move(h)(ec, std::move(p)); });
  }

  void drop() noexcept override {
    Handler gone(std::move(handler_));
    (void)gone;
  }

 private:
  Handler handler_;
};

// Parks `handler`. When the awaiting coroutine is cancelled, the record completes with
// operation_aborted and `on_cancel` runs afterwards (used to re-run a primitive's wake loop).
// Returns null when the handler's context is shutting down (the handler has then been dropped).
template <class Payload, class Handler>
std::shared_ptr<Parked<Payload>> park(Handler&& handler, std::function<void()> on_cancel = {}) {
  using Op = ParkedOp<Payload, std::decay_t<Handler>>;
  auto ex = boost::asio::get_associated_executor(handler);
  auto& ctx = context_of(ex);
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  auto op = std::make_shared<Op>(std::forward<Handler>(handler));
  if (!op->enlist(ctx, op)) return nullptr;
  if (slot.is_connected()) {
    std::weak_ptr<Op> weak = op;
    slot.assign([weak, on_cancel = std::move(on_cancel)](boost::asio::cancellation_type) {
      auto self = weak.lock();
      if (!self || !self->try_claim()) return;
      self->complete_error(boost::asio::error::operation_aborted);
      if (on_cancel) on_cancel();
    });
  }
  return op;
}

// An awaitable operation that runs `init(handler)` and completes with (error_code, Payload).
// Always pass a named initiation object (it is moved from): GCC 12 may destroy a capturing lambda temporary twice
// when it appears inside a co_await expression.
template <class Payload, class Init>
boost::asio::awaitable<Payload> suspend(Init& init) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code, Payload)>(
      std::move(init), boost::asio::use_awaitable);
}

}  // namespace qelvok::rt::detail
