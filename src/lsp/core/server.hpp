#pragma once

// The server's main task: builds the state, starts the notification worker, fills the method
// table and serves framed JSON-RPC until the input ends, a framing error ends reading, or
// "exit" arrives.

#include <memory>

#include <boost/json/value.hpp>

#include "jsonrpc/frame_reader.hpp"
#include "jsonrpc/frame_writer.hpp"
#include "jsonrpc/router.hpp"
#include "lsp/core/notification_ordering.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {

struct ServerHandle;

// The main task over standard input and output.
rt::Task<void> serve();

// The same over any byte source and sink (tests drive it in-process).
rt::Task<void> serve_connection(std::unique_ptr<jsonrpc::ByteSource> input,
                                std::shared_ptr<jsonrpc::ByteSink> output);

// Fills the router with every served LSP method, then the custom notifications "didFocusFile"
// and "window/workDoneProgress/cancel".
void register_methods(jsonrpc::Router& router, const std::shared_ptr<ServerHandle>& handle);

namespace server {

// initialize: the request gate, then the configuration's answer unchanged.
rt::Task<jsonrpc::RequestResult> initialize(std::shared_ptr<ServerHandle> handle,
                                            const OrderingSlot* slot, boost::json::value params);

// shutdown: requests shutdown on the lifecycle signal, waits until the document-sync lock is
// free and the notifications read before it are applied, and answers null. Serving goes on
// until "exit" or the end of the input.
rt::Task<jsonrpc::RequestResult> shutdown(std::shared_ptr<ServerHandle> handle,
                                          const OrderingSlot* slot);

// "didFocusFile": stamps activity; the parameters are not read.
void did_focus_file(ServerHandle& handle, const boost::json::value& params);

}  // namespace server

}  // namespace qelvok::lsp
