#pragma once
// textDocument/didClose: the server stops treating the document as an editor buffer and falls
// back to the file on disk. The indexes the open text fed are brought back to the disk content
// (or cleared when the file is gone or unreadable), the document's diagnostics are replaced,
// and the open documents that depend on what it exports or on its localisation keys are
// revalidated. Runs on the notification worker; the workspace-folder change also runs it for
// documents left outside the new folders.
#include <memory>
#include <string>

#include <boost/json/value.hpp>

#include "lsp/protocol/text_document.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {

struct ServerHandle;

using protocol::DidCloseParams;

rt::Task<void> did_close_impl(std::shared_ptr<ServerHandle> server, DidCloseParams params);

// The body as the method table routes it: parameters that cannot be decoded are logged and
// ignored.
rt::Task<void> did_close_notification(std::shared_ptr<ServerHandle> server, boost::json::value params);

}  // namespace qelvok::lsp
