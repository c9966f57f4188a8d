#pragma once
// textDocument/hover. Localisation files show the texts of the "$key$" reference under the cursor
// (with its range); rules files describe the type, enum or single alias referenced there; every
// other document is a game script: what the rules say about the position (category, description,
// required scopes, scopes, the symbol in debug mode), the values a variable is set to and the
// localised texts of the symbol. Runs in place on the request's worker thread.
#include <memory>

#include <boost/json/value.hpp>

#include "jsonrpc/message.hpp"
#include "lsp/core/notification_ordering.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::hover {

rt::Task<jsonrpc::RequestResult> hover(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                       boost::json::value params);

}  // namespace qelvok::lsp::hover
