#pragma once
// The navigation request handlers, one file each: each waits at the request gate, stamps
// activity where its method does, decodes its parameters, answers from snapshots taken under
// short locks, and turns the result into JSON.
#include <memory>

#include <boost/json/value.hpp>

#include "jsonrpc/message.hpp"
#include "lsp/core/notification_ordering.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::navigation {

using Handler = rt::Task<jsonrpc::RequestResult> (*)(std::shared_ptr<ServerHandle>, const OrderingSlot*,
                                                     boost::json::value);

rt::Task<jsonrpc::RequestResult> definition_request(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                    boost::json::value params);
rt::Task<jsonrpc::RequestResult> references_request(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                    boost::json::value params);
rt::Task<jsonrpc::RequestResult> highlight_request(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                   boost::json::value params);
rt::Task<jsonrpc::RequestResult> folding_request(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                 boost::json::value params);
rt::Task<jsonrpc::RequestResult> selection_request(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                   boost::json::value params);
rt::Task<jsonrpc::RequestResult> document_symbol_request(std::shared_ptr<ServerHandle> handle,
                                                         const OrderingSlot* slot, boost::json::value params);
rt::Task<jsonrpc::RequestResult> workspace_symbol_request(std::shared_ptr<ServerHandle> handle,
                                                          const OrderingSlot* slot, boost::json::value params);

}  // namespace qelvok::lsp::navigation
