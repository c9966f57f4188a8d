/*
 * Repeats the guarded scan entry until it reports something other than `AlreadyRunning`; the
 * deadline is read after an attempt, so one attempt is made even when it has already passed.
 */
#include "lsp/scan/workspace_retry.hpp"

#include "lsp/core/command_progress.hpp"
#include "lsp/core/state.hpp"

namespace qelvok::lsp::scan {

rt::Task<ScanOutcome> validate_workspace_with_retry(std::shared_ptr<ServerHandle> handle,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    const command_progress::CommandProgress* progress) {
  for (;;) {
    auto run = workspace::validate_entire_workspace_inner(handle, progress, false);
    const ScanOutcome outcome = co_await std::move(run);
    if (outcome != ScanOutcome::AlreadyRunning) co_return outcome;
    if (std::chrono::steady_clock::now() >= deadline) co_return ScanOutcome::AlreadyRunning;
    co_await rt::sleep(kScanRetryInterval);
    // Read after the sleep, so a cancel that arrives during the pause stops the loop before
    // another attempt.
    if (progress != nullptr && progress->cancelled()) co_return ScanOutcome::Stopped;
  }
}

}  // namespace qelvok::lsp::scan
