#include "lsp/scan/workspace_retry.hpp"

#include "lsp/state.hpp"
#include "lsp/validate.hpp"

namespace qelvok::lsp::scan {

rt::Task<RetryOutcome> validate_workspace_with_retry(std::shared_ptr<ServerHandle> handle,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     std::shared_ptr<std::atomic<bool>> cancelled) {
  for (;;) {
    if (cancelled && cancelled->load(std::memory_order_acquire)) co_return RetryOutcome::NotRun;
    if (handle->state->shutdown_requested()) co_return RetryOutcome::NotRun;
    auto run = validate_entire_workspace_inner(handle);
    const auto outcome = co_await std::move(run);
    if (outcome == RevalidationOutcome::Revalidated) co_return RetryOutcome::Ran;
    if (outcome == RevalidationOutcome::Cancelled) co_return RetryOutcome::NotRun;
    if (std::chrono::steady_clock::now() >= deadline) co_return RetryOutcome::StillBusy;
    co_await rt::sleep(kScanRetryInterval);
  }
}

}  // namespace qelvok::lsp::scan
