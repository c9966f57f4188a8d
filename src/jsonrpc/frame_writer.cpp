#include "jsonrpc/frame_writer.hpp"

#include "jsonrpc/codec.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::jsonrpc {

struct FrameWriter::Impl {
  std::shared_ptr<ByteSink> sink;
  rt::AsyncMutex mutex;  // held while one frame is written
};

namespace {

// Takes the turn at once when it is free, else waits for it in order.
boost::asio::awaitable<rt::AsyncMutex::Guard> take_turn(rt::AsyncMutex& mutex) {
  if (auto guard = mutex.try_lock()) co_return guard;
  co_return co_await mutex.lock();
}

}  // namespace

FrameWriter::FrameWriter(std::shared_ptr<ByteSink> sink) : impl_(std::make_unique<Impl>()) {
  impl_->sink = std::move(sink);
}

FrameWriter::~FrameWriter() = default;

boost::asio::awaitable<std::optional<std::string>> FrameWriter::write_frame(std::string_view json_text) {
  std::string frame = encode_frame(json_text);
  auto guard = co_await take_turn(impl_->mutex);
  co_return co_await impl_->sink->write_all(frame);
}

boost::asio::awaitable<std::optional<std::string>> FrameWriter::write_frame(std::string_view json_text,
                                                                            std::function<void()> before) {
  std::string frame = encode_frame(json_text);
  auto guard = co_await take_turn(impl_->mutex);
  if (before) before();
  co_return co_await impl_->sink->write_all(frame);
}

boost::asio::awaitable<std::optional<std::string>> FrameWriter::write_encoded_frame(std::string_view frame,
                                                                                    std::function<void()> before) {
  auto guard = co_await take_turn(impl_->mutex);
  if (before) before();
  co_return co_await impl_->sink->write_all(frame);
}

}  // namespace qelvok::jsonrpc
