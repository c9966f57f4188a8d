#pragma once
// workspace/didChangeWorkspaceFolders: the folder list, the primary folder, the authorised roots
// and the workspace-roots epoch change together; open documents left outside every folder are
// closed on the server side; the diagnostics baseline is reloaded and, while a primary folder
// remains, the workspace is scanned again (waiting at most 60 s for a running scan). Runs on
// the notification worker and ends only after the rescan.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "lsp/protocol/workspace.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {

struct ServerHandle;

using protocol::WorkspaceFoldersChange;

// How long the rescan waits for a scan that is already running.
inline constexpr std::chrono::seconds kFolderRescanDeadline{60};

rt::Task<void> did_change_workspace_folders(std::shared_ptr<ServerHandle> server, WorkspaceFoldersChange change);

// The body as the method table routes it: parameters that cannot be decoded are logged and
// ignored.
rt::Task<void> did_change_workspace_folders_notification(std::shared_ptr<ServerHandle> server,
                                                         boost::json::value params);

}  // namespace qelvok::lsp
