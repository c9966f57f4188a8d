#pragma once
// The outbound side: a byte sink and the writer that puts one whole frame at a time on it,
// whichever tasks send.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qelvok::jsonrpc {

// A sink of bytes (standard output, or an in-memory sink in tests). `write_all` writes every
// byte or returns the failure's text.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual boost::asio::awaitable<std::optional<std::string>> write_all(std::string_view bytes) = 0;
  // Writes, without waiting, what the sink takes at once from the front of `bytes` and removes it
  // there; the failure's text, if any. The default takes nothing (everything goes to `write_all`).
  virtual std::optional<std::string> write_now(std::string_view& bytes) {
    (void)bytes;
    return std::nullopt;
  }
};

// Serialises frames from many tasks onto one sink: each frame is written whole, one at a time,
// in the order the writers got their turn. A frame once begun is finished before the next begins:
// an abort of the writing task while it waits for its turn writes nothing, one while its frame is
// written lands once the frame is whole (the next frame then waits for it).
class FrameWriter {
 public:
  explicit FrameWriter(std::shared_ptr<ByteSink> sink);
  ~FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Writes one frame holding `json_text`; resolves once it has been written, or with the
  // failure's text.
  boost::asio::awaitable<std::optional<std::string>> write_frame(std::string_view json_text);
  // The same, running `before` once this frame's turn has come: nothing else is written
  // between `before` and this frame.
  boost::asio::awaitable<std::optional<std::string>> write_frame(std::string_view json_text,
                                                                 std::function<void()> before);
  // The same for a frame already encoded, header included.
  boost::asio::awaitable<std::optional<std::string>> write_encoded_frame(std::string frame,
                                                                         std::function<void()> before);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qelvok::jsonrpc
