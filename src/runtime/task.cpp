/*
 * Suspending helpers that work through the awaiting coroutine's own executor and cancellation
 * state.
 */
#include "runtime/task.hpp"

namespace qelvok::rt {

Task<void> sleep_until(std::chrono::steady_clock::time_point when) {
  asio::steady_timer timer(co_await asio::this_coro::executor, when);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<void> check_aborted() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
}

Task<void> yield_now() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  // The post can complete normally although an abort was requested meanwhile, so the state is
  // tested afterwards.
  co_await check_aborted();
}

}  // namespace qelvok::rt
