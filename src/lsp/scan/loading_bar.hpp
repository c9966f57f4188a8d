#pragma once

// What the editor sees of a scan's progress: the custom "loadingBar" notification, which every
// editor gets, and its mirror as LSP work-done progress under the server's own token
// "qelvok/scan" (title "Qelvok"), for editors that announced work-done progress support. A scan
// run for a command with a token reports on that token instead while the bar is on.
//
// Every change of the state's `loading` flag and every send here happen under the state's
// loading-bar lock, so the updates reach the editor in the order they took it and a begin
// always precedes the reports and the end of its progress. The lock is held across the sends,
// including the wait for the editor's answer to the token's create request (bounded by the
// JSON-RPC layer's time limit for requests to the editor).
//
// Also the end of a workspace-scan run: switching the bar off and clearing the state's
// scan-running flag, in place when the run finishes, or from a task of its own when the run is
// abandoned (its guard dropped unfinished).

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "jsonrpc/client.hpp"
#include "lsp/protocol/progress.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerState;
struct ServerHandle;
}  // namespace qelvok::lsp

namespace qelvok::lsp::command_progress {
class CommandProgress;
}

namespace qelvok::lsp::scan {

// The server's own work-done progress token.
inline constexpr std::string_view kScanProgressToken = "qelvok/scan";

// Swaps the state's loading flag to `enable` under the loading-bar lock and, unless the bar was
// and stays off, sends the update (`send_loading_bar`, which may begin the scan progress) with
// the command's token when there is a command with one.
rt::Task<void> set_loading_bar(const ServerHandle& handle, bool enable, std::string_view text,
                               std::optional<std::uint32_t> percentage,
                               const command_progress::CommandProgress* command);

// Sends one update; the caller holds the loading-bar lock. First "loadingBar" {"enable",
// "percentage" (when given), "value"}; then, with a token and `enable`, a report on that token
// and nothing more; otherwise, for an editor with work-done progress support, the scan progress
// follows `enable`: a report (cancellable false) while it is begun, an end when switched off,
// and, when it is not begun and `may_begin`, the create request for "qelvok/scan" and, only
// after the editor's success answer, the begin. All sends go through the handle's client.
rt::Task<void> send_loading_bar(std::optional<protocol::ProgressToken> token,
                                std::optional<std::uint32_t> percentage, const ServerHandle& handle,
                                std::string_view text, bool enable, bool may_begin);

// A refresh from the phase sampler: under the lock, while the bar is on, sends the update
// without beginning the scan progress; nothing once the bar is off.
rt::Task<void> refresh_loading_bar(const ServerHandle& handle, std::optional<protocol::ProgressToken> token,
                                   std::string_view text, std::optional<std::uint32_t> percentage);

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
