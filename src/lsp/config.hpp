#pragma once

// Configuration and initialisation.
//
// Stand-in: initialize answers only the text-document synchronisation capability. It does not
// yet read the initialisation options or settings, negotiate the position encoding, record the
// client-capability flags, set the UI locale, load the rules or announce the other
// capabilities.

#include <memory>

#include <boost/json/value.hpp>

#include "jsonrpc/message.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::config {

// The initialize request's work after its gate: the InitializeResult, or an error.
rt::Task<jsonrpc::RequestResult> initialize(const ServerHandle& handle, boost::json::value params);

// The body of workspace/didChangeConfiguration, run by the notification worker.
// Stand-in: does not yet read or apply the settings.
rt::Task<void> did_change_configuration(std::shared_ptr<ServerHandle> handle,
                                        boost::json::value params);

}  // namespace qelvok::lsp::config
