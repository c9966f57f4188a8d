// The editor's frames: the bytes go through the frame reader and the message decoder, cut into
// reads of fuzzed sizes. Every decoded message, written again as the server writes messages and
// decoded once more, gives the same message; decoding ends (cleanly or with one error) and stays
// ended.
#include <boost/json/serialize.hpp>

#include "fuzz_target.hpp"
#include "jsonrpc/codec.hpp"
#include "test_util.hpp"

namespace {

namespace rpc = qelvok::jsonrpc;
using qelvok::fuzz::check;

struct Outcome {
  std::vector<rpc::Message> messages;
  bool error = false;
};

Outcome decode(std::vector<std::string> chunks) {
  std::size_t total = 0;
  for (const auto& c : chunks) total += c.size();
  rpc::FrameReader reader(std::make_unique<rpc::test::ChunkSource>(std::move(chunks)));
  rpc::MessageDecoder decoder(reader);
  return rpc::test::run([&]() -> boost::asio::awaitable<Outcome> {
    Outcome out;
    for (;;) {
      rpc::DecodeResult r = co_await decoder.next();
      if (!r.message) {
        out.error = r.error.has_value();
        break;
      }
      out.messages.push_back(std::move(*r.message));
    }
    rpc::DecodeResult again = co_await decoder.next();
    check(again.at_end(), "the decoder went on after its end");
    // The buffer grows with the bytes received, whatever a header announces.
    check(decoder.buffer_capacity() <= 2 * total + 16384, "the decode buffer outgrew the input");
    co_return out;
  }());
}

std::string encoded(const rpc::Message& message) {
  if (const auto* request = std::get_if<rpc::Request>(&message)) {
    return request->id ? rpc::encode_request(*request->id, request->method, request->params)
                       : rpc::encode_notification(request->method, request->params);
  }
  const auto& response = std::get<rpc::Response>(message);
  return rpc::encode_response(response.id, response.result);
}

}  // namespace

QELVOK_FUZZ_TARGET(frames) {
  qelvok::fuzz::Reader in(data);
  // The first byte picks the read sizes: 1 .. 256 bytes, varying along the input.
  const std::uint32_t step = in.byte();
  const std::string_view bytes = in.rest();
  std::vector<std::string> chunks;
  std::size_t size = step + 1;
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    size = (size * 31 + step) % 256 + 1;
    chunks.emplace_back(bytes.substr(at, size));
  }
  const Outcome first = decode(std::move(chunks));
  for (const auto& message : first.messages) {
    const std::string text = encoded(message);
    const Outcome again = decode({rpc::encode_frame(text)});
    check(!again.error && again.messages.size() == 1, "a written message does not decode");
    check(encoded(again.messages[0]) == text, "a written message decodes to another message");
  }
}
