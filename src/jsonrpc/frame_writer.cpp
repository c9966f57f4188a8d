#include "jsonrpc/frame_writer.hpp"

#include <utility>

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

// Writes the frame whole on the writer's turn. What the sink takes at once is written in place;
// the rest is written by a task of its own that holds the frame and the turn until the last byte
// is out, so that an abort of the writing task (a cancelled request, a command that stops waiting)
// ends only its wait, never the frame: a cut frame would have the next frames read as its body.
asio::awaitable<std::optional<std::string>> write_on_turn(std::shared_ptr<ByteSink> sink, rt::AsyncMutex::Guard turn,
                                                          std::string frame) {
  std::string_view rest = frame;
  if (auto failed = sink->write_now(rest)) co_return failed;
  if (rest.empty()) co_return std::nullopt;
  // Outside a runtime nothing can abort the writer.
  if (rt::Runtime::current() == nullptr) co_return co_await sink->write_all(rest);
  const std::size_t written = frame.size() - rest.size();
  auto writing = rt::spawn([sink = std::move(sink), turn = std::move(turn), frame = std::move(frame),
                            written]() mutable -> rt::Task<std::optional<std::string>> {
    auto write = sink->write_all(std::string_view(frame).substr(written));
    auto failed = co_await std::move(write);
    // The turn passes on, and the frame's memory goes, as soon as the frame is out.
    turn.unlock();
    frame = std::string();
    co_return failed;
  });
  auto joined = writing.join();
  auto outcome = co_await std::move(joined);
  if (!outcome.ok()) co_return std::string(outcome.error().message());
  co_return std::move(outcome).value();
}

}  // namespace

FrameWriter::FrameWriter(std::shared_ptr<ByteSink> sink) : impl_(std::make_unique<Impl>()) {
  impl_->sink = std::move(sink);
}

FrameWriter::~FrameWriter() = default;

asio::awaitable<std::optional<std::string>> FrameWriter::write_frame(std::string_view json_text) {
  std::string frame = encode_frame(json_text);
  auto guard = co_await take_turn(impl_->mutex);
  co_return co_await write_on_turn(impl_->sink, std::move(guard), std::move(frame));
}

asio::awaitable<std::optional<std::string>> FrameWriter::write_frame(std::string_view json_text,
                                                                     std::function<void()> before) {
  std::string frame = encode_frame(json_text);
  auto guard = co_await take_turn(impl_->mutex);
  if (before) before();
  co_return co_await write_on_turn(impl_->sink, std::move(guard), std::move(frame));
}

asio::awaitable<std::optional<std::string>> FrameWriter::write_encoded_frame(std::string frame,
                                                                             std::function<void()> before) {
  auto guard = co_await take_turn(impl_->mutex);
  if (before) before();
  co_return co_await write_on_turn(impl_->sink, std::move(guard), std::move(frame));
}

}  // namespace qelvok::jsonrpc
