/*
 * Keeps two lookup tables, one for requests and one for notifications, that together hold a method
 * name at most once, and supplies the default behaviour of the service layer. Registration refuses
 * names that are taken or reserved; lookups return a pointer into the table, or null.
 */
#include "jsonrpc/router.hpp"

#include "profiling/log.hpp"

#include <functional>

namespace qelvok::jsonrpc {

namespace {

// Methods the framework handles itself.
bool is_reserved(std::string_view method) { return method == "exit" || method == "$/cancelRequest"; }

}  // namespace

// Stored strings and looked-up views hash alike, so a lookup needs no temporary string.
std::size_t Router::Hash::operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }

bool Router::add_request(std::string method, RequestHandler handler, Params params) {
  if (is_reserved(method) || contains(method)) return false;
  requests_.emplace(std::move(method), RequestRoute{std::move(handler), params});
  return true;
}

bool Router::add_notification(std::string method, NotificationHandler handler, Params params) {
  if (is_reserved(method) || contains(method)) return false;
  notifications_.emplace(std::move(method), NotificationRoute{std::move(handler), params});
  return true;
}

bool Router::contains(std::string_view method) const {
  return requests_.contains(method) || notifications_.contains(method);
}

const Router::RequestRoute* Router::find_request(std::string_view method) const {
  auto it = requests_.find(method);
  // The pointer is valid only until the table next changes, as an insertion can move the entries.
  return it == requests_.end() ? nullptr : &it->second;
}

const Router::NotificationRoute* Router::find_notification(std::string_view method) const {
  auto it = notifications_.find(method);
  return it == notifications_.end() ? nullptr : &it->second;
}

std::unique_ptr<MessageData> ServiceLayer::attach(const MessageInfo&) { return nullptr; }

boost::asio::awaitable<RequestResult> ServiceLayer::call_request(MessageContext&, RequestNext next) {
  co_return co_await next();
}

RequestResult ServiceLayer::on_request_failure(const MessageContext& ctx, std::string_view failure) {
  // The failure text goes to the log only; the client gets the generic error.
  QELVOK_ERROR("qelvok_jsonrpc", "request handler failed", {"error", failure}, {"method", ctx.info().method});
  return internal_error();
}

}  // namespace qelvok::jsonrpc
