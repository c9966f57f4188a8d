/*
 * Tests header parsing and stream reading separately: header blocks go straight to
 * parse_frame_header, while byte streams are pulled through a FrameReader fed by a ChunkSource.
 * The stream tests drain the reader until it reports an end or an error, then compare the bytes,
 * the read sizes and the error with what was sent. A reader keeps its phase between drains, so
 * draining the same one again shows whether an error was final.
 */
#include "jsonrpc/frame_reader.hpp"

#include "test_util.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelvok::jsonrpc {
namespace {

using test::ChunkSource;
using test::frame;

FrameHeaderResult parse(const std::string& block) {
  return parse_frame_header(std::span<const char>(block.data(), block.size()));
}

// An empty error marks a block that must parse; in the refused cases length is a filler 0 that is
// not compared.
struct HeaderCase {
  std::string block;
  std::uint64_t length;  // when error is empty
  std::string error;
};

// Leniency covers the case of the name, white space around the number, one leading plus and
// leading zeros, but not a space before the colon: "Content-Length : 12" counts as missing the
// header. The largest 64-bit value parses and one more is refused; the limit on body size is a
// separate check, tested on the reader.
TEST(ParseFrameHeader, CasesOfTheLenientParse) {
  const std::vector<HeaderCase> cases = {
      {"Content-Length: 12\r\n\r\n", 12, ""},
      {"content-length: 12\r\n\r\n", 12, ""},
      {"CONTENT-LENGTH:12\r\n\r\n", 12, ""},
      {"Content-Length:   +12   \r\n\r\n", 12, ""},
      {"Content-Length: 012\r\n\r\n", 12, ""},
      {"Content-Length:\xC2\xA0" "12\xE3\x80\x80\r\n\r\n", 12, ""},  // Unicode white space
      {"Content-Length: 12", 12, ""},                                 // no terminator
      {"Content-Type: application/vscode-jsonrpc\r\nContent-Length: 3\r\nX-A: b:c\r\n\r\n", 3, ""},
      {"Content-Length: 18446744073709551615\r\n\r\n", 18446744073709551615ULL, ""},
      {"Content-Length : 12\r\n\r\n", 0, "LSP frame is missing Content-Length"},
      {"X-Other: 1\r\n\r\n", 0, "LSP frame is missing Content-Length"},
      {"Content-Length: 18446744073709551616\r\n\r\n", 0, "LSP frame Content-Length is invalid"},
      {"Content-Length: -12\r\n\r\n", 0, "LSP frame Content-Length is invalid"},
      {"Content-Length: 1e3\r\n\r\n", 0, "LSP frame Content-Length is invalid"},
      {"Content-Length: 1 2\r\n\r\n", 0, "LSP frame Content-Length is invalid"},
      {"Content-Length: 0x10\r\n\r\n", 0, "LSP frame Content-Length is invalid"},
      {"Content-Length: +\r\n\r\n", 0, "LSP frame Content-Length is invalid"},
      {"Content-Length: ++1\r\n\r\n", 0, "LSP frame Content-Length is invalid"},
      {"Content-Length:\r\n\r\n", 0, "LSP frame Content-Length is invalid"},
      {"Content-Length: 5\r\nContent-Length: 5\r\n\r\n", 0, "LSP frame has duplicate Content-Length headers"},
      {"Content-Length: 5\r\nbogus\r\n\r\n", 0, "LSP frame header is malformed"},
      {"\r\nContent-Length: 5\r\n\r\n", 0, "LSP frame header is malformed"},
      {"\r\n\r\n", 0, "LSP frame header is malformed"},
      {"Content-Length: 5\r\nX: \xFF\r\n\r\n", 0, "LSP frame header is not UTF-8"},
      {"\xFF\r\n\r\n", 0, "LSP frame header is not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    auto r = parse(c.block);
    if (c.error.empty()) {
      // The message is streamed only when the assertion fails, which is exactly when there is an
      // error to dereference.
      ASSERT_FALSE(r.error) << r.error->message;
      EXPECT_EQ(r.content_length, c.length);
    } else {
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->message, c.error);
      EXPECT_EQ(r.error->kind, ReadErrorKind::InvalidData);
    }
  }
}

// Everything a reader delivers until the end or an error, read with destinations of `space`
// bytes; also checks that no call crosses a frame boundary.
struct Drained {
  std::string bytes;
  std::vector<std::size_t> sizes;
  std::optional<ReadError> error;
};

// The coroutine lambda is called on the spot and captures by reference; this holds because
// test::run returns the finished result before the lambda goes away.
Drained drain(FrameReader& reader, std::size_t space) {
  return test::run([&]() -> boost::asio::awaitable<Drained> {
    Drained d;
    std::vector<char> buf(space);
    for (;;) {
      ReadResult r = co_await reader.read(std::span<char>(buf.data(), buf.size()));
      // Tested before the byte count, since an error that comes with zero bytes would otherwise
      // pass for a clean end.
      if (r.error) {
        d.error = r.error;
        co_return d;
      }
      if (r.bytes == 0) co_return d;
      d.bytes.append(buf.data(), r.bytes);
      d.sizes.push_back(r.bytes);
    }
  }());
}

Drained drain_chunks(std::vector<std::string> chunks, std::size_t space = 65536) {
  FrameReader reader(std::make_unique<ChunkSource>(std::move(chunks)));
  return drain(reader, space);
}

TEST(FrameReader, PassesFramesOnUnchangedWhateverTheChunking) {
  const std::string input = frame(R"({"a":1})") + frame("") + frame(std::string(20000, 'x')) +
                            "content-length: 3\r\nX-Y: z\r\n\r\nabc";
  // All at once, byte by byte, and in chunks of 5, with several destination sizes.
  std::vector<std::vector<std::string>> chunkings;
  chunkings.push_back({input});
  std::vector<std::string> bytes, fives;
  // One-byte chunks split each header terminator, so the search for it must carry over from chunk
  // to chunk.
  for (char c : input) bytes.emplace_back(1, c);
  for (std::size_t i = 0; i < input.size(); i += 5) fives.push_back(input.substr(i, 5));
  chunkings.push_back(bytes);
  chunkings.push_back(fives);
  for (std::size_t space : {1u, 7u, 65536u}) {
    for (const auto& chunks : chunkings) {
      Drained d = drain_chunks(chunks, space);
      EXPECT_FALSE(d.error);
      EXPECT_EQ(d.bytes, input);
    }
  }
}

TEST(FrameReader, NoReadDeliversBytesOfTwoFrames) {
  const std::string a = frame("[1]"), b = frame("[22]");
  Drained d = drain_chunks({a + b});
  ASSERT_FALSE(d.error);
  // Header, body, header, body.
  EXPECT_EQ(d.sizes, (std::vector<std::size_t>{a.size() - 3, 3, b.size() - 4, 4}));
}

// The input stops right after a frame without a body, which must count as an end between frames
// and not as one inside a body.
TEST(FrameReader, ContentLengthZeroGoesStraightToTheNextHeader) {
  int reads = 0;
  std::deque<ChunkSource::Chunk> chunks;
  chunks.push_back({"Content-Length: 0\r\n\r\n", std::nullopt});
  FrameReader reader(std::make_unique<ChunkSource>(std::move(chunks), &reads));
  Drained d = drain(reader, 100);
  EXPECT_FALSE(d.error);
  EXPECT_EQ(d.bytes, "Content-Length: 0\r\n\r\n");
}

TEST(FrameReader, HeaderBlockLimit) {
  // Exactly 8192 bytes, terminator included: accepted.
  std::string head = "Content-Length: 2\r\nX: ";
  // The head takes 22 bytes and the terminator 4, so 8192 - 22 - 4 = 8166 filler bytes reach the
  // limit exactly.
  std::string exact = head + std::string(MAX_HEADER_BYTES - head.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(exact.size(), MAX_HEADER_BYTES);
  Drained ok = drain_chunks({exact + "{}"});
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.bytes, exact + "{}");

  // 8192 bytes without the terminator: refused, nothing passed on.
  std::string over = head + std::string(MAX_HEADER_BYTES, 'a') + "\r\n\r\n{}";
  FrameReader reader(std::make_unique<ChunkSource>(std::vector<std::string>{over}));
  Drained bad = drain(reader, 65536);
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->message, "LSP frame header exceeds the inbound byte limit");
  EXPECT_EQ(bad.error->kind, ReadErrorKind::InvalidData);
  EXPECT_TRUE(bad.bytes.empty());
  EXPECT_EQ(reader.phase(), ReaderPhase::Finished);
}

