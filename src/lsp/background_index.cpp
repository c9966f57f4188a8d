/*
 * Suspends on the lifecycle signal until shutdown is requested, then returns; the handle taken by
 * value lives through the wait.
 */
#include "lsp/background_index.hpp"

#include "lsp/state.hpp"

namespace qelvok::lsp::scan::reindex {

rt::Task<void> background_reindex_loop(std::shared_ptr<ServerHandle> handle) {
  auto lifecycle = handle->state->subscribe_lifecycle();
  auto shutdown = lifecycle.wait_for([](bool requested) { return requested; });
  co_await std::move(shutdown);
}

}  // namespace qelvok::lsp::scan::reindex
