// "writeDiagnosticsBaseline": validates the whole workspace under a baseline capture and writes the
// keys of every diagnostic it found to the baseline file, moved into place while no document edit
// can be applied. Anything that changes the workspace meanwhile fails the run without writing.
#include <mutex>
#include <shared_mutex>

#include <boost/json.hpp>

#include "lsp/baseline/baseline_file.hpp"
#include "lsp/baseline/baseline_runtime.hpp"
#include "lsp/commands/command_steps.hpp"
#include "lsp/commands/commands.hpp"
#include "lsp/config/rules_reload.hpp"
#include "lsp/core/state.hpp"
#include "lsp/scan/workspace_retry.hpp"
#include "rules/load.hpp"

namespace qelvok::lsp::commands {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// Ends the capture whichever way the run ends.
struct CaptureRelease {
  // Shared ownership keeps the state alive until the destructor has run. The destructor locks
  // publication_mutex itself, so an instance must not go out of scope where that mutex is already
  // held.
  std::shared_ptr<ServerState> state;
  ~CaptureRelease() {
    std::lock_guard lock(state->publication_mutex);
    state->publication.clear_capture();
  }
};

// Three change counters read at one point of the run. Readings are compared for equality, so a
// difference in a single counter is enough to reject the capture.
struct Generations {
  std::uint64_t edit = 0;
  std::uint64_t folders = 0;
  std::uint64_t inputs = 0;
  friend bool operator==(const Generations&, const Generations&) = default;
};

// The counters are loaded one after another, not as one atomic snapshot. The deciding comparison
// is therefore made later, while document_sync is held.
Generations read_generations(const ServerState& state) {
  return Generations{state.edit_generation.load(std::memory_order_acquire),
                     state.workspace_roots_epoch.load(std::memory_order_acquire),
                     state.configuration_change_counter.load(std::memory_order_acquire)};
}

}  // namespace

