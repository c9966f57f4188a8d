/*
 * Passes LSP frames from a byte source to the caller, holding each header block back until it has
 * been checked. FrameReader::read is a state machine: it collects a header in header_, hands it
 * out, hands out the body, and starts again. Source bytes normally pass through input_, whose
 * unread part lies between input_pos_ and input_fill_ and may already hold the start of the next
 * frame. progress_ changes its meaning with the phase: bytes handed out while forwarding a header,
 * bytes still owed while forwarding a body.
 */
#include "jsonrpc/frame_reader.hpp"

#include "jsonrpc/text.hpp"
#include "support/text.hpp"
#include "support/text_decode.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qelvok::jsonrpc {

namespace {


ReadError invalid(const char* message) { return ReadError{ReadErrorKind::InvalidData, message}; }

// Tested against the collected block, not the input buffer, so a terminator split between two
// fills is still found.
bool ends_with_terminator(const char* data, std::size_t len) {
  return len >= 4 && std::memcmp(data + len - 4, detail::kHeaderTerminator.data(), 4) == 0;
}

bool is_content_length_name(std::string_view name) { return support::ascii_iequals(name, "content-length"); }

}  // namespace

FrameHeaderResult parse_frame_header(std::span<const char> block) {
  std::string_view text(block.data(), block.size());
  if (!support::is_valid_utf8(text)) return {0, invalid("LSP frame header is not UTF-8")};
  // Without the terminator the last line has no CR LF, which ends the loop below. A block that was
  // nothing but the terminator becomes one empty line and is refused for its missing colon.
  if (text.size() >= 4 && text.ends_with(detail::kHeaderTerminator)) text.remove_suffix(4);

  std::optional<std::uint64_t> content_length;
  for (;;) {
    std::size_t eol = text.find("\r\n");
    std::string_view line = text.substr(0, eol);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {0, invalid("LSP frame header is malformed")};
    std::string_view name = line.substr(0, colon);
    if (is_content_length_name(name)) {
      // Checked before the value is parsed, so a second header is refused even if it repeats the
      // same number; the frame's end must not depend on which one is believed.
      if (content_length) return {0, invalid("LSP frame has duplicate Content-Length headers")};
      auto value = support::trim_white_space(line.substr(colon + 1));
      auto n = detail::parse_u64_decimal(value);
      if (!n) return {0, invalid("LSP frame Content-Length is invalid")};
      content_length = *n;
    }
    if (eol == std::string_view::npos) break;
    text.remove_prefix(eol + 2);
  }
  if (!content_length) return {0, invalid("LSP frame is missing Content-Length")};
  return {*content_length, std::nullopt};
}

FrameReader::FrameReader(std::unique_ptr<ByteSource> source)
    : source_(std::move(source)),
      input_(std::make_unique<std::array<char, INPUT_BUFFER_BYTES>>()),
      header_(std::make_unique<std::array<char, MAX_HEADER_BYTES>>()) {}

// Moves to Finished as well as building the error, so the error is reported once and later reads
// return 0 bytes.
ReadResult FrameReader::fail(ReadErrorKind kind, const char* message) {
  phase_ = ReaderPhase::Finished;
  return ReadResult{0, ReadError{kind, message}};
}

// Overwrites the input buffer from its start, so it may be called only when input_pos_ has reached
// input_fill_. At the end of input it leaves input_fill_ at 0, which the callers test.
boost::asio::awaitable<std::optional<ReadError>> FrameReader::fill() {
  ReadResult r = co_await source_->read_some(std::span<char>(input_->data(), input_->size()));
  if (r.error) co_return std::move(r.error);
  input_pos_ = 0;
  // Keeps the fill mark inside the buffer whatever count the source reports.
  input_fill_ = std::min(r.bytes, input_->size());
  co_return std::nullopt;
}

