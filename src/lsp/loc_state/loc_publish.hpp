#pragma once
// The scan's localisation phase: discovery of the workspace's and parent mods' localisation
// files, then the rebuild run without blocking the runtime and its result swapped into the
// server state (index, key corpus, text table, key locations) and the diagnostics of the
// localisation files republished, clearing those of files that no longer have any. A failed
// rebuild changes nothing: the previous index, tables and published diagnostics stay.
#include <filesystem>
#include <memory>
#include <optional>

#include "file_manager/scan_settings.hpp"
#include "lsp/core/span_scope.hpp"
#include "lsp/loc_state/loc_discovery.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
struct ServerState;
}

namespace qelvok::lsp::scan::workspace {
struct ScanRun;
}

namespace qelvok::lsp::scan::loc {

// A scan's rebuild inputs and the first stage of its rebuild (loading the workspace's localisation
// files and indexing their keys), run on a blocking thread beside the scan's file-indexing pass,
// which changes nothing that stage reads. Dropping the handle lets it run on, its outcome unused.
struct EarlyLocStage;
using StartedLocStage = rt::JoinHandle<std::shared_ptr<EarlyLocStage>>;
StartedLocStage start_loc_stage(workspace::ScanRun& run, const DiscoveredLoc& discovered);

// Rebuilds from `discovered` (going on from `started` when given and it ran to its end) and
// publishes; true when the new state was published. A failure is reported "{error}; keeping the
// previous localisation index and diagnostics" under the phase "localisation discovery".
rt::Task<bool> rebuild_and_publish_discovered_loc(workspace::ScanRun& run, DiscoveredLoc discovered,
                                                  file_manager::ScanBudget budget, StartedLocStage started = {});

// The discovery of the localisation files, started on a blocking thread inside `span` (the
// scan's) so that it runs beside the scan's script discovery; `discover_for_scan` takes its
// outcome. Dropping the handle lets it run on, its outcome unused.
using StartedDiscovery = rt::JoinHandle<file_manager::Result<DiscoveredLoc>>;
StartedDiscovery start_discovery(std::shared_ptr<ServerState> state, std::filesystem::path root, SharedSpan span);

// The scan's discovery step: the discovered files, or none after reporting the phase
// "localisation discovery" incomplete (and marking the run's localisation incomplete). The
// outcome of `started` when it ran to its end, else a discovery run here.
rt::Task<std::optional<DiscoveredLoc>> discover_for_scan(workspace::ScanRun& run, std::filesystem::path root,
                                                         StartedDiscovery started);

// The scan's rebuild step: a quiet scan that finds the signature of the discovered files equal
// to the stored one logs so and skips the rebuild; otherwise the discovered files are rebuilt and
// a failed rebuild marks the run's localisation incomplete. Unless the scan was cancelled, the
// signature is then stored, or cleared when the localisation is incomplete (discovery or rebuild
// failed). The rebuild goes on from `started` when given.
rt::Task<void> rebuild_for_scan(workspace::ScanRun& run, std::optional<DiscoveredLoc> discovered,
                                StartedLocStage started = {});

}  // namespace qelvok::lsp::scan::loc
