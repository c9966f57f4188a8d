// JSON-RPC layer: the frame reader over a 64 MiB body (MB/s as bytes_per_second; the reader's
// own memory is its two fixed 8 KiB buffers), and small requests through the serving loop with
// a trivial handler on 8 worker threads (requests/s as items_per_second).
#include "jsonrpc/jsonrpc.hpp"
#include "profiling/profiling.hpp"
#include "runtime/runtime.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qelvok;
using boost::asio::awaitable;

// Serves a prepared byte string, at most `chunk` bytes per read, like a pipe would.
class BufferSource : public jsonrpc::ByteSource {
 public:
  // Keeps a reference, not a copy: the string must outlive the source. Both benchmarks declare
  // their input outside the loop for this reason.
  BufferSource(const std::string& bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  awaitable<jsonrpc::ReadResult> read_some(std::span<char> dest) override {
    // The smallest of the room, the chunk and the rest: with 8,192 bytes of room, a chunk of
    // 65,536 and 5 bytes left, n is 5. Once everything is served n is 0, returned without an
    // error.
    std::size_t n = std::min({dest.size(), chunk_, bytes_.size() - pos_});
    std::memcpy(dest.data(), bytes_.data() + pos_, n);
    pos_ += n;
    co_return jsonrpc::ReadResult{n, std::nullopt};
  }

 private:
  const std::string& bytes_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

// Discards the bytes and counts the calls. The counters are atomic because they may be raised on a
// runtime thread and are read by the benchmark's thread.
class CountingSink : public jsonrpc::ByteSink {
 public:
  awaitable<std::optional<std::string>> write_all(std::string_view bytes) override {
    frames.fetch_add(1, std::memory_order_relaxed);
    bytes_written.fetch_add(bytes.size(), std::memory_order_relaxed);
    co_return std::nullopt;
  }
  std::atomic<std::size_t> frames{0};
  std::atomic<std::size_t> bytes_written{0};
};

void BM_FrameReader64MiB(benchmark::State& state) {
  // Takes the limit itself as the body size, so the input follows the constant if it changes.
  const std::size_t body = jsonrpc::MAX_BODY_BYTES;
  std::string input = "Content-Length: " + std::to_string(body) + "\r\n\r\n";
  input.append(body, 'x');
  // The decoder's buffer, which holds the frame while it is assembled.
  std::vector<char> dest(input.size());
  for (auto _ : state) {
    // A source cannot be rewound, so each iteration needs a new one and a new reader.
    jsonrpc::FrameReader reader(std::make_unique<BufferSource>(input, 65536));
    boost::asio::io_context ctx;
    std::size_t total = 0;
    boost::asio::co_spawn(
        ctx,
        [&]() -> awaitable<void> {
          for (;;) {
            auto r = co_await reader.read(std::span<char>(dest.data() + total, dest.size() - total));
            if (r.error || r.bytes == 0) break;
            total += r.bytes;
          }
        },
        [](std::exception_ptr) {});
    // co_spawn only queues the coroutine; it runs here, and run returns when it has ended. The
    // completion handler ignores exceptions, so a failure is noticed only through the total below,
    // which counts the header as well as the body.
    ctx.run();
    if (total != input.size()) state.SkipWithError("short read");
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["reader_own_bytes"] =
      static_cast<double>(sizeof(jsonrpc::FrameReader) + jsonrpc::INPUT_BUFFER_BYTES + jsonrpc::MAX_HEADER_BYTES);
  if (auto rss = profiling::read_rss_bytes()) state.counters["rss_mib"] = static_cast<double>(*rss) / (1 << 20);
}
BENCHMARK(BM_FrameReader64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RoundTrip(benchmark::State& state) {
  const int requests = static_cast<int>(state.range(0));
  rt::Runtime::Options options;
  options.worker_threads = 8;
  rt::Runtime runtime(options);

  std::string input;
  auto add = [&](const std::string& body) {
    // Content-Length counts the bytes of the body alone, without the header or the blank line.
    input += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  add(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  for (int i = 1; i <= requests; ++i)
    add(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
        R"(,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///a.txt"},"position":{"line":1,"character":2}}})");

  for (auto _ : state) {
    // Created anew for each pass, because the input begins with its own initialize request.
    jsonrpc::Service service;  // 64 handlings in progress at most
    service.router().add_request(
        "initialize", [](boost::json::value, jsonrpc::MessageContext&) -> awaitable<jsonrpc::RequestResult> {
          co_return boost::json::object{};
        });
    service.router().add_request(
        "textDocument/hover", [](boost::json::value, jsonrpc::MessageContext&) -> awaitable<jsonrpc::RequestResult> {
          co_return nullptr;
        });
    jsonrpc::FrameReader reader(std::make_unique<BufferSource>(input, 65536));
    auto sink = std::make_shared<CountingSink>();
    runtime.block_on(service.serve(reader, sink));
    // Expects one write per answer: 200,000 hovers and one initialize make 200,001. The rate below
    // counts only the hovers.
    if (sink->frames.load() != static_cast<std::size_t>(requests) + 1) state.SkipWithError("missing answers");
  }
  state.SetItemsProcessed(state.iterations() * requests);
}
// Real time, because the handlers run on the runtime's worker threads, whose CPU time the main
// thread's clock does not show.
BENCHMARK(BM_RoundTrip)->Arg(200'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
