#pragma once

// Progress and cancellation of long workspace commands.
//
// A command that got a work-done token reports LSP work-done progress under it ($/progress
// begin, report, end) and can be stopped by the editor with window/workDoneProgress/cancel.
// The registry maps each running command's progress key to its cancel flag; a command reads its
// flag at its own pace (there is no wake-up). The editor always gets exactly one end value for a
// progress that began: from `end`, or "Cancelled." when the handle is dropped unfinished while
// the runtime is alive.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/json/value.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "jsonrpc/client.hpp"
#include "lsp/protocol/progress.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerState;
struct ServerHandle;
}  // namespace qelvok::lsp

namespace qelvok::lsp::command_progress {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Progress key -> the cancel flag of the command that registered it. The lock is held for one
// insert, lookup or removal only; nothing is sent while it is held.
struct ProgressRegistry {
  std::mutex mutex;
  boost::unordered_flat_map<std::string, CancelFlag> flags;
};

// The steps of a workspace scan, as its progress shows them.
enum class ScanPhase : std::uint8_t { Discover = 0, Parse = 1, Vanilla = 2, Localisation = 3, Validate = 4, Publish = 5 };

// The percentage at which a phase starts, and the one at which the next starts (100 after the
// last).
std::uint32_t phase_start_percentage(ScanPhase phase) noexcept;
std::uint32_t phase_end_percentage(ScanPhase phase) noexcept;
// The phase's text in the UI locale.
std::string phase_text(ScanPhase phase);

// A progress token paired with the client its notifications go through.
struct ProgressTarget {
  protocol::ProgressToken token;
  jsonrpc::Client client;
};

// The handle a running command owns. Move-only; dropping it unfinished releases its registry
// entry and (inside the runtime) ends the editor's progress with "Cancelled.".
class CommandProgress {
 public:
  CommandProgress(std::shared_ptr<ServerState> state, std::optional<std::string> key,
                  std::optional<ProgressTarget> target, CancelFlag cancel);
  CommandProgress(CommandProgress&& other) noexcept;
  CommandProgress& operator=(CommandProgress&& other) noexcept;
  CommandProgress(const CommandProgress&) = delete;
  CommandProgress& operator=(const CommandProgress&) = delete;
  ~CommandProgress();

  // True once the editor cancelled the token; never true for a command without a token.
  bool cancelled() const noexcept { return cancel_ && cancel_->load(std::memory_order_acquire); }
  const std::optional<std::string>& key() const noexcept { return key_; }
  const std::optional<ProgressTarget>& target() const noexcept { return target_; }
  const std::shared_ptr<ServerState>& state() const noexcept { return state_; }

 private:
  friend rt::Task<void> end(CommandProgress progress, std::optional<std::string> message);
  friend void release_token(const CommandProgress& progress);
  void drop_unfinished() noexcept;

  std::optional<std::string> key_;
  std::optional<ProgressTarget> target_;
  std::shared_ptr<ServerState> state_;
  CancelFlag cancel_;
  bool finished_ = false;
};

// "n:{integer}" for an integer token, "s:{text}" for a text token.
std::string progress_key(const protocol::ProgressToken& token);

// The JSON values of work-done progress.
boost::json::value begin_value(std::string_view title, bool cancellable);
boost::json::value report_value(std::string_view message, std::optional<std::uint32_t> percentage);
boost::json::value end_value(const std::optional<std::string>& message);

// Sends one $/progress notification with the target's token and the value; waits until it is
// written (or dropped by the framework). Never fails.
rt::Task<void> send_progress(boost::json::value value, const ProgressTarget& target);
// Sends a report value with the message and the percentage when given.
rt::Task<void> report(std::optional<std::uint32_t> percentage, const ProgressTarget& target,
                      std::string message);

// Registers the token (replacing an earlier registration of the same key) and sends the begin
// value. Without a token nothing is registered or sent.
rt::Task<CommandProgress> begin(const ServerHandle& handle, std::optional<protocol::ProgressToken> token,
                                std::string title, bool cancellable);
// Sends the step's text and percentage as a report; nothing without a token.
rt::Task<void> report_step(const CommandProgress& progress, ScanPhase step);
// Releases the registration and sends the end value (with the message when given).
rt::Task<void> end(CommandProgress progress, std::optional<std::string> message);
// Removes the registry entry under the handle's key, whatever flag it holds.
void release_token(const CommandProgress& progress);

// The handler of window/workDoneProgress/cancel (never answered).
rt::Task<void> handle_cancel(ServerState& state, boost::json::value params);

// The sampler that keeps a long scan phase's progress moving; stopped by aborting its task.
struct PhaseSampler {
  std::chrono::steady_clock::time_point started;
  std::shared_ptr<std::atomic<std::uint64_t>> done;
  rt::AbortHandle task;
  ScanPhase phase = ScanPhase::Discover;
};

// The sampler's tick: QELVOK_SAMPLE_INTERVAL_MS (decimal milliseconds, a leading "+" accepted);
// 200 ms when unset, not valid text, not a number or 0.
std::chrono::milliseconds sample_interval();
// The percentage a tick shows: the phase's start plus done/total of the way to its end, rounded
// half away from zero.
std::uint32_t sampled_percentage(ScanPhase phase, std::uint64_t done, std::uint64_t total) noexcept;

PhaseSampler spawn_phase_sampler(const ServerHandle& handle, const CommandProgress* progress, bool via_work_done,
                                 ScanPhase phase, std::uint64_t total);

}  // namespace qelvok::lsp::command_progress
