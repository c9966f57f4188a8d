#pragma once
// The closed documents' kept lists (`PublicationState::closed_lists`) published again when only
// their filtering changed: the ignored codes, the baseline, or whether closed documents' lists are
// published at all. Nothing is validated or read again, except the files the baseline keys are
// computed from.
#include <memory>

#include "jsonrpc/client.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::validate {

// Whether the kept lists stand for every closed file the settings in force publish or record:
// the last scan kept them all, or closed files' lists are neither published (workspace-wide
// diagnostics off) nor recorded (no baseline loaded).
bool closed_lists_cover_settings(ServerState& state);

// Publishes every kept list of a document that is not open again, filtered by the ignored codes
// and the baseline in force, in batches: with workspace-wide diagnostics on; with them off, while
// a baseline is loaded, only records the lists (suppressed counts and a running capture) and
// sends the new suppressed total when it changed; otherwise nothing.
rt::Task<void> republish_closed_lists(jsonrpc::Client client, std::shared_ptr<ServerState> state);

// Workspace-wide diagnostics turned off: every closed document's published list (those a scan
// published and the kept ones) is cleared, the kept lists stay for a later change, and while a
// baseline is loaded they are recorded again so that the suppressed counts stay those of a scan.
rt::Task<void> withdraw_closed_lists(jsonrpc::Client client, std::shared_ptr<ServerState> state);

}  // namespace qelvok::lsp::validate
