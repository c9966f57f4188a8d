#pragma once
// The file operations an editor performed through its own interface: workspace/didCreateFiles,
// didDeleteFiles and didRenameFiles. They keep the open documents, the per-document caches and
// the editor's view in step with the operation; changes on disk reach the indexes through the
// watched-file notifications. Only a rename touches the store and the indexes. Each body runs
// on the notification worker.
#include <memory>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "lsp/protocol/workspace.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {

struct ServerHandle;

using protocol::FileRename;

// Drops the cached semantic tokens of each file, then asks for a semantic-token refresh.
rt::Task<void> did_create_files(std::shared_ptr<ServerHandle> server, std::vector<std::string> uris);
// The same, then a code-lens refresh.
rt::Task<void> did_delete_files(std::shared_ptr<ServerHandle> server, std::vector<std::string> uris);
// Moves each open document to its new URI (with a fresh validation), forgets what was kept for
// the old URI and clears its diagnostics; then both refreshes.
rt::Task<void> did_rename_files(std::shared_ptr<ServerHandle> server, std::vector<FileRename> renames);

// The bodies as the method table routes them: parameters that cannot be decoded are logged and
// ignored.
rt::Task<void> did_create_files_notification(std::shared_ptr<ServerHandle> server, boost::json::value params);
rt::Task<void> did_delete_files_notification(std::shared_ptr<ServerHandle> server, boost::json::value params);
rt::Task<void> did_rename_files_notification(std::shared_ptr<ServerHandle> server, boost::json::value params);

}  // namespace qelvok::lsp
