#pragma once
// The full workspace scan: one guarded entry, at most one scan at a time.
//
// A scan discovers the workspace's script files, the parent mods' files and the localisation
// files, may skip a quiet scan whose file list and configuration did not change, opens the parse
// cache, reads and parses every file in parallel, applies the results to the index and prunes
// vanished files, indexes the base game, rebuilds the localisation indexes, collects the inline
// scripts, validates every workspace file in chunks, publishes the diagnostics, sends the file
// list to the editor, revalidates the open documents and remembers the fingerprint that lets a
// later quiet scan be skipped. Progress goes to the "loadingBar" notification in six phases
// (or, in a quiet scan, only to the command's work-done token).
//
// The localisation phase is scan/loc_publish.hpp's. Stand-in: the base-game phase installs
// nothing (see scan/vanilla.hpp).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "lsp/core/span_scope.hpp"
#include "lsp/pipeline/validate.hpp"
#include "runtime/runtime.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp {
struct ServerHandle;
struct ServerState;
}  // namespace qelvok::lsp

namespace qelvok::lsp::command_progress {
class CommandProgress;
}

namespace qelvok::lsp::scan {

enum class ScanOutcome : std::uint8_t {
  Completed = 0,       // the scan ran to its end or took one of its shortcuts
  AlreadyRunning = 1,  // another scan held the workspace; nothing was done
  Stopped = 2,         // shutdown was requested, or the scan stopped early
};

}  // namespace qelvok::lsp::scan

namespace qelvok::lsp::scan::workspace {

// The pause between batches of published files.
inline constexpr std::chrono::milliseconds kPublishPause{1};

// The entry of every full scan. Refuses with `Stopped` once shutdown was requested and with
// `AlreadyRunning` (DEBUG "workspace scan already in progress; skipping") while another scan
// runs. Afterwards the loading bar is off (unless quiet), the scan flag is clear, the release
// hook has fired and, when file changes were queued meanwhile, the watcher's debounce is armed.
rt::Task<ScanOutcome> validate_entire_workspace_inner(std::shared_ptr<ServerHandle> handle,
                                                      const command_progress::CommandProgress* progress, bool quiet);

// The entry without progress; true exactly when the outcome is `Completed`.
rt::Task<bool> validate_entire_workspace(std::shared_ptr<ServerHandle> handle, bool quiet);

// The scan body; only the entry calls it. Its heavy work on the blocking pool (reading,
// indexing, validating) runs inside the entry's span.
rt::Task<bool> run_scan(std::chrono::nanoseconds pause, std::shared_ptr<ServerHandle> handle,
                        const command_progress::CommandProgress* progress, bool quiet, SharedSpan span);

// Revalidates every open document from its editor text (from its cached tree when that is
// current) and publishes the result while the document is still open at the same version. The
// validations of current trees run inside `span` when one is given (the scan's).
rt::Task<void> validate_and_publish_workspace(std::shared_ptr<ServerHandle> handle, ValidationReason reason,
                                              SharedSpan span = nullptr);

// Files again, from its editor text, each of the open documents (`uris`) that the ignore settings
// do not exclude and that the indexes do not hold: one an earlier scan or edit retracted while it
// was excluded. A scan does this before it files the other files, so that the closed files that
// use its names are validated with it, as a fresh start validates them.
void file_included_open_documents(ServerState& state, const support::TextSet& uris);

// Keeps trying a full scan for up to 180 s in a task of its own ("deferred revalidation"); when
// it gives up, warns "{label}: deferred re-validation gave up; {reason}".
void spawn_deferred_revalidation(std::shared_ptr<ServerHandle> handle, std::string label);

}  // namespace qelvok::lsp::scan::workspace

namespace qelvok::lsp {

// Waits for the scan task started by "initialized"; when it failed or was aborted, logs
// "validate_entire_workspace panicked: {failure}" at error level and marks the workspace index
// ready all the same.
rt::Task<void> watch_workspace_scan(rt::JoinHandle<void> scan, std::shared_ptr<ServerState> state);

}  // namespace qelvok::lsp
