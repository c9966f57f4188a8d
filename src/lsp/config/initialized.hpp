#pragma once

// The initialized notification: announces the server in the editor's log, registers
// watched-file notifications when the editor supports dynamic registration, delivers what was
// queued before it (rules-file publications first, then the messages, each in queue order), and
// starts the workspace scan with its watcher and the background re-index loop.

#include <memory>

#include <boost/json/value.hpp>

#include "runtime/runtime.hpp"

namespace qelvok::lsp {

struct ServerHandle;

rt::Task<void> initialized(std::shared_ptr<ServerHandle> handle, boost::json::value params);

}  // namespace qelvok::lsp
