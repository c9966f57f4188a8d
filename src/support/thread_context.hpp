#pragma once
// What a thread carries into the work it hands to the data-parallel helpers (parallel.hpp): the
// logging spans entered on it, kept here by the logging facility as opaque pointers, innermost
// last. A loop body or group task that runs on another thread runs with the starting thread's
// spans entered there too, so its events and spans are inside them.
#include <cstddef>
#include <vector>

namespace qelvok::support {

using ThreadContext = std::vector<const void*>;

// This thread's context.
ThreadContext& thread_context() noexcept;

// Puts `carried` on top of this thread's context for the guard's life. The carried entries must
// stay valid that long: the helpers adopt only what the starting thread holds until the work
// has ended.
class AdoptedContext {
 public:
  explicit AdoptedContext(const ThreadContext& carried);
  AdoptedContext(const AdoptedContext&) = delete;
  AdoptedContext& operator=(const AdoptedContext&) = delete;
  ~AdoptedContext();

 private:
  std::size_t kept_ = 0;  // the size of this thread's context before
  bool adopted_ = false;
};

// `body` (kept by reference) as a callable that runs inside the calling thread's context
// wherever it is called. Without a context, a call only tests that.
template <class Body>
auto in_current_context(const Body& body) {
  return [carried = thread_context(), &body](auto&&... args) -> decltype(auto) {
    const AdoptedContext adopted(carried);
    return body(static_cast<decltype(args)&&>(args)...);
  };
}

}  // namespace qelvok::support
