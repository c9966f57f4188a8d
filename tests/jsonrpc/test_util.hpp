#pragma once
// In-memory byte sources and sinks, and a way to run a coroutine to its end, for the tests of
// the JSON-RPC layer.
#include "jsonrpc/frame_reader.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace qelvok::jsonrpc::test {

// Delivers scripted chunks, one (or the part that fits) per read, then the end of input. A chunk
// given as an error is returned as that error.
class ChunkSource : public ByteSource {
 public:
  struct Chunk {
    std::string bytes;
    std::optional<ReadError> error;
  };

  explicit ChunkSource(std::vector<std::string> chunks, int* reads = nullptr) : reads_(reads) {
    for (auto& c : chunks) chunks_.push_back({std::move(c), std::nullopt});
  }
  ChunkSource(std::deque<Chunk> chunks, int* reads) : chunks_(std::move(chunks)), reads_(reads) {}

  boost::asio::awaitable<ReadResult> read_some(std::span<char> dest) override {
    if (reads_) ++*reads_;
    while (!chunks_.empty() && !chunks_.front().error && chunks_.front().bytes.empty()) chunks_.pop_front();
    if (chunks_.empty()) co_return ReadResult{};
    Chunk& c = chunks_.front();
    if (c.error) {
      ReadError e = *c.error;
      chunks_.pop_front();
      co_return ReadResult{0, e};
    }
    std::size_t n = std::min(dest.size(), c.bytes.size());
    std::copy_n(c.bytes.data(), n, dest.data());
    c.bytes.erase(0, n);
    co_return ReadResult{n, std::nullopt};
  }

 private:
  std::deque<Chunk> chunks_;
  int* reads_;
};

// Runs a coroutine on `ctx` until it completes; rethrows its failure.
template <class T>
T run_on(boost::asio::io_context& ctx, boost::asio::awaitable<T> a) {
  ctx.restart();
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(ctx, std::move(a), [&](std::exception_ptr e, T v) {
    failure = e;
    if (!e) out.emplace(std::move(v));
  });
  ctx.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

// Runs a coroutine on a private io_context until it completes.
template <class T>
T run(boost::asio::awaitable<T> a) {
  boost::asio::io_context ctx;
  return run_on(ctx, std::move(a));
}

inline std::string frame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace qelvok::jsonrpc::test
