/*
 * Shows the progress of long commands in the editor and lets the editor cancel them. begin()
 * registers a cancel flag under the token's key and returns a move-only handle; end() consumes
 * that handle, and dropping it unfinished sends a "cancelled" end instead. handle_cancel() finds
 * the flag by the same key, sets it and wakes the tasks in wait_cancelled(). The registry in the
 * server state is shared by all commands and guarded by its own mutex, which is never held across
 * an await. A PhaseSampler runs beside a scan phase as a separate task that turns a shared counter
 * into percentages and log lines until it is aborted.
 */
#include "lsp/core/command_progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>
#include <fmt/format.h>

#include "lsp/scan/loading_bar.hpp"
#include "lsp/scan/switches.hpp"
#include "lsp/core/state.hpp"
#include "lsp/core/test_hooks.hpp"
#include "profiling/log.hpp"
#include "support/text_decode.hpp"
#include "support/ui_texts.hpp"

namespace qelvok::lsp::command_progress {

namespace json = boost::json;

namespace {

constexpr std::string_view kLogTarget = "qelvok_lsp::command_progress";
// Entry i is where phase i starts and entry i + 1 where it ends, so six phases need seven entries;
// the phase with value 1 runs from 3 to 40. The numbers must not decrease, as sampled_percentage()
// takes their difference.
constexpr std::uint32_t kStepPercentages[] = {0, 3, 40, 55, 70, 92, 100};

support::i18n::UiTextKey phase_key(ScanPhase phase) noexcept {
  using support::i18n::UiTextKey;
  switch (phase) {
    case ScanPhase::Discover: return UiTextKey::ProgressDiscover;
    case ScanPhase::Parse: return UiTextKey::ProgressParse;
    case ScanPhase::Vanilla: return UiTextKey::ProgressVanilla;
    case ScanPhase::Localisation: return UiTextKey::ProgressLocalisation;
    case ScanPhase::Validate: return UiTextKey::ProgressValidate;
    case ScanPhase::Publish: return UiTextKey::ProgressPublish;
  }
  // Reached only by a value outside the enumeration; the switch has no default.
  return UiTextKey::ProgressDiscover;
}

// Capped at 5 so that the end lookup, one entry further on, stays inside the table.
std::size_t phase_index(ScanPhase phase) noexcept { return std::min<std::size_t>(static_cast<std::size_t>(phase), 5); }

// Sends the "Cancelled." end of a progress whose command was dropped; owns what it uses.
rt::Task<void> send_cancelled_end(ProgressTarget target) {
  std::optional<std::string> message(std::string(support::i18n::ui_text(support::i18n::UiTextKey::ProgressCancelled)));
  auto send = send_progress(end_value(message), target);
  co_await std::move(send);
}

}  // namespace

std::uint32_t phase_start_percentage(ScanPhase phase) noexcept { return kStepPercentages[phase_index(phase)]; }
std::uint32_t phase_end_percentage(ScanPhase phase) noexcept { return kStepPercentages[phase_index(phase) + 1]; }
std::string phase_text(ScanPhase phase) { return std::string(support::i18n::ui_text(phase_key(phase))); }

// The prefix keeps the two token kinds apart: the number 7 gives "n:7" and the string "7" gives
// "s:7". Registration, release and cancel must all build their keys here to meet at the same
// entry.
std::string progress_key(const protocol::ProgressToken& token) {
  if (const auto* n = std::get_if<std::int32_t>(&token)) return "n:" + std::to_string(*n);
  return "s:" + std::get<std::string>(token);
}

// Optional members are left out when unset rather than written as null.
json::value progress_value(const ProgressValue& value) {
  json::object v;
  v["kind"] = value.kind;
  if (value.title) v["title"] = *value.title;
  if (value.cancellable) v["cancellable"] = *value.cancellable;
  if (value.message) v["message"] = *value.message;
  if (value.percentage) v["percentage"] = *value.percentage;
  return v;
}

json::value begin_value(std::string_view title, bool cancellable) {
  json::object v;
  v["kind"] = "begin";
  v["title"] = title;
  v["cancellable"] = cancellable;
  v["percentage"] = 0;
  return v;
}

// Without a percentage the member is omitted, and by the LSP rules the editor then keeps the value
// it shows.
json::value report_value(std::string_view message, std::optional<std::uint32_t> percentage) {
  json::object v;
  v["kind"] = "report";
  v["message"] = message;
  if (percentage) v["percentage"] = *percentage;
  return v;
}

json::value end_value(const std::optional<std::string>& message) {
  json::object v;
  v["kind"] = "end";
  if (message) v["message"] = *message;
  return v;
}

// The target is taken by reference, so the caller has to keep it alive until the returned task has
// ended; the callers here hold it in a local or in the coroutine's own state.
rt::Task<void> send_progress(json::value value, const ProgressTarget& target) {
  json::object params;
  params["token"] = json::value_from(target.token);
  params["value"] = std::move(value);
  auto send = target.client.send_notification("$/progress", json::value(std::move(params)));
  co_await std::move(send);
}

rt::Task<void> report(std::optional<std::uint32_t> percentage, const ProgressTarget& target, std::string message) {
  auto send = send_progress(report_value(message, percentage), target);
  co_await std::move(send);
}

// --- the handle ---

CommandProgress::CommandProgress(std::shared_ptr<ServerState> state, std::optional<std::string> key,
                                 std::optional<ProgressTarget> target, CancelFlag cancel)
    : key_(std::move(key)), target_(std::move(target)), state_(std::move(state)), cancel_(std::move(cancel)) {}

CommandProgress::CommandProgress(CommandProgress&& other) noexcept
    : key_(std::move(other.key_)),
      target_(std::move(other.target_)),
      state_(std::move(other.state_)),
      cancel_(std::move(other.cancel_)),
      finished_(other.finished_) {
  // A moved-from optional still counts as holding a value, so both are reset explicitly. Marking
  // the source finished keeps its destructor from ending the progress that now belongs to this
  // handle.
  other.key_.reset();
  other.target_.reset();
  other.finished_ = true;
}

CommandProgress& CommandProgress::operator=(CommandProgress&& other) noexcept {
  if (this != &other) {
    // The progress this handle held so far is ended first; once its members are overwritten nobody
    // could release its token.
    drop_unfinished();
    key_ = std::move(other.key_);
    target_ = std::move(other.target_);
    state_ = std::move(other.state_);
    cancel_ = std::move(other.cancel_);
    finished_ = other.finished_;
    other.key_.reset();
    other.target_.reset();
    other.finished_ = true;
  }
  return *this;
}

CommandProgress::~CommandProgress() { drop_unfinished(); }

void CommandProgress::drop_unfinished() noexcept {
  if (finished_) return;
  // Set before any work, so that a second call does nothing even when this one fails halfway.
  finished_ = true;
  try {
    // The registration is released even when no target is set, which is the case for a command
    // aborted while its begin is being sent.
    release_token(*this);
    if (!target_) return;
    // Moved into the spawned task, because this object is gone by the time that task sends.
    ProgressTarget target = std::move(*target_);
    target_.reset();
    // Outside the runtime (or while it shuts down) nothing is sent.
    if (rt::Runtime::current() == nullptr) return;
    rt::spawn([target = std::move(target)]() mutable -> rt::Task<void> {
      auto send = send_cancelled_end(std::move(target));
      co_await std::move(send);
    });
  } catch (...) {
    // A drop never throws; a failed spawn only loses the editor's end value.
  }
}

void release_token(const CommandProgress& progress) {
  if (!progress.key_ || !progress.state_) return;
  // Declared outside the locked block so that the flag, if this is its last reference, is freed
  // after the mutex is released. A key that is no longer registered is simply ignored.
  CancelFlag removed;
  {
    std::lock_guard lock(progress.state_->progress_registry.mutex);
    auto it = progress.state_->progress_registry.flags.find(*progress.key_);
    if (it != progress.state_->progress_registry.flags.end()) {
      removed = std::move(it->second);
      progress.state_->progress_registry.flags.erase(it);
    }
  }
}

rt::Task<CommandProgress> begin(const ServerHandle& handle, std::optional<protocol::ProgressToken> token,
                                std::string title, bool cancellable) {
  // Without a token the handle is inert: it has no key, target or flag, so reports send nothing
  // and its release finds nothing to remove.
  if (!token) co_return CommandProgress(handle.state, std::nullopt, std::nullopt, nullptr);
  std::string key = progress_key(*token);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    // Declared before the lock and therefore destroyed after it: a flag displaced by a token that
    // is used again is freed outside the mutex.
    CancelFlag replaced;
    std::lock_guard lock(handle.state->progress_registry.mutex);
    auto& slot = handle.state->progress_registry.flags[key];
    replaced = std::move(slot);
    slot = flag;
  }
  // The handle owns the registration from here on: an abort while the begin is sent drops it, and
  // the registration with it. It is given its target once the begin is written, so that a dropped
  // handle ends only a progress the editor saw begin (an abort lands before a frame is begun or
  // once it is whole, never in between).
  CommandProgress progress(handle.state, std::move(key), std::nullopt, std::move(flag));
  ProgressTarget target{*token, handle.client};
  auto send = send_progress(begin_value(title, cancellable), target);
  co_await std::move(send);
  progress.target_ = std::move(target);
  co_return std::move(progress);
}