// GCC 12 takes the coroutine frame's own sized delete for a mismatch with its own operator new
// (a false positive of -Wmismatched-new-delete on Asio's awaitable frames).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Result write_diagnostics_baseline(Handle handle, json::array args, Token token) {
  auto state = handle->state;
  std::optional<fs::path> root;
  std::optional<fs::path> rules_dir;
  {
    // Copies are taken so that settings_mutex is released before the first co_await. With several
    // folders open, the front one is the root that the baseline path is resolved against.
    std::shared_lock lock(state->settings_mutex);
    if (!state->settings.roots.workspace_folders.empty()) root = state->settings.roots.workspace_folders.front();
    rules_dir = state->settings.roots.rules_dir;
  }
  if (!root) co_return request_failed("No workspace is open");
  std::string setting;
  {
    std::lock_guard lock(state->publication_mutex);
    setting = state->publication.baseline_setting;
  }
  // Without an argument the configured baseline_setting serves as the path; a single argument must
  // be a string and replaces it.
  if (args.size() > 1 || (args.size() == 1 && !args[0].is_string())) {
    co_return jsonrpc::invalid_params("Expected one optional workspace-relative baseline path");
  }
  const std::string relative = args.empty() ? setting : std::string(args[0].get_string());
  auto resolved = baseline_runtime::resolve_baseline_target(*root, relative);
  if (const auto* error = std::get_if<std::string>(&resolved)) {
    co_return request_failed("Invalid diagnostics baseline target: " + *error);
  }
  const fs::path target = std::get<fs::path>(resolved);
  std::optional<std::string> invalid;
  try {
    // The existing baseline is loaded first, on the blocking pool. A BaselineError ends the run
    // here, before any capture is taken, so a file that fails to load is not replaced.
    auto blocking_task0 = rt::spawn_blocking([r = *root, relative]() -> std::optional<std::string> {
      auto outcome = baseline_runtime::load_baseline(r, relative);
      if (const auto* error = std::get_if<BaselineError>(&outcome)) return display_text(*error);
      return std::nullopt;
    });
    invalid = co_await std::move(blocking_task0);
  } catch (...) {
    co_return request_failed_from_error(std::current_exception());
  }
  if (invalid) co_return request_failed("Refusing to overwrite an invalid baseline: " + *invalid);

  constexpr std::string_view kBusy = "A workspace scan is in progress; retry writing the baseline when it finishes";
  {
    std::lock_guard lock(state->publication_mutex);
    // The test and the claim share one hold of publication_mutex, so two runs cannot both find the
    // capture free. This return must come before CaptureRelease exists, or the refused run would
    // clear the capture of the run that owns it.
    if (state->publication.capture || state->scan_running.load(std::memory_order_acquire)) {
      co_return request_failed(std::string(kBusy));
    }
    state->publication.capture.emplace();
    state->publication.capture->target = target;
    state->publication.refresh_external_roots();
  }
  const CaptureRelease release{state};
  auto progress =
      co_await command_progress::begin(*handle, std::move(token), "Qelvok: Write diagnostics baseline", true);
  // Every answer from here on ends the progress first.
  auto fail = [&progress](std::string message) -> rt::Task<jsonrpc::RequestResult> {
    co_await command_progress::end(std::move(progress), std::nullopt);
    co_return request_failed(std::move(message));
  };

  // Read before the rules reload, so that an edit made during the reload still counts as a change.
  const auto noted = read_generations(*state);
  Generations expected = noted;
  if (rules_dir) {
    auto reload = config::reload_rules(handle, *rules_dir, rules::kRulesScanBudget);
    // A reload that reports true is expected to have raised the configuration counter once. With
    // inputs at 7 before it, 8 is accepted afterwards, while one more configuration change makes
    // it 9 and fails the comparison.
    if (co_await std::move(reload)) expected.inputs += 1;
  }
  const auto outcome = co_await scan::validate_workspace_with_retry(handle, default_scan_deadline(), &progress);
  if (outcome != scan::ScanOutcome::Completed || progress.cancelled()) {
    co_return co_await fail("Baseline capture did not finish; no baseline was written");
  }
  // This early comparison spares the copying and staging when the workspace has already moved on.
  // It is repeated under document_sync, because edits can still arrive until then.
  if (read_generations(*state) != expected) {
    co_return co_await fail("Workspace changed during baseline capture; retry without editing");
  }
  std::vector<baseline_runtime::SourceSnapshot> sources;
  std::string text;
  std::uint64_t hashes = 0;
  bool stale = false;
  {
    // The sources and the text are taken from the same records under one lock, so what
    // write_capture receives fits together. The stale flag is copied out and answered after the
    // block, since fail suspends and the mutex must not be held across that.
    std::lock_guard lock(state->publication_mutex);
    const auto& capture = *state->publication.capture;
    stale = capture.capture_stale;
    for (const auto& [uri, record] : capture.capture_records) {
      sources.push_back(baseline_runtime::SourceSnapshot{uri, record.source_path, record.open_version, record.text_hash});
    }
    text = baseline_runtime::capture_file_text(capture.capture_records);
  }
  if (stale) co_return co_await fail("Some diagnostic source snapshots were stale or unreadable; no baseline was written");
  if (text.size() > baseline_runtime::kMaxBaselineBytes) {
    co_return co_await fail("Diagnostics baseline exceeds the 16 MiB limit");
  }
  // Counts separators plus one: a text with two newlines gives 3, and an empty text stays at 0.
  if (!text.empty()) hashes = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;

  std::variant<baseline_runtime::CaptureGuard, std::string> staged = std::string();
  // A catch handler may not contain co_await, and ending the progress needs one, so the exception
  // is kept here and answered after the try block.
  std::exception_ptr failure;
  try {
    auto blocking_task1 = rt::spawn_blocking([state, sources, r = *root, target, text]() {
      return baseline_runtime::write_capture(*state, sources, r, target, text);
    });
    staged = co_await std::move(blocking_task1);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await command_progress::end(std::move(progress), std::nullopt);
    co_return request_failed_from_error(failure);
  }
  if (auto* error = std::get_if<std::string>(&staged)) co_return co_await fail(std::move(*error));
  auto guard = std::get<baseline_runtime::CaptureGuard>(std::move(staged));

  // Taken after staging, so edits are not held up by that work, and kept through the last check,
  // the commit and the publication of the new target.
  auto sync = co_await state->document_sync.lock();
  bool intact = !progress.cancelled() && read_generations(*state) == expected;
  if (intact) {
    // The capture can have turned stale since its records were copied, so the flag is read again
    // next to the counters.
    std::lock_guard lock(state->publication_mutex);
    intact = state->publication.capture && !state->publication.capture->capture_stale;
  }
  if (!intact) {
    { const auto dropped = std::move(guard); }
    co_return co_await fail("Workspace changed or capture was cancelled; no baseline was written");
  }
  // Read now because the guard is moved into the commit task below.
  const fs::path written = guard.target();
  std::optional<std::string> commit_error;
  try {
    // Holding the guard through a shared_ptr keeps the closure copyable even if the guard itself
    // can only be moved.
    auto blocking_task2 = rt::spawn_blocking(
        [g = std::make_shared<baseline_runtime::CaptureGuard>(std::move(guard))]() mutable {
          return baseline_runtime::commit_capture(std::move(*g));
        });
    commit_error = co_await std::move(blocking_task2);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await command_progress::end(std::move(progress), std::nullopt);
    co_return request_failed_from_error(failure);
  }
  if (commit_error) co_return co_await fail(std::move(*commit_error));
  {
    // Reached after a successful commit, so a failed one leaves the previous baseline_target in
    // force. The external roots are refreshed after the target is set, under the same lock.
    std::lock_guard lock(state->publication_mutex);
    state->publication.baseline_target = written;
    state->publication.refresh_external_roots();
  }
  // The document lock is released right after this, so edits need not wait for the progress to
  // end.
  json::object answer{{"file", written.string()}, {"hashes", hashes}};
  { const auto released = std::move(sync); }
  co_await command_progress::end(std::move(progress), std::nullopt);
  co_return json::value(std::move(answer));
}

#pragma GCC diagnostic pop

}  // namespace qelvok::lsp::commands
