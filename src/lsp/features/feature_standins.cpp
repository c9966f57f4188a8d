#include "lsp/features/feature_standins.hpp"

#include <boost/json/array.hpp>

#include "lsp/core/state.hpp"

namespace qelvok::lsp::standin {

rt::Task<jsonrpc::RequestResult> feature_request(std::shared_ptr<ServerHandle> handle,
                                                 const OrderingSlot* slot, bool stamps,
                                                 Answer answer, boost::json::value params) {
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  if (stamps) handle->state->stamp_activity();
  switch (answer) {
    case Answer::Null:
      co_return boost::json::value(nullptr);
    case Answer::EmptyList:
      co_return boost::json::value(boost::json::array());
    case Answer::EchoParams:
      co_return std::move(params);
  }
  co_return boost::json::value(nullptr);
}


}  // namespace qelvok::lsp::standin
