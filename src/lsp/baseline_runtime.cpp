/*
 * Forwards baseline status parameters to the client as a notification; a reload ignores its
 * arguments and reports that nothing changed.
 */
#include "lsp/baseline_runtime.hpp"

#include <utility>

namespace qelvok::lsp::baseline_runtime {

rt::Task<bool> reload(std::shared_ptr<ServerHandle>, std::string) { co_return false; }

rt::Task<void> notify_baseline_status(jsonrpc::Client client, boost::json::value params) {
  auto send = client.send_notification("diagnosticsBaselineStatus", std::move(params));
  co_await std::move(send);
}

}  // namespace qelvok::lsp::baseline_runtime