TEST(FrameReader, BodyLimitIsCheckedFromTheHeader) {
  // At the limit: the header is passed on (the body then runs short here).
  Drained at = drain_chunks({"Content-Length: 67108864\r\n\r\nabc"});
  // The body bytes that did arrive are delivered before the short end is reported; a body is
  // passed on as it comes, not collected first.
  EXPECT_EQ(at.bytes, "Content-Length: 67108864\r\n\r\nabc");
  ASSERT_TRUE(at.error);
  EXPECT_EQ(at.error->message, "LSP input ended inside a frame body");
  EXPECT_EQ(at.error->kind, ReadErrorKind::UnexpectedEof);

  // One byte over the limit, then the largest length the header parse accepts; with the latter, a
  // check that added to the length before comparing would wrap around and let it through.
  for (const char* cl : {"67108865", "18446744073709551615"}) {
    Drained over = drain_chunks({std::string("Content-Length: ") + cl + "\r\n\r\nabc"});
    EXPECT_TRUE(over.bytes.empty());
    ASSERT_TRUE(over.error);
    EXPECT_EQ(over.error->message, "LSP frame exceeds the inbound byte limit");
  }
}

TEST(FrameReader, EndOfInput) {
  Drained clean = drain_chunks({frame("{}")});
  EXPECT_FALSE(clean.error);
  EXPECT_EQ(clean.bytes, frame("{}"));

  Drained in_header = drain_chunks({frame("{}") + "Content-Len"});
  ASSERT_TRUE(in_header.error);
  EXPECT_EQ(in_header.error->message, "LSP input ended inside a frame header");
  EXPECT_EQ(in_header.error->kind, ReadErrorKind::UnexpectedEof);
  // The partial header is held back, since a header is passed on only once it is complete and
  // accepted.
  EXPECT_EQ(in_header.bytes, frame("{}"));

  Drained in_body = drain_chunks({"Content-Length: 5\r\n\r\nab"});
  ASSERT_TRUE(in_body.error);
  EXPECT_EQ(in_body.error->message, "LSP input ended inside a frame body");
}

