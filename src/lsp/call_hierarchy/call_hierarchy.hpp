#pragma once
// The call-hierarchy requests: prepare from a use or a definition name, incoming calls (who uses
// the item's definition) and outgoing calls (which scripted triggers and effects its span uses).
// Each waits at the request gate, stamps activity, answers from the indexes under short locks and
// from one budgeted text snapshot, and builds the JSON.
#include <memory>

#include <boost/json/value.hpp>

#include "jsonrpc/message.hpp"
#include "lsp/core/notification_ordering.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::call_hierarchy {

rt::Task<jsonrpc::RequestResult> prepare_call_hierarchy_request(std::shared_ptr<ServerHandle> handle,
                                                                const OrderingSlot* slot, boost::json::value params);
rt::Task<jsonrpc::RequestResult> incoming_calls_request(std::shared_ptr<ServerHandle> handle,
                                                        const OrderingSlot* slot, boost::json::value params);
rt::Task<jsonrpc::RequestResult> outgoing_calls_request(std::shared_ptr<ServerHandle> handle,
                                                        const OrderingSlot* slot, boost::json::value params);

}  // namespace qelvok::lsp::call_hierarchy