rt::Task<CommandProgress> begin_or_create(const ServerHandle& handle, std::optional<protocol::ProgressToken> token,
                                          std::string title, bool cancellable) {
  // A token given by the caller wins; one is created only for an editor that announced support for
  // it.
  if (!token && handle.state->work_done_progress_supported.load(std::memory_order_acquire)) {
    // Relaxed order is enough, as the counter only has to give distinct numbers; 4 leads to the
    // token "qelvok/command/4".
    const auto number = handle.state->progress_registry.next_created.fetch_add(1, std::memory_order_relaxed);
    std::string created = "qelvok/command/" + std::to_string(number);
    json::object params;
    params["token"] = created;
    auto request = handle.client.send_request("window/workDoneProgress/create", json::value(std::move(params)));
    // The answer must arrive before the token is used, because LSP allows progress on a created
    // token only after the editor has accepted it. On refusal the token stays empty and begin()
    // returns an inert handle.
    const auto answer = co_await std::move(request);
    if (jsonrpc::is_error(answer)) {
      QELVOK_DEBUG(kLogTarget, "the editor refused a progress token; the command runs without progress",
                   {"token", created});
    } else {
      token = protocol::ProgressToken(std::move(created));
    }
  }
  auto started = begin(handle, std::move(token), std::move(title), cancellable);
  co_return co_await std::move(started);
}

