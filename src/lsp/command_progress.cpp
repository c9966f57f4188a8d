/*
 * Turns a client's work-done token into a registry key, a shared cancel flag and a series of
 * $/progress notifications. begin stores the flag under the key and hands out a handle;
 * handle_cancel finds the flag by the same key and sets it, and the running command reads it
 * through its handle. A progress finishes through end or through drop_unfinished, and both set
 * finished_ before releasing the key, so a later destructor does nothing. Step reports and the
 * phase sampler take their percentages from one table, and the sampler polls a counter it shares
 * with whoever spawned it.
 */
#include "lsp/command_progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>
#include <fmt/format.h>

#include "lsp/scan/loading_bar.hpp"
#include "lsp/state.hpp"
#include "lsp/test_hooks.hpp"
#include "profiling/log.hpp"
#include "support/text_decode.hpp"
#include "support/ui_texts.hpp"
#include "support/environment.hpp"

namespace qelvok::lsp::command_progress {

namespace json = boost::json;

namespace {

constexpr std::string_view kLogTarget = "qelvok_lsp::command_progress";
// Seven bounds for six phases: entry i is where phase i starts and entry i + 1 where it ends, so
// Parse runs from 3 to 40. A new phase needs another bound here and a higher clamp in phase_index.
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
  return UiTextKey::ProgressDiscover;
}

// The clamp to 5 keeps index + 1 within the table's last entry, even for a value cast from outside
// the enum.
std::size_t phase_index(ScanPhase phase) noexcept { return std::min<std::size_t>(static_cast<std::size_t>(phase), 5); }

// Sends the "Cancelled." end of a progress whose command was dropped; owns what it uses.
rt::Task<void> send_cancelled_end(ProgressTarget target) {
  std::optional<std::string> message(std::string(support::i18n::ui_text(support::i18n::UiTextKey::ProgressCancelled)));
  // send_progress keeps a reference to target, which stays valid across the await because the
  // parameter lives in this coroutine's frame.
  auto send = send_progress(end_value(message), target);
  co_await std::move(send);
}

}  // namespace

std::uint32_t phase_start_percentage(ScanPhase phase) noexcept { return kStepPercentages[phase_index(phase)]; }
std::uint32_t phase_end_percentage(ScanPhase phase) noexcept { return kStepPercentages[phase_index(phase) + 1]; }
std::string phase_text(ScanPhase phase) { return std::string(support::i18n::ui_text(phase_key(phase))); }

// The prefix keeps the two token kinds apart: the integer 7 gives "n:7" and the text "7" gives
// "s:7", so they never share a registry entry.
std::string progress_key(const protocol::ProgressToken& token) {
  if (const auto* n = std::get_if<std::int32_t>(&token)) return "n:" + std::to_string(*n);
  return "s:" + std::get<std::string>(token);
}

json::value begin_value(std::string_view title, bool cancellable) {
  json::object v;
  v["kind"] = "begin";
  v["title"] = title;
  v["cancellable"] = cancellable;
  // LSP clients may ignore percentages in later reports when the begin value carries none, so 0 is
  // sent from the start.
  v["percentage"] = 0;
  return v;
}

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

// The coroutine holds target by reference, so the caller must keep it alive until the task has
// completed; the value is owned.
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
  // A moved-from optional still counts as holding a value, so the source is emptied explicitly.
  // With finished_ set, its destructor neither releases the key nor sends an end.
  other.key_.reset();
  other.target_.reset();
  other.finished_ = true;
}

CommandProgress& CommandProgress::operator=(CommandProgress&& other) noexcept {
  if (this != &other) {
    // The command being overwritten may still be registered, so it is closed with its own key and
    // target before they are replaced.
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
  finished_ = true;
  try {
    // The key is released before the target and runtime checks, so the registry entry goes away
    // even when no end value can be sent.
    release_token(*this);
    if (!target_) return;
    // The spawned task can outlive this handle, so it takes the target over instead of referring
    // to a member.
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
  // Declared outside the locked block so that, if this is the last reference, the flag is
  // destroyed after the mutex is released.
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
  // The null flag makes cancelled() return false, and with neither key nor target the handle has
  // nothing to release or send when dropped.
  if (!token) co_return CommandProgress(handle.state, std::nullopt, std::nullopt, nullptr);
  std::string key = progress_key(*token);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    // Declared before the lock, hence destroyed after it: an earlier flag is let go outside the
    // mutex. A command still holding that flag keeps it, but a cancel for this key now reaches the
    // new one.
    CancelFlag replaced;
    std::lock_guard lock(handle.state->progress_registry.mutex);
    auto& slot = handle.state->progress_registry.flags[key];
    replaced = std::move(slot);
    slot = flag;
  }
  ProgressTarget target{*token, handle.client};
  // The flag is registered by now, so a cancel sent as soon as the editor sees the begin value
  // already finds it.
  auto send = send_progress(begin_value(title, cancellable), target);
  co_await std::move(send);
  co_return CommandProgress(handle.state, std::move(key), std::move(target), std::move(flag));
}

rt::Task<void> report_step(const CommandProgress& progress, ScanPhase step) {
  if (!progress.target()) co_return;
  auto send = report(phase_start_percentage(step), *progress.target(), phase_text(step));
  co_await std::move(send);
}

rt::Task<void> end(CommandProgress progress, std::optional<std::string> message) {
  // Set first, because progress is destroyed with this coroutine and would otherwise send a second
  // end value, "Cancelled.".
  progress.finished_ = true;
  // Once the key is gone, a late cancel for it ends in handle_cancel's debug log.
  release_token(progress);
  std::optional<ProgressTarget> target = std::move(progress.target_);
  progress.target_.reset();
  if (target) {
    auto send = send_progress(end_value(message), *target);
    co_await std::move(send);
  }
}

rt::Task<void> handle_cancel(ServerState& state, json::value params) {
  std::string key;
  try {
    key = progress_key(json::value_to<protocol::WorkDoneProgressCancelParams>(params).token);
  } catch (const std::exception& e) {
    QELVOK_WARN(kLogTarget, "invalid window/workDoneProgress/cancel parameters", {"error", e.what()});
    co_return;
  }
  // Copying the shared pointer under the lock keeps the flag alive even if the command ends and
  // erases its entry before the store below.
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
  // Pairs with the acquire load in cancelled(). A repeated cancel just stores true again.
  flag->store(true, std::memory_order_release);
  test_hooks::write_hook_file("QELVOK_CANCEL_ACK_FILE", "cancelled");
  QELVOK_INFO(kLogTarget, "command cancelled by client", {"token", key});
}

// --- the phase sampler ---

std::chrono::milliseconds sample_interval() {
  constexpr std::chrono::milliseconds kDefault{200};
  const auto raw = support::env_text("QELVOK_SAMPLE_INTERVAL_MS");
  if (!raw) return kDefault;
  std::string_view text = *raw;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Nineteen digits cannot overflow 64 unsigned bits, since 9999999999999999999 is below 2^64, so
  // the loop needs no overflow check. A lone "+" is empty by now and gives the default.
  if (text.empty() || text.size() > 19) return kDefault;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefault;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value == 0) return kDefault;
  // The cap of 2^40 ms, about 35 years, fits the signed count and, at about 1.1e18, still fits
  // when converted to nanoseconds.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(value, 1ULL << 40)));
}

