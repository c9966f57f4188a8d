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
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "profiling/log.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {

using SharedSpan = std::shared_ptr<profiling::Span>;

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