// Reports the start of the step, not its end, so the bar shows 0 for the phase with value 0.
rt::Task<void> report_step(const CommandProgress& progress, ScanPhase step) {
  if (!progress.target()) co_return;
  auto send = report(phase_start_percentage(step), *progress.target(), phase_text(step));
  co_await std::move(send);
}

rt::Task<void> end(CommandProgress progress, std::optional<std::string> message) {
  // Marked finished first, so that the destructor of this by-value handle does not send a second,
  // cancelled end.
  progress.finished_ = true;
  // Released before the end is sent: from here on a cancel for this token is treated as unknown.
  release_token(progress);
  std::optional<ProgressTarget> target = std::move(progress.target_);
  progress.target_.reset();
  if (target) {
    // The end is sent from a task of its own: a command whose request is aborted while it ends its
    // progress still ends it for the editor.
    auto sending = rt::spawn([target = std::move(*target), value = end_value(message)]() mutable -> rt::Task<void> {
      auto send = send_progress(std::move(value), target);
      co_await std::move(send);
    });
    auto sent = sending.join();
    co_await std::move(sent);
  }
}

rt::Task<void> handle_cancel(ServerState& state, json::value params) {
  std::string key;
  try {
    // The conversion throws on parameters of the wrong shape; catching it turns a bad notification
    // into a logged warning.
    key = progress_key(json::value_to<protocol::WorkDoneProgressCancelParams>(params).token);
  } catch (const std::exception& e) {
    QELVOK_WARN(kLogTarget, "invalid window/workDoneProgress/cancel parameters", {"error", e.what()});
    co_return;
  }
  // Only the shared pointer is copied under the lock; the flag stays valid even if the command
  // ends and releases its token right after.
  CancelFlag flag;
  {
    std::lock_guard lock(state.progress_registry.mutex);
    if (!state.progress_registry.flags.empty()) {
      auto it = state.progress_registry.flags.find(key);
      if (it != state.progress_registry.flags.end()) flag = it->second;
    }
  }
  if (!flag) {
    QELVOK_DEBUG(kLogTarget, "cancel for an unknown or finished progress token", {"token", key});
    co_return;
  }
  // The flag is set before the waiters are woken; the other way round a woken wait could read
  // false and sleep again with no further wake-up.
  flag->store(true, std::memory_order_release);
  state.progress_registry.cancelled.notify_waiters();
  test_hooks::write_hook_file("QELVOK_CANCEL_ACK_FILE", "cancelled");
  QELVOK_INFO(kLogTarget, "command cancelled by client", {"token", key});
}

