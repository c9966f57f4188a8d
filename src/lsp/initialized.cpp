/*
 * Sends one log message through the handle's client; the coroutine holds the handle by value,
 * which keeps it alive while the send is awaited.
 */
#include "lsp/initialized.hpp"

#include <boost/json/object.hpp>

#include "lsp/state.hpp"

namespace qelvok::lsp {

rt::Task<void> initialized(std::shared_ptr<ServerHandle> handle, boost::json::value) {
  // window/logMessage, type 3 (Info).
  boost::json::object params;
  params["type"] = 3;
  params["message"] = "Qelvok server initialized!";
  co_await handle->client.send_notification("window/logMessage", boost::json::value(std::move(params)));
}

}  // namespace qelvok::lsp
