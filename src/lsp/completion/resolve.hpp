#pragma once

// completionItem/resolve: adds what costs a lookup to the item the editor selected, from the
// resolve key in its data: the detail of a type instance or an enum value, the documentation of
// an alias key. An item that cannot be resolved comes back unchanged; resolve never fails.

#include <memory>

#include <boost/json/value.hpp>

#include "jsonrpc/message.hpp"
#include "lsp/core/notification_ordering.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::completion::resolve {

// The handler of completionItem/resolve: answers the item with its detail or documentation set
// when its key resolves, else as it came. One outcome event (target "qelvok_completion",
// fields resolve_us and hit) per request.
rt::Task<jsonrpc::RequestResult> resolve_item(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                              boost::json::value item);

}  // namespace qelvok::lsp::completion::resolve
