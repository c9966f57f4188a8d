#include "jsonrpc/frame_writer.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "jsonrpc/codec.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::jsonrpc {

namespace asio = boost::asio;

struct FrameWriter::Impl {
  std::shared_ptr<ByteSink> sink;
  rt::AsyncMutex mutex;  // held while one frame is written
};

namespace {

// Takes the turn at once when it is free, else waits for it in order.
asio::awaitable<rt::AsyncMutex::Guard> take_turn(rt::AsyncMutex& mutex) {
  if (auto guard = mutex.try_lock()) co_return guard;
  co_return co_await mutex.lock();
}

// Writes the frame whole: the sink's write runs on a coroutine of its own that no cancel reaches,
// so that an abort of the writing task (a cancelled request, a command that stops waiting) lands
// once the last byte is written, never in the middle of the frame, where the next frame would
// follow inside its body. The writing task waits for it, so `bytes` and the turn outlive it.
asio::awaitable<std::optional<std::string>> write_whole(ByteSink& sink, std::string_view bytes) {
  auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(executor, sink.write_all(bytes),
                                    asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

}  // namespace

FrameWriter::FrameWriter(std::shared_ptr<ByteSink> sink) : impl_(std::make_unique<Impl>()) {
  impl_->sink = std::move(sink);
}

FrameWriter::~FrameWriter() = default;

asio::awaitable<std::optional<std::string>> FrameWriter::write_frame(std::string_view json_text) {
  std::string frame = encode_frame(json_text);
  auto guard = co_await take_turn(impl_->mutex);
  co_return co_await write_whole(*impl_->sink, frame);
}

asio::awaitable<std::optional<std::string>> FrameWriter::write_frame(std::string_view json_text,
                                                                     std::function<void()> before) {
  std::string frame = encode_frame(json_text);
  auto guard = co_await take_turn(impl_->mutex);
  if (before) before();
  co_return co_await write_whole(*impl_->sink, frame);
}

asio::awaitable<std::optional<std::string>> FrameWriter::write_encoded_frame(std::string_view frame,
                                                                             std::function<void()> before) {
  auto guard = co_await take_turn(impl_->mutex);
  if (before) before();
  co_return co_await write_whole(*impl_->sink, frame);
}

}  // namespace qelvok::jsonrpc
