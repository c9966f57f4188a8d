#include "lsp/workspace_scan.hpp"

#include <mutex>
#include <shared_mutex>

#include "lsp/state.hpp"
#include "profiling/log.hpp"

namespace qelvok::lsp::scan::workspace {

rt::Task<bool> validate_entire_workspace(std::shared_ptr<ServerHandle> handle) {
  if (handle->state->shutdown_requested()) co_return false;
  {
    // No file is indexed by this stand-in, so the index is as complete as it will get: reference
    // checks against it may start.
    std::unique_lock lock(handle->state->workspace_info_mutex);
    handle->state->workspace_info.type_index.make_mut().ready = true;
  }
  handle->state->workspace_index_ready.store(true, std::memory_order_release);
  co_return true;
}

}  // namespace qelvok::lsp::scan::workspace

namespace qelvok::lsp {

rt::Task<void> watch_workspace_scan(rt::JoinHandle<void> scan, std::shared_ptr<ServerState> state) {
  auto join = scan.join();
  auto outcome = co_await std::move(join);
  if (outcome.ok()) co_return;
  QELVOK_ERROR("qelvok_lsp::server", "validate_entire_workspace panicked: " + outcome.error().message());
  state->workspace_index_ready.store(true, std::memory_order_release);
}

}  // namespace qelvok::lsp
