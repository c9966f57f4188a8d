// The guarded entry of a workspace scan and the phase reporting its body uses.
#include <mutex>
#include <utility>

#include <boost/json/object.hpp>

#include "lsp/core/span_scope.hpp"
#include "lsp/scan/loading_bar.hpp"
#include "lsp/scan/scan_run.hpp"
#include "lsp/watch/watched_debounce.hpp"
#include "lsp/scan/workspace.hpp"
#include "lsp/core/state.hpp"
#include "profiling/log.hpp"

namespace qelvok::lsp::scan::workspace {

rt::Task<ScanOutcome> validate_entire_workspace_inner(std::shared_ptr<ServerHandle> handle,
                                                      const command_progress::CommandProgress* progress, bool quiet) {
  ServerState& state = *handle->state;
  if (state.shutdown_requested()) co_return ScanOutcome::Stopped;
  bool expected = false;
  if (!state.scan_running.compare_exchange_strong(expected, true)) {
    QELVOK_DEBUG(kTarget, "workspace scan already in progress; skipping");
    co_return ScanOutcome::AlreadyRunning;
  }
  // From here the guard owns the flag: an abandoned or failing body still gives it back.
  ScanRunGuard guard(handle->client, handle->state, true, quiet);
  bool completed = false;
  {
    SpanScope scope(profiling::Level::Info, kTarget, "validate_entire_workspace_inner");
    // Entered around every resumption of the body, its own pool jobs entering it too.
    auto body = run_scan(kPublishPause, handle, progress, quiet, scope.shared());
    completed = co_await scope.within(std::move(body));
  }
  auto finish = finish_loading_bar(std::move(guard));
  co_await std::move(finish);
  // Changes queued by the file watcher during the scan are applied by the watcher's own batch.
  if (watched::has_pending_work(state)) watched::arm_debounce(handle);
  co_return completed ? ScanOutcome::Completed : ScanOutcome::Stopped;
}

rt::Task<bool> validate_entire_workspace(std::shared_ptr<ServerHandle> handle, bool quiet) {
  auto run = validate_entire_workspace_inner(std::move(handle), nullptr, quiet);
  const ScanOutcome outcome = co_await std::move(run);
  co_return outcome == ScanOutcome::Completed;
}

rt::Task<void> log_message(const ServerHandle& handle, int type, std::string text) {
  boost::json::object params;
  params["type"] = type;
  params["message"] = std::move(text);
  auto send = handle.client.send_notification("window/logMessage", boost::json::value(std::move(params)));
  co_await std::move(send);
}

rt::Task<void> sleep_unless_zero(std::chrono::nanoseconds pause) {
  if (pause.count() > 0) co_await rt::sleep(pause);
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
