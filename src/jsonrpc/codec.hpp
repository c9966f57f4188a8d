#pragma once
// The message codec: decodes frames passed on by the FrameReader into JSON-RPC messages, with
// a second, strict parse of every header block, and encodes outbound frames.
#include "jsonrpc/frame_reader.hpp"
#include "jsonrpc/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelvok::jsonrpc {

struct StrictHeaderResult {
  std::uint64_t content_length = 0;
  std::optional<std::string> error;  // the decoder's text for a refused block
};

// The decoder's own parse of a header block (terminator included): at most two header lines,
// each a token name, a colon and a value; "Content-Length" spelled exactly and required;
// "Content-Type" accepted only with the charset "utf-8" or "utf8"; other names ignored.
StrictHeaderResult parse_strict_header(std::string_view block);

// Why decoding stopped.
struct DecodeError {
  // The text logged after "failed to decode message: ".
  std::string text;
  // The answer the editor gets: "Parse error", or "Invalid request" for a well-formed JSON
  // body that is not a JSON-RPC message.
  ResponseError answer;
};

struct DecodeResult {
  std::optional<Message> message;     // a decoded message
  std::optional<DecodeError> error;   // or the error that ends the input
  // Neither: the input has ended cleanly.
  bool at_end() const { return !message && !error; }
};

// Decodes the frames that a FrameReader passes on. A frame with an empty body yields no
// message. After an error or the end of input, every later call reports the end.
class MessageDecoder {
 public:
  explicit MessageDecoder(FrameReader& reader);

  boost::asio::awaitable<DecodeResult> next();

  // Bytes held for the frame being assembled (for tests of the memory a frame may claim).
  std::size_t buffer_capacity() const { return buffer_.size(); }

 private:
  boost::asio::awaitable<std::optional<DecodeError>> read_more(std::size_t want);
  DecodeResult decode_body(std::string_view body);

  FrameReader& reader_;
  std::vector<char> buffer_;  // bytes of the frame being assembled
  std::size_t start_ = 0;     // first unconsumed byte in buffer_
  std::size_t end_ = 0;       // end of the filled part of buffer_
  bool done_ = false;
};

// A whole outbound frame: "Content-Length: ", the decimal byte length, CR LF CR LF, the text.
std::string encode_frame(std::string_view json_text);
// Appends the header of a frame whose text is `length` bytes long.
void append_frame_header(std::string& out, std::size_t length);

}  // namespace qelvok::jsonrpc
