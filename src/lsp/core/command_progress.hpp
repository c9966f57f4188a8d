#pragma once

// Progress and cancellation of long workspace commands.
//
// A command that got a work-done token reports LSP work-done progress under it ($/progress
// begin, report, end) and can be stopped by the editor with window/workDoneProgress/cancel.
// The registry maps each running command's progress key to its cancel flag; a command reads its
// flag at its own pace, or waits for it with `wait_cancelled` (every cancel wakes the waiters, who
// read their own flag). The editor always gets exactly one end value for a progress that began:
// from `end`, or "Cancelled." when the handle is dropped unfinished while the runtime is alive.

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
  // Woken after a cancel has set a flag.
  rt::Notify cancelled;
  // The number of the next progress token the server creates itself.
  std::atomic<std::uint64_t> next_created{0};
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
  // The shared flag behind `cancelled` (null without a token), for work that runs elsewhere.
  const CancelFlag& cancel_flag() const noexcept { return cancel_; }
  const std::optional<std::string>& key() const noexcept { return key_; }
  const std::optional<ProgressTarget>& target() const noexcept { return target_; }
  const std::shared_ptr<ServerState>& state() const noexcept { return state_; }

 private:
  friend rt::Task<CommandProgress> begin(const ServerHandle& handle, std::optional<protocol::ProgressToken> token,
                                         std::string title, bool cancellable);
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

// One work-done progress value ($/progress "value"); members left empty are absent.
struct ProgressValue {
  std::string_view kind;  // "begin", "report" or "end"
  std::optional<std::string_view> title;
  std::optional<bool> cancellable;
  std::optional<std::string_view> message;
  std::optional<std::uint32_t> percentage;
};
boost::json::value progress_value(const ProgressValue& value);

// The JSON values of a command's work-done progress.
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
// value. Without a token nothing is registered or sent. The handle owns the registration before
// the begin is sent: a command aborted while it is sent leaves no flag behind, and a progress
// whose begin went out always gets its end.
rt::Task<CommandProgress> begin(const ServerHandle& handle, std::optional<protocol::ProgressToken> token,
                                std::string title, bool cancellable);
// `begin`, and when the editor gave no token but supports work-done progress, with a token of the
// server's own ("qelvok/command/{n}"): created with window/workDoneProgress/create first, and used
// once the editor accepts it (else the command runs without progress, as without a token). Its
// window/workDoneProgress/cancel then sets the command's flag as for a token the editor gave.
rt::Task<CommandProgress> begin_or_create(const ServerHandle& handle, std::optional<protocol::ProgressToken> token,
                                          std::string title, bool cancellable);
// Sends the step's text and percentage as a report; nothing without a token.
rt::Task<void> report_step(const CommandProgress& progress, ScanPhase step);
// Releases the registration and sends the end value (with the message when given).
rt::Task<void> end(CommandProgress progress, std::optional<std::string> message);
// Removes the registry entry under the handle's key, whatever flag it holds.
void release_token(const CommandProgress& progress);

// The handler of window/workDoneProgress/cancel (never answered).
rt::Task<void> handle_cancel(ServerState& state, boost::json::value params);

// Completes once the command's flag is set (at once when it already is); never for a command
// without a token. Aborting the awaiting task ends the wait.
rt::Task<void> wait_cancelled(std::shared_ptr<ServerState> state, CancelFlag flag);

// The sampler of one scan phase: a task that, on a short tick, turns the phase's done count into
// a percentage between the phase's start and end and refreshes the loading bar (or reports on
// the command's token in a quiet scan), and every 30 s logs "Scan phase still running: ...".
// Move-only; dropping a running sampler finishes it silently.
class PhaseSampler {
 public:
  PhaseSampler(std::chrono::steady_clock::time_point started_at, std::shared_ptr<std::atomic<std::uint64_t>> done,
               rt::AbortHandle task, ScanPhase phase);
  PhaseSampler(PhaseSampler&& other) noexcept;
  PhaseSampler& operator=(PhaseSampler&& other) noexcept;
  PhaseSampler(const PhaseSampler&) = delete;
  PhaseSampler& operator=(const PhaseSampler&) = delete;
  ~PhaseSampler();

  // Takes the sampler out of the slot (leaving it empty), aborts its task and answers
  // "Scan phase finished: {title} ({seconds:.1}s)"; nothing for an empty slot.
  static std::optional<std::string> finish(std::optional<PhaseSampler>& slot);

  // The counter the scan raises by one per finished work item.
  const std::shared_ptr<std::atomic<std::uint64_t>>& done() const noexcept { return done_; }
  ScanPhase phase() const noexcept { return phase_; }
  std::chrono::steady_clock::time_point started_at() const noexcept { return started_at_; }

 private:
  void stop() noexcept;

  std::chrono::steady_clock::time_point started_at_;
  std::shared_ptr<std::atomic<std::uint64_t>> done_;
  rt::AbortHandle task_;
  ScanPhase phase_ = ScanPhase::Discover;
  bool live_ = true;
};

// The sampler's tick: QELVOK_SAMPLE_INTERVAL_MS (decimal milliseconds, a leading "+" accepted);
// 200 ms when unset, not valid text, not a number or 0.
std::chrono::milliseconds sample_interval();
// The percentage a tick shows: the phase's start plus done/total of the way to its end (done
// capped at total), the step rounded half away from zero; the start when total is 0.
std::uint32_t sampled_percentage(ScanPhase phase, std::uint64_t done, std::uint64_t total) noexcept;
// The line that ends a phase: "Scan phase finished: {title} ({seconds:.1}s)" (0 seconds for a
// negative time).
std::string phase_finished_text(ScanPhase phase, std::chrono::steady_clock::duration elapsed);
// The sampler's 30-second line: "Scan phase still running: {title} ({seconds:.0}s, {done}/{total}
// files)", without the counts when total is 0.
std::string still_running_text(ScanPhase phase, std::chrono::steady_clock::duration elapsed, std::uint64_t done,
                               std::uint64_t total);

// Starts the sampler task of one phase (`quiet`: the scan shows no loading bar, so ticks report
// only on the command's token) with a done counter at 0.
PhaseSampler spawn_phase_sampler(const ServerHandle& handle, const CommandProgress* command, bool quiet,
                                 ScanPhase phase, std::uint64_t total);

}  // namespace qelvok::lsp::command_progress
