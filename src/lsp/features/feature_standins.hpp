#pragma once

// Stand-ins for the handlers not built yet (the call hierarchy). Each waits where the real
// handler waits and stamps activity where it stamps, and otherwise answers the empty result of
// its method. Each is replaced by its real handler when it lands.

#include <memory>

#include <boost/json/value.hpp>

#include "jsonrpc/message.hpp"
#include "lsp/core/notification_ordering.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::standin {

// What a stand-in request answers.
enum class Answer {
  Null,        // null: "no result" for the method
  EmptyList,   // []: methods whose result is a list that cannot be null
  EchoParams,  // the parameters unchanged: resolve methods answer the item they were given
};

// A feature request: waits at the request gate, stamps activity when `stamps`, then answers.
// Does not yet compute anything.
rt::Task<jsonrpc::RequestResult> feature_request(std::shared_ptr<ServerHandle> handle,
                                                 const OrderingSlot* slot, bool stamps,
                                                 Answer answer, boost::json::value params);

}  // namespace qelvok::lsp::standin
