#pragma once
// A logging span kept across the suspension points of an asynchronous body. The span is entered
// while the body runs and left while it waits, so its busy time counts only the running sections,
// the events logged in them carry the span, and nothing else that runs on the thread meanwhile
// is attributed to it. Every wait of such a body goes through `around`:
//
//   SpanScope scope(profiling::Level::Info, kTarget, "did_open_impl");
//   auto sync = co_await scope.around(state.document_sync.lock());
//
// Work the body hands to the blocking pool runs inside the span too: `blocking` runs a function
// there with the span entered on the pool thread, and `entered_in` wraps a job for a pool call
// made further down (the span is shared with the job, so it lives until the job has ended even
// when the body is aborted meanwhile).
//
// A coroutine that does work of its own between its waits (and calls others that do) runs
// through `within`: the span is entered whenever that coroutine or one it awaits runs, on
// whichever thread, and left whenever it waits.
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "profiling/log.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {

using SharedSpan = std::shared_ptr<profiling::Span>;

namespace span_detail {

// An executor that runs every function handed to it with the span entered, and otherwise
// behaves as the executor it wraps: a coroutine started on it has the span entered for each of
// its resumptions.
template <class Inner>
class SpanExecutor {
 public:
  SpanExecutor(Inner inner, SharedSpan span) noexcept : inner_(std::move(inner)), span_(std::move(span)) {}

  template <class Property>
  auto query(const Property& property) const
      -> decltype(boost::asio::query(std::declval<const Inner&>(), property)) {
    return boost::asio::query(inner_, property);
  }
  template <class Property>
  auto require(const Property& property) const
      -> SpanExecutor<std::decay_t<decltype(boost::asio::require(std::declval<const Inner&>(), property))>> {
    return {boost::asio::require(inner_, property), span_};
  }
  template <class Property>
  auto prefer(const Property& property) const
      -> SpanExecutor<std::decay_t<decltype(boost::asio::prefer(std::declval<const Inner&>(), property))>> {
    return {boost::asio::prefer(inner_, property), span_};
  }

  template <class F>
  void execute(F&& f) const {
    inner_.execute([span = span_, f = std::forward<F>(f)]() mutable {
      const auto entered = span->enter();
      std::move(f)();
    });
  }

  friend bool operator==(const SpanExecutor& a, const SpanExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.span_ == b.span_;
  }
  friend bool operator!=(const SpanExecutor& a, const SpanExecutor& b) noexcept { return !(a == b); }

 private:
  template <class>
  friend class SpanExecutor;
  Inner inner_;
  SharedSpan span_;
};

template <class T>
rt::Task<void> keep_result(rt::Task<T> work, std::optional<T>& out) {
  out.emplace(co_await std::move(work));
}

}  // namespace span_detail

// `fn` as a job that enters `span` (when there is one) for its run.
template <class F>
auto entered_in(SharedSpan span, F fn) {
  return [span = std::move(span), fn = std::move(fn)]() mutable -> decltype(fn()) {
    std::optional<profiling::Span::Entered> entered;
    if (span) entered.emplace(span->enter());
    return fn();
  };
}

class SpanScope {
 public:
  SpanScope(profiling::Level level, std::string_view target, std::string_view name,
            std::initializer_list<profiling::Field> fields = {})
      : span_(std::make_shared<profiling::Span>(level, target, name, fields)) {
    enter();
  }
  SpanScope(const SpanScope&) = delete;
  SpanScope& operator=(const SpanScope&) = delete;

  // Leaves the span for the wait of `work` and enters it again when the body goes on, on
  // whichever thread that is.
  template <class T>
  rt::Task<T> around(rt::Task<T> work) {
    leave();
    Reenter reenter{*this};
    co_return co_await std::move(work);
  }

  // Runs `fn` on the blocking pool with the span entered there, and waits for it as `around`.
  template <class F, class R = std::invoke_result_t<F&>>
  rt::Task<R> blocking(F fn) {
    leave();
    Reenter reenter{*this};
    auto job = rt::block_in_place(entered_in(span_, std::move(fn)));
    co_return co_await std::move(job);
  }

  // Runs `work` with the span entered whenever it (or a coroutine it awaits) runs and left while
  // it waits; tasks it spawns are not inside. Cancelling the caller cancels `work`.
  template <class T>
  rt::Task<T> within(rt::Task<T> work) {
    if (!span_->is_enabled()) co_return co_await std::move(work);
    leave();
    Reenter reenter{*this};
    const span_detail::SpanExecutor<rt::Executor> inside(co_await boost::asio::this_coro::executor, span_);
    if constexpr (std::is_void_v<T>) {
      co_await boost::asio::co_spawn(inside, std::move(work), boost::asio::use_awaitable);
    } else {
      std::optional<T> out;
      co_await boost::asio::co_spawn(inside, span_detail::keep_result(std::move(work), out),
                                     boost::asio::use_awaitable);
      co_return std::move(*out);
    }
  }

  // The span, for jobs that work on its behalf on other threads.
  const SharedSpan& shared() const { return span_; }

 private:
  struct Reenter {
    SpanScope& scope;
    ~Reenter() { scope.enter(); }
  };

  void enter() {
    if (!entered_) entered_.emplace(span_->enter());
  }
  void leave() { entered_.reset(); }

  SharedSpan span_;
  std::optional<profiling::Span::Entered> entered_;
};

}  // namespace qelvok::lsp
