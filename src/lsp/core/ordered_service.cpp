/*
 * Gives each message, as it is read, its ordering value and reading number, and lets handlers
 * reach that slot through the message context.
 */
#include "lsp/core/ordered_service.hpp"

#include "profiling/log.hpp"

namespace qelvok::lsp::transport {

namespace {
constexpr std::string_view kLogTarget = "qelvok_lsp::transport";
}

OrderingSlot* ordering_slot(const jsonrpc::MessageContext& ctx) {
  auto* data = ctx.data_as<OrderingData>();
  return data != nullptr ? &data->slot : nullptr;
}

std::unique_ptr<jsonrpc::MessageData> OrderedService::attach(const jsonrpc::MessageInfo& info) {
  // A message with an id, a null id included, is a request.
  const bool is_request = info.kind == jsonrpc::MessageKind::Request;
  // The pre-increment numbers the first message 1, leaving 0 for unfilled slots; messages that
  // bypass ordering are counted too.
  return std::make_unique<OrderingData>(take_message_ordering(ordering_, is_request, info.method), ++read_);
}

jsonrpc::RequestResult OrderedService::on_request_failure(const jsonrpc::MessageContext& ctx,
                                                          std::string_view failure) {
  QELVOK_ERROR(kLogTarget, "request handler panicked", {"error", failure},
               {"method", ctx.info().method});
  return jsonrpc::internal_error();
}

}  // namespace qelvok::lsp::transport
