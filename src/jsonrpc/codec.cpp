/*
 * Turns the byte stream of a FrameReader into messages and puts the frame header before outbound
 * JSON text. Decoding is a loop over one buffer, whose unconsumed bytes lie between start_ and
 * end_: look for a header terminator, parse the block strictly, read on until the whole frame is
 * there, then decode its body. The first failure sets done_, after which the decoder reports only
 * the end of input. Calls must not overlap, because each read may move or replace the buffer that
 * the current views point into.
 */
#include "jsonrpc/codec.hpp"

#include "jsonrpc/text.hpp"
#include "support/text.hpp"
#include "support/text_decode.hpp"

#include "jsonrpc/json_parse.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace qelvok::jsonrpc {

namespace {

// Enough for one Content-Length and one Content-Type; a third line is refused whatever its name.
constexpr std::size_t kMaxStrictHeaderLines = 2;
// The decode buffer kept between frames; a larger one, grown for a big frame, is released once
// that frame has been decoded.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;
// Least room offered to a read, unless the frame at hand lacks fewer bytes than this.
constexpr std::size_t kMinReadSpace = 8192;
// Nesting allowed in a message body.
constexpr std::size_t kMaxJsonDepth = 256;

// Setting bit 0x20 folds ASCII capitals onto small letters ('A' 0x41 becomes 0x61), so one range
// test covers both cases.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A field value byte: visible ASCII, space, tab, or any byte of 0x80 and above.
bool is_value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

// The length beside an error is a mere 0, so callers must look at the error first.
StrictHeaderResult refuse(std::string text) { return {0, std::move(text)}; }

}  // namespace

StrictHeaderResult parse_strict_header(std::string_view block) {
  if (!support::is_valid_utf8(block)) return refuse("request contains invalid UTF8");
  if (!block.ends_with(detail::kHeaderTerminator)) return refuse("failed to parse headers: incomplete header block");
  block.remove_suffix(detail::kHeaderTerminator.size());

  // Left empty until the header is seen, which tells a missing length from a length of 0 and
  // exposes a second one.
  std::optional<std::uint64_t> content_length;
  std::size_t lines = 0;
  while (true) {
    // With the terminator cut off, the last line has no CR LF: eol is then npos, substr takes all
    // that is left, and the loop ends after this line.
    std::size_t eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    if (++lines > kMaxStrictHeaderLines) return refuse("failed to parse headers: too many headers");

    std::size_t colon = 0;
    while (colon < line.size() && is_token_char(static_cast<unsigned char>(line[colon]))) ++colon;
    // The scan stops at the first byte that is not a token character, so "Content-Length : 5" is
    // refused for the space before its colon.
    if (colon == 0 || colon == line.size() || line[colon] != ':')
      return refuse("failed to parse headers: invalid header name");
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    for (char c : value)
      if (!is_value_char(static_cast<unsigned char>(c)))
        return refuse("failed to parse headers: invalid header value");
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);

    if (name == "Content-Length") {
      auto n = detail::parse_u64_decimal(value);
      // A repeated header is refused even when both values agree.
      if (!n || content_length)
        return refuse("unable to parse content length: " + std::string(value));
      content_length = *n;
    } else if (name == "Content-Type") {
      bool accepted = false;
      bool first = true;
      std::string_view rest = value;
      while (true) {
        std::size_t semi = rest.find(';');
        std::string_view piece = rest.substr(0, semi);
        if (!first) {
          std::string_view param = support::trim_white_space(piece);
          // The first charset parameter decides alone. In "a/b; charset=utf-8" the piece "a/b" is
          // skipped as the media type, and the second, once trimmed, is accepted.
          if (param.starts_with("charset=")) {
            std::string_view charset = param.substr(8);
            accepted = charset == "utf-8" || charset == "utf8";
            break;
          }
        }
        first = false;
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
      }
      // Also reached when the header names no charset at all.
      if (!accepted) return refuse("unable to parse content type");
    }
    if (eol == std::string_view::npos) break;
    block.remove_prefix(eol + 2);
  }
  if (!content_length) return refuse("missing required `Content-Length` header");
  return {*content_length, std::nullopt};
}

MessageDecoder::MessageDecoder(FrameReader& reader) : reader_(reader) {}

