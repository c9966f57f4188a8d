#pragma once
// The working state of one running workspace scan, shared by the steps of its body (phases,
// applying, validation and publishing, the file list). Owned by the running body; dropped when
// it ends.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/text_map.hpp"

#include "analysis/scan_files.hpp"
#include "lsp/core/command_progress.hpp"
#include "lsp/core/span_scope.hpp"
#include "lsp/documents/document_store.hpp"
#include "lsp/scan/finding_tally.hpp"
#include "runtime/runtime.hpp"
#include "validation/inline_ignore.hpp"
#include "validation/inline_scripts.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::scan::workspace {

inline constexpr std::string_view kTarget = "qelvok_lsp::scan::workspace";

struct ScanCounters {
  std::uint64_t cache_hits = 0;
  std::uint64_t cache_misses = 0;
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::uint64_t information = 0;
  std::uint64_t hints = 0;
  std::uint64_t files_with_errors = 0;
  std::uint64_t files_validated = 0;
  std::uint64_t files_to_publish = 0;
};

struct ScanRun {
  ScanRun() = default;
  ScanRun(const ScanRun&) = delete;
  ScanRun& operator=(const ScanRun&) = delete;
  // However the scan ends, its phase sampler stops with it (a dropped sampler stops itself).
  ~ScanRun() = default;

  std::shared_ptr<ServerHandle> handle;
  const command_progress::CommandProgress* progress = nullptr;
  bool quiet = false;
  std::chrono::nanoseconds pause{0};
  // The scan's span, entered by its jobs on the blocking pool.
  SharedSpan span;
  // The command's cancel flag; none for a scan no command started.
  command_progress::CancelFlag cancel;
  std::optional<command_progress::PhaseSampler> sampler;

  std::string root;  // the workspace root as a path text
  std::shared_ptr<const std::string> root_key;
  // Workspace files first, then the parent-mod files; one relative path per entry.
  std::vector<analysis::scan::ScanFileEntry> entries;
  std::vector<std::string> relatives;
  std::size_t workspace_count = 0;
  support::TextSet open_documents;

  // Per entry, filled by the apply loop.
  std::vector<std::optional<std::uint64_t>> text_hashes;
  std::vector<validation::inline_ignore::InlineIgnores> inline_ignores;
  std::vector<SharedTree> trees;
  // URIs of the files the read step gave no record though they are not open in the editor (it
  // could not read them, or the byte budget was spent), in entry order.
  std::vector<std::string> unread;

  ScanCounters counters;
  // The published files' findings, before the ignored codes.
  FindingTally tally;
  bool incomplete = false;
  bool loc_incomplete = false;
  // `PublicationState::closed_lists_outdated` when the scan began: a change that left a closed
  // file's kept list out of date after that may have come after the scan read the file.
  std::uint64_t closed_lists_outdated = 0;

  bool cancelled() const { return cancel && cancel->load(std::memory_order_acquire); }
  // Runs `fn` on the blocking pool inside the scan's span, for the body to await.
  template <class F>
  auto in_place(F fn) const {
    return rt::block_in_place(entered_in(span, std::move(fn)));
  }
  // The running sampler's item counter, if any.
  std::atomic<std::uint64_t>* sampler_counter() const { return sampler ? sampler->done().get() : nullptr; }
};

// window/logMessage with the type and text.
rt::Task<void> log_message(const ServerHandle& handle, int type, std::string text);
// WARN "{what} incomplete" with the field `problem`, and the type-2 message of a tab followed by
// "warning: {what} incomplete: {problem}".
rt::Task<void> log_incomplete(ScanRun& run, std::string_view what, std::string problem);

// Stops the previous phase's sampler, shows the phase (the loading bar unless quiet; a quiet
// scan reports only to the command's work-done token, and without one shows nothing and starts
// no sampler) and starts the phase's sampler, which measures against `items` (0: no count).
rt::Task<void> enter_phase(ScanRun& run, command_progress::ScanPhase phase, std::uint64_t items);
// Finishes the running sampler, if any, and logs "Scan phase finished: {title} ({:.1}s)".
rt::Task<void> stop_phase_sampler(ScanRun& run);

// Sleeps the pause unless it is zero.
rt::Task<void> sleep_unless_zero(std::chrono::nanoseconds pause);

// Applies the read results in entry order (false when cancelled), then logs the cache
// statistics. The files' name-template references are deferred: a loop that ran to its end
// leaves the batch open for the caller to end (`validate::rebuild_template_references`) once the
// base game is merged; a cancelled loop recomputes them before it returns.
rt::Task<bool> apply_results(ScanRun& run, std::vector<std::optional<analysis::scan::WorkspaceFileRecord>> records,
                             const std::shared_ptr<const rules::RuleSet>& rules);
// Reads the scan's files (scan_files.hpp) and applies each record as above while the files after
// it are still read, on the blocking pool; false when cancelled (the files applied by then are
// filed, their template references recomputed). The inputs outlive the call.
rt::Task<bool> read_and_apply(ScanRun& run, const analysis::scan::ReadPassInputs& inputs,
                              const std::shared_ptr<const rules::RuleSet>& rules);
// Removes files that vanished from disk from the index and clears their diagnostics.
rt::Task<void> prune_vanished(ScanRun& run);

// The inline scripts of the scan's files, registered under their names.
validation::InlineScriptRegistry collect_inline_scripts(ServerHandle& handle, const ScanRun& run);

// Validates the workspace files, replaces the inline-script registry, publishes the
// diagnostics and clears the files the earlier scans published and this one did not. False
// when cancelled.
rt::Task<bool> validate_and_publish_files(ScanRun& run, std::optional<validation::InlineScriptRegistry> scripts);

// The "updateFileList" notification.
rt::Task<void> send_file_list(const ScanRun& run);
// With profiling on, the two profile lines of the index sizes.
void log_profile_report(ServerHandle& handle);

}  // namespace qelvok::lsp::scan::workspace
