#pragma once
// textDocument/prepareRename and textDocument/rename: an @constant under the cursor (renamed by
// text inside its document), else a localisation key (renamed with its family and the entities
// and keys coupled to it), else an entity name (renamed across the workspace). Both wait at
// the request gate and leave the activity stamp alone. A rename captures the open documents'
// versions first and answers its workspace edit only when no touched document changed meanwhile.
#include <memory>

#include <boost/json/value.hpp>

#include "jsonrpc/message.hpp"
#include "lsp/core/notification_ordering.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::rename {

rt::Task<jsonrpc::RequestResult> prepare_rename_request(std::shared_ptr<ServerHandle> handle,
                                                        const OrderingSlot* slot, boost::json::value params);
rt::Task<jsonrpc::RequestResult> rename_request(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                boost::json::value params);

}  // namespace qelvok::lsp::rename
