#pragma once
// The client handle: the server's notifications and requests to the editor.
#include "jsonrpc/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qelvok::jsonrpc {

namespace detail {
struct Connection;
}

// Shared by every handler and task that talks to the editor; cheap to copy. Messages are sent
// only while the connection is initialised (the initialize request has been answered) or shut
// down; before that and after "exit" they are dropped.
class Client {
 public:
  explicit Client(std::shared_ptr<detail::Connection> connection);

  // Sends a notification; resolves once it has been written, dropped, or its write failed
  // (logged here). Never fails.
  boost::asio::awaitable<void> send_notification(std::string method,
                                                 std::optional<boost::json::value> params = {}) const;
  // The same with the parameters already written as JSON text by `encode_params`.
  boost::asio::awaitable<void> send_notification_text(std::string method, std::string params_json) const;
  // Notifications of one method with their parameters' texts, written together in their order
  // (no other message between them), as one write where the output takes it.
  boost::asio::awaitable<void> send_notification_texts(std::string method, std::vector<std::string> params_jsons) const;

  // Sends a request and waits for the editor's answer, for at most the connection's time bound
  // (10 s unless set otherwise). Resolves with the editor's result or error; a request that
  // could not be sent, was not answered in time, or whose connection ended, resolves with an
  // error too, so the caller goes on as after an error answer.
  boost::asio::awaitable<RequestResult> send_request(std::string method,
                                                     std::optional<boost::json::value> params = {}) const;

  // Sends a request and waits for the editor's answer however long it takes (for a request the
  // editor may take long over, such as a workspace edit of thousands of files). Resolves with the
  // editor's result or error, or with nothing when no answer can come any more: the request could
  // not be sent, or the connection ended (the input closed, or "exit"). Aborting the awaiting task
  // ends the wait.
  boost::asio::awaitable<std::optional<RequestResult>> send_request_awaiting_answer(
      std::string method, std::optional<boost::json::value> params = {}) const;

 private:
  std::shared_ptr<detail::Connection> connection_;
};

}  // namespace qelvok::jsonrpc
