#pragma once

// The end of a workspace-scan run: switching the loading bar off and clearing the state's
// scan-running flag, in place when the run finishes, or from a task of its own when the run is
// abandoned (its guard dropped unfinished).
//
// Stand-in part: `set_loading_bar` and `refresh_loading_bar` send only the custom "loadingBar"
// notification; the work-done mirror of the scan progress ("qelvok/scan") comes with background
// indexing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "jsonrpc/client.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerState;
struct ServerHandle;
}  // namespace qelvok::lsp

namespace qelvok::lsp::command_progress {
class CommandProgress;
}

namespace qelvok::lsp::scan {

// Swaps the state's loading flag to `enable` under the loading-bar lock and, unless the bar was
// and stays off, sends "loadingBar" {"enable", "percentage" (when given), "value"}.
rt::Task<void> set_loading_bar(const ServerHandle& handle, bool enable, std::string_view text,
                               std::optional<std::uint32_t> percentage,
                               const command_progress::CommandProgress* command);

// Re-sends the bar with a new text and percentage, only while the loading flag is on; never
// switches the bar on.
rt::Task<void> refresh_loading_bar(const ServerHandle& handle, std::string_view text,
                                   std::optional<std::uint32_t> percentage);

// Test hook: writes "released" to the file named by QELVOK_SCAN_RELEASE_FILE, when set.
void signal_scan_release() noexcept;

// Held by a workspace scan run from the moment it took the scan-running flag.
class ScanRunGuard {
 public:
  ScanRunGuard(jsonrpc::Client client, std::shared_ptr<ServerState> state, bool release, bool quiet);
  ScanRunGuard(ScanRunGuard&& other) noexcept;
  ScanRunGuard& operator=(ScanRunGuard&&) = delete;
  ScanRunGuard(const ScanRunGuard&) = delete;
  ScanRunGuard& operator=(const ScanRunGuard&) = delete;
  // Unfinished: a loud guard inside the runtime hands the clean-up to `finish_loading_bar_task`;
  // otherwise, when it holds the flag, clears it in place and signals the release.
  ~ScanRunGuard();

  bool quiet() const noexcept { return quiet_; }

 private:
  friend rt::Task<void> finish_loading_bar(ScanRunGuard guard);

  std::optional<jsonrpc::Client> client_;
  std::shared_ptr<ServerState> state_;
  bool release_ = false;
  bool quiet_ = false;
  bool finished_ = false;
};

// The orderly end of a run: marks the guard finished, switches the bar off unless quiet, then
// clears the scan-running flag when the guard holds it.
rt::Task<void> finish_loading_bar(ScanRunGuard guard);

// The clean-up of an abandoned loud run, as a task of its own.
rt::Task<void> finish_loading_bar_task(jsonrpc::Client client, std::shared_ptr<ServerState> state, bool release);

}  // namespace qelvok::lsp::scan
