#pragma once
// textDocument/documentColor and textDocument/colorPresentation: colour swatches on the colour
// blocks the rules declare, and a picked colour written in the notation the value already has.
#include <memory>

#include <boost/json/value.hpp>

#include "jsonrpc/message.hpp"
#include "lsp/core/notification_ordering.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::color {

rt::Task<jsonrpc::RequestResult> document_colors(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                 boost::json::value params);
rt::Task<jsonrpc::RequestResult> color_presentations(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                     boost::json::value params);

}  // namespace qelvok::lsp::color
