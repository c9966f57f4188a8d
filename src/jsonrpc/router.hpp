#pragma once
// Routing of the editor's requests and notifications by method name, the per-message context
// that handlers receive, and the hook through which the server wraps the framework's handling.
#include "jsonrpc/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qelvok::jsonrpc {

enum class MessageKind { Request, Notification };

// What the framework tells about a message before it is handled.
struct MessageInfo {
  MessageKind kind = MessageKind::Notification;
  std::string method;
  std::optional<RequestId> id;  // set for requests (a null id included)
};

// A value a ServiceLayer attaches to one message; destroyed when that message's handling ends
// (for a request: when its task ends; for a notification: when its handler returns).
class MessageData {
 public:
  virtual ~MessageData() = default;
};

// The context of one message's handling, passed to its handler. Tasks spawned from a handler
// do not see it unless it is handed to them.
class MessageContext {
 public:
  MessageContext(MessageInfo info, std::unique_ptr<MessageData> data)
      : info_(std::move(info)), data_(std::move(data)) {}
  MessageContext(const MessageContext&) = delete;
  MessageContext& operator=(const MessageContext&) = delete;

  const MessageInfo& info() const { return info_; }
  // The value the service layer attached, or null.
  MessageData* data() const { return data_.get(); }
  template <class T>
  T* data_as() const {
    return dynamic_cast<T*>(data_.get());
  }

 private:
  MessageInfo info_;
  std::unique_ptr<MessageData> data_;
};

// A request handler: the params (null when absent) to the result or an error.
using RequestHandler =
    std::function<boost::asio::awaitable<RequestResult>(boost::json::value params, MessageContext& ctx)>;
// A notification handler: the params (null when absent); no answer.
using NotificationHandler =
    std::function<boost::asio::awaitable<void>(boost::json::value params, MessageContext& ctx)>;

// Whether a method needs a params member. A request without required params is answered with
// "Missing params field" (-32602); such a notification is dropped before its handler runs.
enum class Params { Required, Optional };

// The table of methods. Filled before serving starts; read-only while serving.
class Router {
 public:
  struct RequestRoute {
    RequestHandler handler;
    Params params = Params::Required;
  };
  struct NotificationRoute {
    NotificationHandler handler;
    Params params = Params::Required;
  };

  // Adds a route unless the method is already in the table (as a request or a notification)
  // or is one the framework handles itself ("exit", "$/cancelRequest"); returns whether it
  // was added. An existing route is never replaced.
  bool add_request(std::string method, RequestHandler handler, Params params = Params::Required);
  bool add_notification(std::string method, NotificationHandler handler,
                        Params params = Params::Required);

  bool contains(std::string_view method) const;
  const RequestRoute* find_request(std::string_view method) const;
  const NotificationRoute* find_notification(std::string_view method) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const;
  };
  struct Eq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  };
  boost::unordered_flat_map<std::string, RequestRoute, Hash, Eq> requests_;
  boost::unordered_flat_map<std::string, NotificationRoute, Hash, Eq> notifications_;
};

// The framework's handling of one request, as given to ServiceLayer::call_request: checks the
// protocol state, routes by method (or answers "Method not found") and runs the handler.
using RequestNext = std::function<boost::asio::awaitable<RequestResult>()>;

// The server's own layer around the framework's service.
class ServiceLayer {
 public:
  virtual ~ServiceLayer() = default;

  // Called on the reading side for every request and notification (handled or not, whatever
  // the protocol state), one at a time in reading order, before the message is dispatched.
  // Must not wait. The returned value goes into the message's context.
  virtual std::unique_ptr<MessageData> attach(const MessageInfo& info);

  // Runs inside the request's own task around the framework's handling; the default awaits
  // `next`. An abort ("$/cancelRequest") surfaces as an exception at a suspension point: let
  // exceptions pass, the framework tells an abort from a failure itself.
  virtual boost::asio::awaitable<RequestResult> call_request(MessageContext& ctx, RequestNext next);

  // The answer to a request whose handling failed with an exception (not when it was
  // cancelled). `failure` is the runtime's description of the failed task. The default answers
  // "Internal error" (-32603).
  virtual RequestResult on_request_failure(const MessageContext& ctx, std::string_view failure);
};

}  // namespace qelvok::jsonrpc
