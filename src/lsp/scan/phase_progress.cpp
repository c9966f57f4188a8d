// A scan's phases as the editor sees them: entering a phase (loading bar or the command's token,
// and the phase's sampler), finishing the sampler, and discovery steps that ended incomplete.
#include <utility>

#include "lsp/core/command_progress.hpp"
#include "lsp/scan/loading_bar.hpp"
#include "lsp/scan/scan_run.hpp"
#include "lsp/core/state.hpp"
#include "profiling/log.hpp"

namespace qelvok::lsp::scan::workspace {

rt::Task<void> log_incomplete(ScanRun& run, std::string_view what, std::string problem) {
  QELVOK_WARN(kTarget, std::string(what) + " incomplete", {"problem", problem});
  auto send = log_message(*run.handle, 2, "\twarning: " + std::string(what) + " incomplete: " + problem);
  co_await std::move(send);
}

rt::Task<void> stop_phase_sampler(ScanRun& run) {
  auto finished = command_progress::PhaseSampler::finish(run.sampler);
  if (!finished) co_return;
  auto send = log_message(*run.handle, 3, std::move(*finished));
  co_await std::move(send);
}

rt::Task<void> enter_phase(ScanRun& run, command_progress::ScanPhase phase, std::uint64_t items) {
  {
    auto stop = stop_phase_sampler(run);
    co_await std::move(stop);
  }
  if (run.quiet) {
    if (run.progress == nullptr || !run.progress->target()) co_return;
    auto report = command_progress::report_step(*run.progress, phase);
    co_await std::move(report);
  } else {
    // The text outlives the send: the task reads it when it runs.
    const std::string title = command_progress::phase_text(phase);
    auto bar = set_loading_bar(*run.handle, true, title, command_progress::phase_start_percentage(phase),
                               run.progress);
    co_await std::move(bar);
  }
  run.sampler = command_progress::spawn_phase_sampler(*run.handle, run.progress, run.quiet, phase, items);
}

}  // namespace qelvok::lsp::scan::workspace
