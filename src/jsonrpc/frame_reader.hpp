#pragma once
// The inbound side of the LSP base protocol: a byte source, and the reader that checks every
// frame's header block and limits before passing the frame's bytes on unchanged.
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace qelvok::jsonrpc {

// Every byte of a header block, its final empty line included.
inline constexpr std::size_t MAX_HEADER_BYTES = 8192;
// The Content-Length of one frame (the body alone).
inline constexpr std::uint64_t MAX_BODY_BYTES = 67'108'864;
// Size of the reader's input buffer.
inline constexpr std::size_t INPUT_BUFFER_BYTES = 8192;

enum class ReadErrorKind {
  InvalidData,    // the bytes break the framing rules
  UnexpectedEof,  // the input ended inside a frame
  Io,             // the byte source itself failed
};

struct ReadError {
  ReadErrorKind kind = ReadErrorKind::Io;
  std::string message;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// Outcome of one read: `bytes` read (0 = end of input), or an error.
struct ReadResult {
  std::size_t bytes = 0;
  std::optional<ReadError> error;
};

// A source of bytes (standard input, or an in-memory source in tests). `read_some` delivers at
// least one byte into `dest` (which is never empty), or 0 at the end of input, or an error.
// It suspends while no byte is available.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual boost::asio::awaitable<ReadResult> read_some(std::span<char> dest) = 0;
};

struct FrameHeaderResult {
  std::uint64_t content_length = 0;
  std::optional<ReadError> error;
};

// Parses a complete header block (terminator included) leniently: any number of lines, the name
// "Content-Length" matched without regard to ASCII letter case, its value trimmed of white
// space; other lines are ignored. Errors are of kind InvalidData.
FrameHeaderResult parse_frame_header(std::span<const char> block);

enum class ReaderPhase {
  ReadingHeader,     // collecting a header block; nothing of it passed on yet
  ForwardingHeader,  // the accepted header block is being passed on
  ForwardingBody,    // the body is being passed on straight from the input buffer
  Finished,          // input ended, cleanly or by an error; nothing more is read
};

// Reads frames from a byte source, checks each header block and the two inbound limits, and
// passes every accepted frame's bytes on unchanged: first its header block, then its body.
// Its memory is fixed when made: an input buffer and a header accumulator of 8192 bytes each.
// The first error ends the input for good.
class FrameReader {
 public:
  explicit FrameReader(std::unique_ptr<ByteSource> source);
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Delivers n >= 1 bytes into `dest` (which must not be empty), 0 at the end of input, or an
  // error. Bytes of two frames are never delivered by one call.
  boost::asio::awaitable<ReadResult> read(std::span<char> dest);

  ReaderPhase phase() const { return phase_; }

 private:
  boost::asio::awaitable<std::optional<ReadError>> fill();
  ReadResult fail(ReadErrorKind kind, const char* message);

  ReaderPhase phase_ = ReaderPhase::ReadingHeader;
  std::uint64_t progress_ = 0;
  std::uint64_t content_length_ = 0;
  std::unique_ptr<ByteSource> source_;
  std::unique_ptr<std::array<char, INPUT_BUFFER_BYTES>> input_;
  std::size_t input_pos_ = 0;
  std::size_t input_fill_ = 0;
  std::unique_ptr<std::array<char, MAX_HEADER_BYTES>> header_;
  std::size_t header_len_ = 0;
};

}  // namespace qelvok::jsonrpc
