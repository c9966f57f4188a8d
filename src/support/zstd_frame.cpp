/*
 * Turns byte buffers into Zstandard frames and back, reporting failures as an `IoError` instead of
 * throwing one. `decompress_capped` checks the declared size first, then decodes a single
 * plausible frame in one call or falls back to a streaming loop that charges each chunk against
 * the cap. `StreamDecoder` runs the same kind of loop across calls, keeping the input position,
 * the remaining allowance and the library's last hint between reads. A read of 0 can mean the end
 * or a failure, so callers look at `error()` afterwards.
 */
#include "support/zstd_frame.hpp"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <string>

namespace qelvok::support::zstd {

namespace {

struct CStreamFree {
  void operator()(ZSTD_CStream* s) const { ZSTD_freeCStream(s); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};
struct DStreamFree {
  void operator()(ZSTD_DStream* s) const { ZSTD_freeDStream(s); }
};

IoError library_error(std::size_t code) { return IoError{IoKind::Other, ZSTD_getErrorName(code)}; }

constexpr std::size_t kCompressChunk = 32768;
constexpr std::size_t kDecompressChunk = 8192;

}  // namespace

std::optional<IoError> compress(std::span<const std::uint8_t> input, int level, Bytes& out) {
  out.clear();
  std::unique_ptr<ZSTD_CStream, CStreamFree> stream(ZSTD_createCStream());
  if (!stream) return IoError{IoKind::Other, "could not create a compression stream"};
  std::size_t rc = ZSTD_CCtx_setParameter(stream.get(), ZSTD_c_compressionLevel, level);
  if (ZSTD_isError(rc)) return library_error(rc);
  rc = ZSTD_CCtx_setParameter(stream.get(), ZSTD_c_checksumFlag, 1);
  if (ZSTD_isError(rc)) return library_error(rc);
  // The pledged size lets the library record the content size in the frame header, which is what
  // `decompress_capped` compares with its cap before decoding.
  rc = ZSTD_CCtx_setPledgedSrcSize(stream.get(), input.size());
  if (ZSTD_isError(rc)) return library_error(rc);

  // A guess at capacity only, since the inserts below can still grow the buffer: 1,000,000 input
  // bytes reserve 500,000 + 32,768 rather than the larger worst-case bound.
  out.reserve(std::min<std::size_t>(ZSTD_compressBound(input.size()), input.size() / 2 + kCompressChunk));
  std::uint8_t chunk[kCompressChunk];
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  for (;;) {
    ZSTD_outBuffer o{chunk, sizeof chunk, 0};
    // With `ZSTD_e_end` the return value is what still waits to be flushed. Only 0 means that the
    // frame, checksum included, is fully written, so the loop goes on with an emptied chunk until
    // then.
    const std::size_t left = ZSTD_compressStream2(stream.get(), &o, &in, ZSTD_e_end);
    if (ZSTD_isError(left)) {
      out.clear();
      return library_error(left);
    }
    out.insert(out.end(), chunk, chunk + o.pos);
    if (left == 0) break;
  }
  return std::nullopt;
}

std::optional<IoError> decompress_capped(std::span<const std::uint8_t> input, std::uint64_t cap, Bytes& out) {
  out.clear();
  const unsigned long long declared = ZSTD_getFrameContentSize(input.data(), input.size());
  // A hostile header must not make the reader reserve the whole cap up front.
  const unsigned long long trusted = 64ull * input.size() + 4096;
  // Both markers are very large unsigned values, so they must be ruled out before the comparison
  // with `cap`. The declared size is that of the first frame alone; later frames are held to the
  // cap by the streaming loop.
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
    if (declared > cap) return decompressed_size_error(cap);
    // One whole frame of a plausible declared size: decoded in one call straight into a buffer
    // of exactly that size (the library refuses a frame whose content does not match it).
    if (declared <= trusted && ZSTD_findFrameCompressedSize(input.data(), input.size()) == input.size()) {
      // One context per thread is kept for later calls, which saves creating it each time. If it
      // could not be created, the streaming path below does the work.
      thread_local std::unique_ptr<ZSTD_DCtx, DCtxFree> context(ZSTD_createDCtx());
      if (context) {
        out.resize(static_cast<std::size_t>(declared));
        const std::size_t made = ZSTD_decompressDCtx(context.get(), out.data(), out.size(), input.data(), input.size());
        if (ZSTD_isError(made)) {
          out.clear();
          return library_error(made);
        }
        if (made != out.size()) {
          out.clear();
          return IoError{IoKind::Other, "frame content size mismatch"};
        }
        return std::nullopt;
      }
    }
    // For 100 input bytes at most 64 * 100 + 4096 = 10,496 bytes are reserved, whatever the header
    // declares.
    out.reserve(static_cast<std::size_t>(std::min<unsigned long long>(declared, trusted)));
  }
  if (input.empty()) return IoError{IoKind::UnexpectedEof, "incomplete frame"};
  std::unique_ptr<ZSTD_DStream, DStreamFree> stream(ZSTD_createDStream());
  if (!stream) return IoError{IoKind::Other, "could not create a decompression stream"};