rt::Task<void> wait_cancelled(std::shared_ptr<ServerState> state, CancelFlag flag) {
  // All commands share one notification, so a wake-up may be meant for another one; each wait
  // checks its own flag again. With a null flag it never returns on its own and has to be aborted.
  for (;;) {
    // Registered before the flag is read, so that a cancel in between still wakes this wait.
    auto notified = state->progress_registry.cancelled.notified();
    if (flag && flag->load(std::memory_order_acquire)) co_return;
    auto wait = notified.wait();
    co_await std::move(wait);
  }
}

// --- the phase sampler ---

std::chrono::milliseconds sample_interval() {
  constexpr std::chrono::milliseconds kDefault{200};
  const auto number = scan::env_u64("QELVOK_SAMPLE_INTERVAL_MS");
  // Zero falls back to the default as well, since a period of zero would make the sampler loop
  // without pause.
  if (!number.value || *number.value == 0) return kDefault;
  // Beyond about 35 years a tick never comes anyway; the cap keeps the timer's arithmetic sound.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*number.value, 1ULL << 40)));
}

// Spreads the phase's span evenly over the files. For a phase from 3 to 40 with 50 of 200 done, 37
// * 50 / 200 = 9.25 rounds to 9 and gives 12. A count beyond the total is cut to it, so the result
// stays within the phase's end.
std::uint32_t sampled_percentage(ScanPhase phase, std::uint64_t done, std::uint64_t total) noexcept {
  const std::uint32_t start = phase_start_percentage(phase);
  // Also prevents the division by zero below.
  if (total == 0) return start;
  const double span = phase_end_percentage(phase) - start;
  const double step = std::round(span * static_cast<double>(std::min(done, total)) / static_cast<double>(total));
  return start + static_cast<std::uint32_t>(std::clamp(step, 0.0, 4294967295.0));
}

std::string phase_finished_text(ScanPhase phase, std::chrono::steady_clock::duration elapsed) {
  // A negative duration is shown as zero; 2.34 seconds appear as "2.3s".
  const double seconds = elapsed.count() < 0 ? 0.0 : std::chrono::duration<double>(elapsed).count();
  return fmt::format("Scan phase finished: {} ({:.1f}s)", phase_text(phase), seconds);
}

std::string still_running_text(ScanPhase phase, std::chrono::steady_clock::duration elapsed, std::uint64_t done,
                               std::uint64_t total) {
  const double seconds = elapsed.count() < 0 ? 0.0 : std::chrono::duration<double>(elapsed).count();
  // A total of zero means there is nothing to count against, so the line then carries the time
  // alone.
  if (total == 0) return fmt::format("Scan phase still running: {} ({:.0f}s)", phase_text(phase), seconds);
  return fmt::format("Scan phase still running: {} ({:.0f}s, {}/{} files)", phase_text(phase), seconds, done, total);
}