boost::asio::awaitable<std::optional<DecodeError>> MessageDecoder::read_more(std::size_t want) {
  // Move the unconsumed bytes to the front, then make room for `want` bytes from there.
  if (start_ > 0) {
    // The two ranges may overlap, which memcpy does not allow.
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  // The buffer grows only when the room left is too small for a useful read, and then doubles
  // with the bytes actually received (at least kMinReadSpace), never straight to the announced
  // frame length: a header may announce far more than ever arrives. Growing on every read would
  // copy and clear the whole buffer per read, quadratic in the frame's size.
  std::size_t wanted_room = kMinReadSpace;
  // Here start_ is 0, so `want` compares directly with end_: with 4900 of 5000 bytes held, 100
  // free bytes are enough and the buffer does not grow.
  if (want > end_) wanted_room = std::min(wanted_room, want - end_);
  if (buffer_.size() - end_ < wanted_room) {
    std::size_t need = end_ + std::max(kMinReadSpace, end_);
    // Stops the growth at the frame's end: with 8192 bytes held, doubling gives 16384, but a frame
    // of 10000 gets exactly 10000.
    if (want > end_ && want < need) need = want;
    std::vector<char> bigger(need);
    if (end_ > 0) std::memcpy(bigger.data(), buffer_.data(), end_);
    buffer_ = std::move(bigger);
  }
  // The room is at least one byte by now; FrameReader::read answers an empty destination with an
  // error.
  ReadResult r = co_await reader_.read(std::span<char>(buffer_.data() + end_, buffer_.size() - end_));
  if (r.error) {
    co_return DecodeError{"failed to encode response: " + r.error->message, parse_error()};
  }
  if (r.bytes == 0) {
    done_ = true;
    // Bytes still held at the end of input belong to a frame that can no longer be completed.
    if (end_ > start_) co_return DecodeError{"bytes remaining on stream", parse_error()};
    co_return std::nullopt;
  }
  end_ += r.bytes;
  co_return std::nullopt;
}

boost::asio::awaitable<DecodeResult> MessageDecoder::next() {
  while (!done_) {
    // Taken anew on every pass, since read_more may have shifted the bytes or replaced the buffer.
    std::string_view pending(buffer_.data() + start_, end_ - start_);
    std::size_t header_end = pending.find(detail::kHeaderTerminator);
    std::size_t want = 0;
    if (header_end != std::string_view::npos) {
      std::size_t header_len = header_end + detail::kHeaderTerminator.size();
      // Nothing about the header is kept between passes, so it is found and parsed again after
      // each read until the frame is whole.
      StrictHeaderResult header = parse_strict_header(pending.substr(0, header_len));
      if (header.error) {
        done_ = true;
        co_return DecodeResult{std::nullopt, DecodeError{std::move(*header.error), parse_error()}};
      }
      // The FrameReader has already held the length to MAX_BODY_BYTES, so this sum cannot wrap.
      std::uint64_t frame_len = header_len + header.content_length;
      if (pending.size() >= frame_len) {
        std::string_view body = pending.substr(header_len, header.content_length);
        // Consuming the frame only moves the offsets; `body` stays readable because nothing writes
        // to the buffer before the next read_more.
        start_ += frame_len;
        if (start_ == end_) {
          start_ = end_ = 0;
        }
        std::optional<DecodeResult> result;
        if (!body.empty()) result = decode_body(body);
        // Must follow decode_body, which reads through a view into this buffer. The swap gives the
        // memory back, where clear() would keep the capacity.
        if (start_ == 0 && end_ == 0 && buffer_.size() > kKeptBufferBytes) {
          std::vector<char>().swap(buffer_);
        }
        if (result) co_return std::move(*result);
        // An empty body gave no result, so the loop goes on to the next frame instead of returning
        // something that looks like the end.
        continue;
      }
      if (frame_len > SIZE_MAX / 2) {
        done_ = true;
        co_return DecodeResult{std::nullopt, DecodeError{"frame too large", parse_error()}};
      }
      want = static_cast<std::size_t>(frame_len);
    }
    if (auto err = co_await read_more(want)) {
      done_ = true;
      co_return DecodeResult{std::nullopt, std::move(err)};
    }
  }
  // Reached through done_ alone: the input ended between frames, or an earlier call already
  // failed.
  co_return DecodeResult{};
}

// Checks in order UTF-8, JSON syntax and message shape. Each failure sets done_, so one bad body
// ends decoding even though the next frame's start is known.
DecodeResult MessageDecoder::decode_body(std::string_view body) {
  if (!support::is_valid_utf8(body)) {
    done_ = true;
    return DecodeResult{std::nullopt, DecodeError{"request contains invalid UTF8", parse_error()}};
  }
  boost::json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  boost::system::error_code ec;
  std::string id_text;
  std::string params_id_text;
  boost::json::value v = parse_json(body, ec, options, &id_text, &params_id_text);
  if (ec) {
    done_ = true;
    return DecodeResult{std::nullopt, DecodeError{"unable to parse JSON body: " + ec.message(), parse_error()}};
  }
  auto message = message_from_json(std::move(v), id_text, params_id_text);
  if (!message) {
    done_ = true;
    return DecodeResult{std::nullopt,
                        DecodeError{"unable to parse JSON body: not a JSON-RPC 2.0 message", invalid_request()}};
  }
  return DecodeResult{std::move(message), std::nullopt};
}

void append_frame_header(std::string& out, std::size_t length) {
  static constexpr std::string_view kPrefix = "Content-Length: ";
  // A 64-bit length has at most 20 decimal digits, so to_chars cannot run out of room.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, length);
  (void)ec;
  out.append(kPrefix);
  out.append(digits, end);
  out.append(detail::kHeaderTerminator);
}

std::string encode_frame(std::string_view json_text) {
  std::string frame;
  // The header takes at most 16 + 20 + 4 = 40 bytes, so the appends below need no second
  // allocation.
  frame.reserve(48 + json_text.size());
  append_frame_header(frame, json_text.size());
  frame.append(json_text);
  return frame;
}

}  // namespace qelvok::jsonrpc
