#pragma once
// A workspace scan that waits its turn: while another scan holds the workspace it is tried
// again every 500 ms until a deadline.
#include <chrono>
#include <memory>

#include "lsp/scan/workspace.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::scan {

inline constexpr std::chrono::milliseconds kScanRetryInterval{500};

// Calls the scan entry (not quiet, with the progress); while it reports `AlreadyRunning` and
// the deadline has not passed, sleeps 500 ms and calls again. `Stopped` when the progress's
// cancel flag is set after a sleep; `AlreadyRunning` once the deadline passed.
rt::Task<ScanOutcome> validate_workspace_with_retry(std::shared_ptr<ServerHandle> handle,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    const command_progress::CommandProgress* progress);

}  // namespace qelvok::lsp::scan