  std::uint64_t remaining = cap;
  std::uint8_t chunk[kDecompressChunk];
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  std::size_t hint = 1;
  // Runs until the input is used up and the last frame is complete, then drains what is left.
  for (;;) {
    ZSTD_outBuffer o{chunk, sizeof chunk, 0};
    const std::size_t before = in.pos;
    hint = ZSTD_decompressStream(stream.get(), &o, &in);
    if (ZSTD_isError(hint)) {
      out.clear();
      return library_error(hint);
    }
    // Tested before the insert, so `out` never grows past `cap`.
    if (o.pos > remaining) {
      out.clear();
      return decompressed_size_error(cap);
    }
    remaining -= o.pos;
    out.insert(out.end(), chunk, chunk + o.pos);
    if (o.pos == sizeof chunk) continue;  // more output may be buffered
    if (in.pos == in.size) break;
    if (o.pos == 0 && in.pos == before) {
      out.clear();
      return IoError{IoKind::Other, "decompression made no progress"};
    }
  }
  if (hint != 0) {
    out.clear();
    return IoError{IoKind::UnexpectedEof, "incomplete frame"};
  }
  return std::nullopt;
}

// A constructor failure is kept in `error_`, and `read` then returns 0 without touching the null
// `stream_`. The input is held as a span, so its bytes must outlive the decoder.
StreamDecoder::StreamDecoder(std::span<const std::uint8_t> input, std::uint64_t cap)
    : input_(input), cap_(cap), remaining_(cap) {
  const unsigned long long declared = ZSTD_getFrameContentSize(input.data(), input.size());
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR && declared > cap) {
    error_ = decompressed_size_error(cap);
    return;
  }
  if (input.empty()) {
    error_ = IoError{IoKind::UnexpectedEof, "incomplete frame"};
    return;
  }
  stream_ = ZSTD_createDStream();
  if (!stream_) error_ = IoError{IoKind::Other, "could not create a decompression stream"};
}

// The library accepts null here, which is the state left by a failed constructor.
StreamDecoder::~StreamDecoder() { ZSTD_freeDStream(static_cast<ZSTD_DStream*>(stream_)); }

std::size_t StreamDecoder::read(std::uint8_t* out, std::size_t room) {
  if (done_ || error_ || room == 0) return 0;
  room = std::min(room, kDecompressChunk);
  ZSTD_inBuffer in{input_.data(), input_.size(), consumed_};
  // Every byte used and the last frame complete and flushed: the end.
  if (in.pos == in.size && hint_ == 0) {
    done_ = true;
    return 0;
  }
  // A call may take in input, such as a frame header, and yield no output. Returning 0 then would
  // look like the end, so the loop repeats until there are bytes, an end or an error.
  for (;;) {
    ZSTD_outBuffer o{out, room, 0};
    const std::size_t before = in.pos;
    hint_ = ZSTD_decompressStream(static_cast<ZSTD_DStream*>(stream_), &o, &in);
    consumed_ = in.pos;
    if (ZSTD_isError(hint_)) {
      error_ = library_error(hint_);
      return 0;
    }
    // The bytes are already in `out` at this point, but the 0 returned tells the caller not to use
    // them.
    if (o.pos > remaining_) {
      error_ = decompressed_size_error(cap_);
      return 0;
    }
    remaining_ -= o.pos;
    if (o.pos > 0) return o.pos;
    if (in.pos == in.size) {
      done_ = true;
      if (hint_ != 0) error_ = IoError{IoKind::UnexpectedEof, "incomplete frame"};
      return 0;
    }
    if (in.pos == before) {
      error_ = IoError{IoKind::Other, "decompression made no progress"};
      return 0;
    }
  }
}

}  // namespace qelvok::support::zstd
