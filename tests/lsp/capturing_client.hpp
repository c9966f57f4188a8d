#pragma once
// A client handle whose connection is initialised and whose messages land in memory, for
// in-process tests of what the server sends the editor.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "jsonrpc/client.hpp"
#include "jsonrpc/connection.hpp"
#include "jsonrpc/frame_writer.hpp"
#include "jsonrpc/service.hpp"

namespace qelvok::lsp::test {

class CapturingSink : public jsonrpc::ByteSink {
 public:
  boost::asio::awaitable<std::optional<std::string>> write_all(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    buffer_.append(bytes);
    for (;;) {
      const auto end = buffer_.find("\r\n\r\n");
      if (end == std::string::npos) break;
      const auto colon = buffer_.find(':');
      const std::size_t length = std::stoul(buffer_.substr(colon + 1, end - colon - 1));
      if (buffer_.size() < end + 4 + length) break;
      messages_.push_back(boost::json::parse(std::string_view(buffer_).substr(end + 4, length)));
      buffer_.erase(0, end + 4 + length);
    }
    co_return std::nullopt;
  }
  std::vector<boost::json::value> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::string buffer_;
  std::vector<boost::json::value> messages_;
};

struct CapturingClient {
  std::shared_ptr<CapturingSink> sink = std::make_shared<CapturingSink>();
  std::shared_ptr<jsonrpc::detail::Connection> connection;
  jsonrpc::Client client;

  // `request_timeout`: how long a request to the editor waits for an answer.
  explicit CapturingClient(std::chrono::milliseconds request_timeout = std::chrono::milliseconds(2000))
      : connection(std::make_shared<jsonrpc::detail::Connection>(request_timeout)), client(connection) {
    connection->writer = std::make_shared<jsonrpc::FrameWriter>(sink);
    connection->state.store(jsonrpc::ProtocolState::Initialized);
    // The editor's side is open: requests wait for an answer (until the connection's time-out).
    std::lock_guard lock(connection->mutex);
    connection->reading = true;
  }
  // The messages written so far with the given method, in writing order.
  std::vector<boost::json::value> sent(std::string_view method) const {
    std::vector<boost::json::value> out;
    for (auto& m : sink->messages()) {
      const auto* o = m.if_object();
      if (o == nullptr) continue;
      const auto* name = o->if_contains("method");
      if (name != nullptr && name->is_string() && name->get_string() == method) out.push_back(m);
    }
    return out;
  }
};

}  // namespace qelvok::lsp::test
