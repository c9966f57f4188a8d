#pragma once

// The full workspace scan started after "initialized", and the watcher that reports a crashed
// scan.
//
// Stand-in: there is no workspace scan yet. `validate_entire_workspace` only marks the
// workspace index ready (what a finished scan leaves behind) and reports that it ran; it does
// not discover, index or validate files.

#include <memory>

#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
struct ServerState;
}  // namespace qelvok::lsp

namespace qelvok::lsp::scan::workspace {

// Runs a full scan: true when it ran, false when it was skipped (shutdown requested).
rt::Task<bool> validate_entire_workspace(std::shared_ptr<ServerHandle> handle);

}  // namespace qelvok::lsp::scan::workspace

namespace qelvok::lsp {

// Waits for the scan task; when it failed or was aborted, logs "validate_entire_workspace
// panicked: {failure}" at error level and marks the workspace index ready all the same.
rt::Task<void> watch_workspace_scan(rt::JoinHandle<void> scan, std::shared_ptr<ServerState> state);

}  // namespace qelvok::lsp
