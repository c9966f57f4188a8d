#pragma once
// The closed documents' kept lists (`PublicationState::closed_lists`) published again when only
// their filtering changed: the ignored codes, the baseline, or whether closed documents' lists are
// published at all. Nothing is validated or read again, except the files the baseline keys are
// computed from.
#include <memory>

#include "jsonrpc/client.hpp"
#include "runtime/runtime.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::validate {

// The files whose lists are published whatever the workspace-wide setting: the localisation
// files the last localisation rebuild published and the rules files the last rules load did.
support::TextSet always_published_uris(ServerState& state);

// Whether the kept lists stand for every closed file the settings in force publish or record:
// the last scan kept the script files' lists and no change left one of them out of date since,
// or they are neither published (workspace-wide diagnostics off) nor recorded (no baseline
// loaded). The lists published whatever that setting are always kept.
bool closed_lists_cover_settings(ServerState& state);

// A change left closed files' kept lists out of date without validating those files again: the
// kept lists no longer stand for every closed file until a scan that begins after this has
// published or recorded them all.
void mark_closed_lists_outdated(ServerState& state);

// Whether closed script files' lists are published now: workspace-wide diagnostics on and the
// workspace indexed. When not, a road that would validate closed files again leaves their kept
// lists out of date: they are marked so at once, under the lock the setting is read under, so
// that a change turning the setting on after the answer finds them marked.
bool closed_lists_published_now(ServerState& state);

// Publishes the kept lists of the documents that are not open again, filtered by the ignored
// codes and the baseline in force, in batches: those published whatever the workspace-wide
// setting always, the script files' with workspace-wide diagnostics on; with them off, while a
// baseline is loaded, the script files' lists are only recorded (suppressed counts and a running
// capture) and the new suppressed total is sent when it changed. A list goes out only while it
// is still the one kept for its document: one that a scan or a watched batch published, recorded
// or cleared meanwhile is left as they left it.
rt::Task<void> republish_closed_lists(jsonrpc::Client client, std::shared_ptr<ServerState> state);

// Workspace-wide diagnostics turned off: every closed script file's published list (those a scan
// published and the kept ones) is cleared, and the kept lists stay for a later change, as do the
// files a scan published, set aside until `republish_closed_lists` publishes with the setting on.
// Clearing drops the lists' suppressed counts: `republish_closed_lists` records them again while
// a baseline is loaded. The lists published whatever that setting stay.
rt::Task<void> withdraw_closed_lists(jsonrpc::Client client, std::shared_ptr<ServerState> state);

}  // namespace qelvok::lsp::validate
