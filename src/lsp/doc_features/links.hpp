#pragma once
// textDocument/documentLink: the file-path and icon values of an open script document as links
// to the files they name under the workspace root, else the base-game directory.
#include <memory>

#include <boost/json/value.hpp>

#include "jsonrpc/message.hpp"
#include "lsp/core/notification_ordering.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::documentlink {

rt::Task<jsonrpc::RequestResult> document_links(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                boost::json::value params);

}  // namespace qelvok::lsp::documentlink
