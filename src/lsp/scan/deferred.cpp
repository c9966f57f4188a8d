// Two background jobs around the scan entry: the deferred revalidation, which keeps trying a
// full scan for up to three minutes after a caller's own scan did not run, and one pass of the
// background re-index.
#include <atomic>
#include <stdexcept>
#include <utility>

#include "lsp/scan/labelled_task.hpp"
#include "lsp/scan/scan_run.hpp"
#include "lsp/scan/switches.hpp"
#include "lsp/scan/workspace.hpp"
#include "lsp/scan/workspace_retry.hpp"
#include "lsp/state.hpp"

namespace qelvok::lsp::scan {

namespace {

constexpr std::chrono::seconds kDeferredDeadline{180};

// The re-index failure hook fires at most once per process.
std::atomic<bool> reindex_panic_armed{true};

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
    auto task = run_labelled_task("deferred revalidation", deferred_revalidation(handle, label));
    co_await std::move(task);
  }).detach();
}

}  // namespace workspace

namespace reindex {

rt::Task<void> reindex_pass(std::shared_ptr<ServerHandle> handle) {
  if (env_flag("QELVOK_REINDEX_PANIC_ONCE") && reindex_panic_armed.exchange(false)) {
    throw std::runtime_error("QELVOK_REINDEX_PANIC_ONCE: injected panic for #155 test coverage");
  }
  auto scan = workspace::validate_entire_workspace(std::move(handle), true);
  co_await std::move(scan);
}

}  // namespace reindex

}  // namespace qelvok::lsp::scan
