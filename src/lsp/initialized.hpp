#pragma once

// The initialized notification.
//
// Stand-in: announces the server in the editor's log only. It does not yet register
// watched-file notifications, deliver the output queued during initialisation, or start the
// workspace scan, its watcher and the background re-index loop.

#include <memory>

#include <boost/json/value.hpp>

#include "runtime/runtime.hpp"

namespace qelvok::lsp {

struct ServerHandle;

rt::Task<void> initialized(std::shared_ptr<ServerHandle> handle, boost::json::value params);

}  // namespace qelvok::lsp
