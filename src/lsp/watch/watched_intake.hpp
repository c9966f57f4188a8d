#pragma once
// workspace/didChangeWatchedFiles, as the notification worker applies it. No file is read: events
// for the server's own files (the diagnostics baseline and the capture's files) are consumed,
// localisation files outside a localisation folder are dropped, every other event is queued by
// its change type in the pending sets and the debounce is armed. A change of the baseline file
// reloads the baseline and, when it changed, re-validates the workspace.
#include <memory>

#include <boost/json/value.hpp>

#include "lsp/protocol/watched_files.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::scan::watched {

rt::Task<void> did_change_watched_files_impl(std::shared_ptr<ServerHandle> handle,
                                             protocol::DidChangeWatchedFilesParams params);

// The body as the method table routes it: parameters that cannot be decoded are logged and ignored.
rt::Task<void> did_change_watched_files_notification(std::shared_ptr<ServerHandle> handle,
                                                     boost::json::value params);

}  // namespace qelvok::lsp::scan::watched