// Parse with 50 of 200 done gives 3 + 0.25 * 37 = 12.25, shown as 12; Vanilla at half way gives
// 47.5, shown as 48. A zero total returns the start and avoids the division, and a done above
// total stops at the phase's end.
std::uint32_t sampled_percentage(ScanPhase phase, std::uint64_t done, std::uint64_t total) noexcept {
  const double start = phase_start_percentage(phase);
  const double end = phase_end_percentage(phase);
  if (total == 0) return static_cast<std::uint32_t>(start);
  const double fraction = static_cast<double>(std::min(done, total)) / static_cast<double>(total);
  return static_cast<std::uint32_t>(std::lround(start + fraction * (end - start)));
}

namespace {

// The loop has no exit of its own. It reports once before the first sleep, then once per interval;
// with a zero total it sends just the 30-second log notices.
rt::Task<void> run_phase_sampler(std::optional<ProgressTarget> target, std::shared_ptr<std::atomic<std::uint64_t>> done,
                                 ServerHandle handle, std::uint64_t total, bool via_work_done, ScanPhase phase) {
  const auto started = std::chrono::steady_clock::now();
  const auto interval = sample_interval();
  auto next_notice = started + std::chrono::seconds(30);
  const std::string text = phase_text(phase);
  for (;;) {
    if (total > 0) {
      // Relaxed order is enough because the counter is used as a plain number and no other data is
      // read on the strength of it.
      const std::uint32_t percentage = sampled_percentage(phase, done->load(std::memory_order_relaxed), total);
      if (via_work_done) {
        // Without a target nothing is sent; it does not fall back to the loading bar.
        if (target) {
          auto send = report(percentage, *target, text);
          co_await std::move(send);
        }
      } else {
        auto send = scan::refresh_loading_bar(handle, text, percentage);
        co_await std::move(send);
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_notice) {
      // Advancing from the planned time rather than from now keeps notices on a 30-second grid. If
      // a tick comes at 95 s with the first notice still due, the following ticks send the 60 s
      // and 90 s ones.
      next_notice += std::chrono::seconds(30);
      const double seconds = std::chrono::duration<double>(now - started).count();
      std::string line = total > 0 ? fmt::format("Scan phase still running: {} ({:.0f}s, {}/{} files)", text, seconds,
                                                 std::min(done->load(std::memory_order_relaxed), total), total)
                                   : fmt::format("Scan phase still running: {} ({:.0f}s)", text, seconds);
      json::object params;
      // Type 3 is Info in LSP's MessageType.
      params["type"] = 3;
      params["message"] = std::move(line);
      auto send = handle.client.send_notification("window/logMessage", json::value(std::move(params)));
      co_await std::move(send);
    }
    auto wait = rt::sleep(interval);
    co_await std::move(wait);
  }
}

}  // namespace

PhaseSampler spawn_phase_sampler(const ServerHandle& handle, const CommandProgress* progress, bool via_work_done,
                                 ScanPhase phase, std::uint64_t total) {
  auto done = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<ProgressTarget> target;
  // The target is copied so the task does not depend on the progress handle, which the caller may
  // move or end first. A null or tokenless progress leaves it empty.
  if (progress != nullptr && progress->target()) target = *progress->target();
  ServerHandle copy{handle.client, handle.state};
  auto task = rt::spawn([target = std::move(target), done, copy = std::move(copy), total, via_work_done,
                         phase]() -> rt::Task<void> {
    auto body = run_phase_sampler(target, done, copy, total, via_work_done, phase);
    co_await std::move(body);
  });
  // The task holds its own reference to done, so moving this one out leaves both sides on the same
  // counter; the percentage moves as that counter is raised.
  return PhaseSampler{std::chrono::steady_clock::now(), std::move(done), task.abort_handle(), phase};
}

}  // namespace qelvok::lsp::command_progress
