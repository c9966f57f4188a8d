/*
 * Keeps one stack of pointers per thread; a guard appends the carried entries and its destructor
 * cuts back to the earlier size, so guards must end in reverse order.
 */
#include "support/thread_context.hpp"

namespace qelvok::support {

ThreadContext& thread_context() noexcept {
  thread_local ThreadContext context;
  return context;
}

AdoptedContext::AdoptedContext(const ThreadContext& carried) {
  if (carried.empty()) return;
  ThreadContext& mine = thread_context();
  kept_ = mine.size();
  mine.insert(mine.end(), carried.begin(), carried.end());
  adopted_ = true;
}

AdoptedContext::~AdoptedContext() {
  if (adopted_) thread_context().resize(kept_);
}

}  // namespace qelvok::support