namespace {

constexpr std::chrono::seconds kStillRunningPeriod{30};

rt::Task<void> send_log(const jsonrpc::Client& client, std::string text) {
  json::object params;
  params["type"] = 3;
  params["message"] = std::move(text);
  auto send = client.send_notification("window/logMessage", json::value(std::move(params)));
  co_await std::move(send);
}

// The sampler task's body; runs until aborted. `target` is the command's token with the command's
// client (reports of a quiet scan), `bar_token` the same token for loading-bar updates.
rt::Task<void> run_phase_sampler(std::optional<ProgressTarget> target, std::optional<protocol::ProgressToken> bar_token,
                                 std::shared_ptr<std::atomic<std::uint64_t>> done, ServerHandle handle,
                                 std::uint64_t total, bool quiet, ScanPhase phase) {
  const auto period = sample_interval();
  // The first tick fires at once and only starts the clock of the "still running" lines.
  const auto sample_start = std::chrono::steady_clock::now();
  // A threshold on the elapsed time and not a timer: with the period above, lines fall due at 30,
  // 60 and 90 seconds.
  auto next_log = std::chrono::steady_clock::duration(kStillRunningPeriod);
  auto next_tick = sample_start;
  for (;;) {
    // Advanced from the previous due time instead of from now, so time spent sending does not push
    // later ticks back.
    next_tick += period;
    co_await rt::sleep_until(next_tick);
    // Relaxed order is enough, because the count is only displayed and guards no other data.
    const std::uint64_t count = done->load(std::memory_order_relaxed);
    if (total > 0) {
      const std::uint32_t percentage = sampled_percentage(phase, count, total);
      // A quiet scan reports on the command's own progress, if there is one; otherwise the loading
      // bar is refreshed, with the token if present.
      if (quiet) {
        if (target) {
          auto send = report(percentage, *target, phase_text(phase));
          co_await std::move(send);
        }
      } else {
        const std::string title = phase_text(phase);
        auto send = scan::refresh_loading_bar(handle, bar_token, title, percentage);
        co_await std::move(send);
      }
    }
    auto elapsed = std::chrono::steady_clock::now() - sample_start;
    if (elapsed.count() < 0) elapsed = {};
    if (elapsed < next_log) continue;
    // One line per tick, so a stalled sampler catches up one period at a time.
    next_log += kStillRunningPeriod;
    auto send = send_log(handle.client, still_running_text(phase, elapsed, count, total));
    co_await std::move(send);
  }
}

}  // namespace

PhaseSampler::PhaseSampler(std::chrono::steady_clock::time_point started_at,
                           std::shared_ptr<std::atomic<std::uint64_t>> done, rt::AbortHandle task, ScanPhase phase)
    : started_at_(started_at), done_(std::move(done)), task_(std::move(task)), phase_(phase) {}

PhaseSampler::PhaseSampler(PhaseSampler&& other) noexcept
    : started_at_(other.started_at_),
      done_(std::move(other.done_)),
      task_(std::move(other.task_)),
      phase_(other.phase_),
      live_(other.live_) {
  // Exactly one object may stay live per task; otherwise destroying the moved-from one would abort
  // a sampler still in use.
  other.live_ = false;
}

PhaseSampler& PhaseSampler::operator=(PhaseSampler&& other) noexcept {
  if (this != &other) {
    // The task held so far is aborted before its handle is overwritten, as it would otherwise run
    // on with nothing left to stop it.
    stop();
    started_at_ = other.started_at_;
    done_ = std::move(other.done_);
    task_ = std::move(other.task_);
    phase_ = other.phase_;
    live_ = other.live_;
    other.live_ = false;
  }
  return *this;
}

PhaseSampler::~PhaseSampler() { stop(); }

void PhaseSampler::stop() noexcept {
  if (!live_) return;
  live_ = false;
  task_.abort();
}

// Takes the sampler out of the slot, stops it and returns the closing text. An empty slot gives no
// text, so finishing twice yields one line.
std::optional<std::string> PhaseSampler::finish(std::optional<PhaseSampler>& slot) {
  if (!slot) return std::nullopt;
  PhaseSampler sampler = std::move(*slot);
  slot.reset();
  sampler.stop();
  return phase_finished_text(sampler.phase_, std::chrono::steady_clock::now() - sampler.started_at_);
}

PhaseSampler spawn_phase_sampler(const ServerHandle& handle, const CommandProgress* command, bool quiet,
                                 ScanPhase phase, std::uint64_t total) {
  auto done = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<ProgressTarget> target;
  std::optional<protocol::ProgressToken> bar_token;
  if (command != nullptr && command->target()) {
    // Copied, so the task does not depend on the command handle, which may end first.
    target = *command->target();
    bar_token = command->target()->token;
  }
  // Taken before the spawn, so the finished line also covers any delay before the task starts.
  const auto started_at = std::chrono::steady_clock::now();
  // The closure owns all it uses, since the task runs on after this function has returned.
  auto task = rt::spawn([target = std::move(target), bar_token = std::move(bar_token), done,
                         copy = ServerHandle{handle.client, handle.state}, total, quiet, phase]() -> rt::Task<void> {
    auto body = run_phase_sampler(target, bar_token, done, copy, total, quiet, phase);
    co_await std::move(body);
  });
  return PhaseSampler(started_at, std::move(done), task.abort_handle(), phase);
}

}  // namespace qelvok::lsp::command_progress