boost::asio::awaitable<ReadResult> FrameReader::read(std::span<char> dest) {
  // Filling an empty destination would give 0 bytes, which callers take for the end of input.
  if (dest.empty()) co_return ReadResult{0, ReadError{ReadErrorKind::Io, "read into an empty buffer"}};
  for (;;) {
    switch (phase_) {
      case ReaderPhase::ReadingHeader: {
        if (input_pos_ == input_fill_) {
          if (auto err = co_await fill()) co_return ReadResult{0, std::move(err)};
          if (input_fill_ == 0) {
            phase_ = ReaderPhase::Finished;
            // The input may end cleanly only between frames, that is, before any byte of a new
            // header has been collected.
            if (header_len_ == 0) co_return ReadResult{};
            co_return fail(ReadErrorKind::UnexpectedEof, "LSP input ended inside a frame header");
          }
        }
        // Take bytes one at a time so that nothing after the terminator is consumed.
        char* h = header_->data();
        bool complete = false;
        while (input_pos_ < input_fill_ && header_len_ < MAX_HEADER_BYTES) {
          h[header_len_++] = (*input_)[input_pos_++];
          if (ends_with_terminator(h, header_len_)) {
            complete = true;
            break;
          }
        }
        // Tested before the size limit, so a block whose terminator ends exactly at byte 8192 is
        // still accepted.
        if (complete) {
          FrameHeaderResult parsed = parse_frame_header(std::span<const char>(h, header_len_));
          if (parsed.error) {
            phase_ = ReaderPhase::Finished;
            co_return ReadResult{0, std::move(parsed.error)};
          }
          // Refused before any byte of the frame is passed on; a body of exactly MAX_BODY_BYTES is
          // allowed.
          if (parsed.content_length > MAX_BODY_BYTES)
            co_return fail(ReadErrorKind::InvalidData, "LSP frame exceeds the inbound byte limit");
          content_length_ = parsed.content_length;
          progress_ = 0;
          phase_ = ReaderPhase::ForwardingHeader;
        } else if (header_len_ == MAX_HEADER_BYTES) {
          co_return fail(ReadErrorKind::InvalidData, "LSP frame header exceeds the inbound byte limit");
        }
        // Leaves only the switch: the loop then forwards the finished header or fetches more
        // input.
        break;
      }
      case ReaderPhase::ForwardingHeader: {
        // A small destination gets the header in pieces: 21 header bytes into 16 bytes of room go
        // out as 16, then 5.
        std::size_t n = std::min<std::size_t>(header_len_ - progress_, dest.size());
        std::memcpy(dest.data(), header_->data() + progress_, n);
        progress_ += n;
        if (progress_ == header_len_) {
          // Empties the accumulator for the next frame; progress_ is reloaded with the body length
          // and counts down from here.
          header_len_ = 0;
          progress_ = content_length_;
          phase_ = ReaderPhase::ForwardingBody;
        }
        // Returns even if `dest` has room left, so the body starts with the next call.
        co_return ReadResult{n, std::nullopt};
      }
      case ReaderPhase::ForwardingBody: {
        // Only a Content-Length of 0 gets here with nothing owed. Going straight to the next
        // header avoids a 0-byte result, which would mean the end of input.
        if (progress_ == 0) {
          phase_ = ReaderPhase::ReadingHeader;
          break;
        }
        // Buffered bytes come earlier in the stream, so the direct path must wait until they have
        // been handed out.
        if (input_pos_ == input_fill_ && dest.size() >= INPUT_BUFFER_BYTES) {
          // A large destination takes the body's bytes straight from the source, never past the
          // frame's end: a body of megabytes crosses in reads as large as the source gives,
          // not in copies of the small input buffer.
          const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(dest.size(), progress_));
          ReadResult r = co_await source_->read_some(dest.first(want));
          if (r.error) co_return ReadResult{0, std::move(r.error)};
          if (r.bytes == 0) co_return fail(ReadErrorKind::UnexpectedEof, "LSP input ended inside a frame body");
          const std::size_t n = std::min(r.bytes, want);
          progress_ -= n;
          if (progress_ == 0) phase_ = ReaderPhase::ReadingHeader;
          co_return ReadResult{n, std::nullopt};
        }
        if (input_pos_ == input_fill_) {
          if (auto err = co_await fill()) co_return ReadResult{0, std::move(err)};
          if (input_fill_ == 0)
            co_return fail(ReadErrorKind::UnexpectedEof, "LSP input ended inside a frame body");
        }
        // The smallest of the room, the bytes owed and the bytes buffered: with a 5-byte body and
        // 40 bytes buffered, 5 go out and 35 stay for the next header.
        std::size_t n = std::min<std::uint64_t>({static_cast<std::uint64_t>(dest.size()), progress_,
                                                 static_cast<std::uint64_t>(input_fill_ - input_pos_)});
        std::memcpy(dest.data(), input_->data() + input_pos_, n);
        input_pos_ += n;
        progress_ -= n;
        if (progress_ == 0) phase_ = ReaderPhase::ReadingHeader;
        co_return ReadResult{n, std::nullopt};
      }
      // The source is not touched again; every further call reports the end of input.
      case ReaderPhase::Finished:
        co_return ReadResult{};
    }
  }
}

}  // namespace qelvok::jsonrpc
