#pragma once

// The server's layer around the framework's service: every message read gets its ordering
// value in reading order (so notifications apply in order and requests wait for the
// notifications read before them), and a request whose handler throws is logged and answered
// with "Internal error" while serving goes on.

#include <memory>
#include <optional>
#include <string_view>

#include "jsonrpc/router.hpp"
#include "lsp/core/notification_ordering.hpp"

namespace qelvok::lsp::transport {

// The ordering value attached to one message's handling; dropped when that handling ends.
class OrderingData final : public jsonrpc::MessageData {
 public:
  OrderingData(std::optional<MessageOrdering> ordering, std::uint64_t sequence) {
    slot.ordering = std::move(ordering);
    slot.sequence = sequence;
  }
  OrderingSlot slot;
};

// The ordering slot of the message whose handling `ctx` is, or null when it has none.
OrderingSlot* ordering_slot(const jsonrpc::MessageContext& ctx);

class OrderedService final : public jsonrpc::ServiceLayer {
 public:
  // `ordering` shares the five parts of the server state's notification ordering.
  explicit OrderedService(NotificationOrdering ordering) : ordering_(std::move(ordering)) {}

  // Runs in the reading loop, one message at a time in reading order; never waits.
  std::unique_ptr<jsonrpc::MessageData> attach(const jsonrpc::MessageInfo& info) override;

  // A request whose handling threw: logs "request handler panicked" (fields `error` and
  // `method`) and answers -32603 "Internal error".
  jsonrpc::RequestResult on_request_failure(const jsonrpc::MessageContext& ctx,
                                            std::string_view failure) override;

 private:
  NotificationOrdering ordering_;
  // The number of messages read so far (attach runs one message at a time).
  std::uint64_t read_ = 0;
};

}  // namespace qelvok::lsp::transport
