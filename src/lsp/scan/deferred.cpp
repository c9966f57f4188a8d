// The deferred revalidation: keeps trying a full scan for up to three minutes after a caller's
// own scan did not run, as a named background task.
#include <utility>

#include "lsp/scan/named_task.hpp"
#include "lsp/scan/scan_run.hpp"
#include "lsp/scan/switches.hpp"
#include "lsp/scan/workspace.hpp"
#include "lsp/scan/workspace_retry.hpp"
#include "lsp/core/state.hpp"

namespace qelvok::lsp::scan {

namespace {

constexpr std::chrono::seconds kDeferredDeadline{180};

rt::Task<void> deferred_revalidation(std::shared_ptr<ServerHandle> handle, std::string label) {
  const auto deadline = std::chrono::steady_clock::now() + kDeferredDeadline;
  auto retry = validate_workspace_with_retry(handle, deadline, nullptr);
  const ScanOutcome outcome = co_await std::move(retry);
  if (outcome == ScanOutcome::Completed) co_return;
  const char* reason = outcome == ScanOutcome::AlreadyRunning ? "a scan held the workspace the whole time"
                                                              : "the scan failed or was cancelled; see the log";
  auto send = workspace::log_message(*handle, 2, label + ": deferred re-validation gave up; " + reason);
  co_await std::move(send);
}

}  // namespace

namespace workspace {

void spawn_deferred_revalidation(std::shared_ptr<ServerHandle> handle, std::string label) {
  rt::spawn([handle = std::move(handle), label = std::move(label)]() -> rt::Task<void> {
    auto task = run_named_task("deferred revalidation", deferred_revalidation(handle, label));
    co_await std::move(task);
  }).detach();
}

}  // namespace workspace

}  // namespace qelvok::lsp::scan