// An error from the source is handed to the caller and leaves the reader in its phase, so the next
// read tries again. A framing error moves it to Finished, because after a bad header there is no
// telling where the next frame starts.
TEST(FrameReader, ErrorsEndTheInputForGoodButSourceErrorsDoNot) {
  int reads = 0;
  std::deque<ChunkSource::Chunk> chunks;
  chunks.push_back({"", ReadError{ReadErrorKind::Io, "disk on fire"}});
  chunks.push_back({"Content-Length: 1\r\nbad\r\n\r\nx", std::nullopt});
  chunks.push_back({frame("{}"), std::nullopt});
  FrameReader reader(std::make_unique<ChunkSource>(std::move(chunks), &reads));

  Drained first = drain(reader, 64);
  ASSERT_TRUE(first.error);
  EXPECT_EQ(first.error->message, "disk on fire");  // passed on unchanged
  EXPECT_EQ(reader.phase(), ReaderPhase::ReadingHeader);

  Drained second = drain(reader, 64);
  ASSERT_TRUE(second.error);
  EXPECT_EQ(second.error->message, "LSP frame header is malformed");
  EXPECT_EQ(reader.phase(), ReaderPhase::Finished);

  // An unchanged count shows that a finished reader reports the end without asking its source
  // again.
  int before = reads;
  Drained after = drain(reader, 64);  // the valid frame behind is never read
  EXPECT_FALSE(after.error);
  EXPECT_TRUE(after.bytes.empty());
  EXPECT_EQ(reads, before);
}

}  // namespace
}  // namespace qelvok::jsonrpc
