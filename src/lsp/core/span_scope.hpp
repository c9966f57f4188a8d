#pragma once
// A logging span kept across the suspension points of an asynchronous body. The span is entered
// while the body runs and left while it waits, so its busy time counts only the running sections,
// the events logged in them carry the span, and nothing else that runs on the thread meanwhile
// is attributed to it. Every wait of such a body goes through `around`:
//
//   SpanScope scope(profiling::Level::Info, kTarget, "did_open_impl");
//   auto sync = co_await scope.around(state.document_sync.lock());
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "profiling/log.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {

class SpanScope {
 public:
  SpanScope(profiling::Level level, std::string_view target, std::string_view name,
            std::initializer_list<profiling::Field> fields = {})
      : span_(level, target, name, fields) {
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

 private:
  struct Reenter {
    SpanScope& scope;
    ~Reenter() { scope.enter(); }
  };

  void enter() {
    if (!entered_) entered_.emplace(span_.enter());
  }
  void leave() { entered_.reset(); }

  profiling::Span span_;
  std::optional<profiling::Span::Entered> entered_;
};

}  // namespace qelvok::lsp
