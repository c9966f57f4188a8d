/*
 * Answers requests in two ways. feature_request waits for the notifications ahead of its slot and
 * then gives a fixed answer or the parameters themselves. execute_command picks a task by the
 * command's text, awaits it and returns its result; an unknown command becomes an error result.
 */
#include "lsp/features/feature_standins.hpp"

#include <boost/json/array.hpp>

#include "lsp/config/setup_report.hpp"
#include "lsp/doc_features/format_workspace.hpp"
#include "lsp/core/state.hpp"

namespace qelvok::lsp::standin {

rt::Task<jsonrpc::RequestResult> feature_request(std::shared_ptr<ServerHandle> handle,
                                                 const OrderingSlot* slot, bool stamps,
                                                 Answer answer, boost::json::value params) {
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  // Stamped after the wait, so the activity is recorded when the request gets its turn and not
  // when it arrived.
  if (stamps) handle->state->stamp_activity();
  switch (answer) {
    case Answer::Null:
      co_return boost::json::value(nullptr);
    case Answer::EmptyList:
      co_return boost::json::value(boost::json::array());
    case Answer::EchoParams:
      co_return std::move(params);
  }
  // Reached when no case above matches; such a value is answered like Null.
  co_return boost::json::value(nullptr);
}


}  // namespace qelvok::lsp::standin

namespace qelvok::lsp::server {

rt::Task<jsonrpc::RequestResult> execute_command(std::shared_ptr<ServerHandle> handle,
                                                 protocol::ExecuteCommandParams params) {
  if (params.command == "getSetupReport") {
    // Built in place on this worker, which the runtime is told blocks.
    auto report = rt::block_in_place([handle]() { return setup_report::build(*handle); });
    co_return co_await std::move(report);
  }
  if (params.command == "formatWorkspace") {
    // The task is named and then moved into the await, so it is not a temporary inside the
    // co_await expression.
    auto run = format::format_workspace(handle, std::move(params.work_done_token));
    co_return boost::json::value(co_await std::move(run));
  }
  co_return jsonrpc::make_error(-32803, "Unknown command: " + params.command);
}

}  // namespace qelvok::lsp::server
