#pragma once
// A Service served over an in-memory pipe and sink on a runtime of its own, with helpers to
// send frames and wait for what the service writes.
#include "jsonrpc/jsonrpc.hpp"
#include "runtime/runtime.hpp"
#include "test_util.hpp"

#include <boost/json.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qelvok::jsonrpc::test {

namespace json = boost::json;

// Bytes the test writes while the service reads; dropping the sender ends the input.
class PipeSource : public ByteSource {
 public:
  explicit PipeSource(rt::MpscReceiver<std::string> rx) : rx_(std::move(rx)) {}

  boost::asio::awaitable<ReadResult> read_some(std::span<char> dest) override {
    while (pos_ == pending_.size()) {
      auto next = co_await rx_.recv();
      if (!next) co_return ReadResult{};
      pending_ = std::move(*next);
      pos_ = 0;
    }
    std::size_t n = std::min(dest.size(), pending_.size() - pos_);
    std::copy_n(pending_.data() + pos_, n, dest.data());
    pos_ += n;
    co_return ReadResult{n, std::nullopt};
  }

 private:
  rt::MpscReceiver<std::string> rx_;
  std::string pending_;
  std::size_t pos_ = 0;
};

// Collects the frames written. Each write is split in two with a suspension in between, so
// that frames of a writer that does not serialise would interleave and fail to parse.
class MemorySink : public ByteSink {
 public:
  boost::asio::awaitable<std::optional<std::string>> write_all(std::string_view bytes) override {
    std::size_t half = bytes.size() / 2;
    append(bytes.substr(0, half));
    co_await rt::yield_now();
    append(bytes.substr(half));
    changed_.notify_waiters();
    co_return std::nullopt;
  }

  // The next message written (in writing order), waiting for it.
  boost::asio::awaitable<json::value> next() {
    for (;;) {
      auto notified = changed_.notified();
      {
        std::lock_guard lock(mutex_);
        if (cursor_ < messages_.size()) co_return messages_[cursor_++];
      }
      co_await notified.wait();
    }
  }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }
  bool corrupted() const {
    std::lock_guard lock(mutex_);
    return corrupted_;
  }

 private:
  void append(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    buffer_.append(bytes);
    static constexpr std::string_view kPrefix = "Content-Length: ";
    for (;;) {
      if (buffer_.size() < kPrefix.size()) return;
      if (!buffer_.starts_with(kPrefix)) {
        corrupted_ = true;
        return;
      }
      auto end = buffer_.find("\r\n\r\n");
      if (end == std::string::npos) return;
      std::size_t len = std::stoul(buffer_.substr(kPrefix.size(), end - kPrefix.size()));
      if (buffer_.size() < end + 4 + len) return;
      boost::system::error_code ec;
      auto v = json::parse(std::string_view(buffer_).substr(end + 4, len), ec);
      if (ec) corrupted_ = true;
      messages_.push_back(std::move(v));
      buffer_.erase(0, end + 4 + len);
    }
  }

  mutable std::mutex mutex_;
  std::string buffer_;
  std::vector<json::value> messages_;
  std::size_t cursor_ = 0;
  bool corrupted_ = false;
  rt::Notify changed_;
};

inline std::string framed(const json::value& v) { return frame(json::serialize(v)); }

inline std::string request(json::value id, std::string_view method, std::optional<json::value> params = {}) {
  json::object o{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", method}};
  if (params) o["params"] = *params;
  return framed(o);
}

inline std::string notification(std::string_view method, std::optional<json::value> params = {}) {
  json::object o{{"jsonrpc", "2.0"}, {"method", method}};
  if (params) o["params"] = *params;
  return framed(o);
}

inline rt::Runtime::Options runtime_options() {
  rt::Runtime::Options o;
  o.worker_threads = 4;
  return o;
}

struct Harness {
  explicit Harness(ServeOptions options = {}) : service(options) {
    auto [tx, rx] = rt::mpsc<std::string>(1024);
    input = std::move(tx);
    reader = std::make_unique<FrameReader>(std::make_unique<PipeSource>(std::move(rx)));
  }

  Router& router() { return service.router(); }
  const Client& client() const { return service.client(); }

  // Runs `script` with the service serving; the input stays open until the script returns,
  // then serving is awaited.
  void run(std::function<rt::Task<void>()> script) {
    runtime.block_on([&]() -> rt::Task<void> {
      serving = rt::spawn(service.serve(*reader, sink, layer));
      co_await script();
      { auto gone = std::move(input); }
      if (serving) co_await serving.join();
    }());
  }

  rt::Task<void> send(std::string bytes) { co_await input.send(std::move(bytes)); }
  rt::Task<json::value> next() { return sink->next(); }

  // Sends an initialize request and returns its answer.
  rt::Task<json::value> initialize() {
    co_await send(request(0, "initialize", json::object{}));
    co_return co_await next();
  }

  rt::Runtime runtime{runtime_options()};
  Service service;
  rt::MpscSender<std::string> input;
  std::unique_ptr<FrameReader> reader;
  std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();
  std::shared_ptr<ServiceLayer> layer;
  rt::JoinHandle<void> serving;
};

inline RequestHandler returning(json::value v) {
  return [v](json::value, MessageContext&) -> boost::asio::awaitable<RequestResult> { co_return v; };
}

}  // namespace qelvok::jsonrpc::test
