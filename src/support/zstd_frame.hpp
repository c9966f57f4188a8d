#pragma once
// Zstandard compression of cache bodies: one frame at a given level with the content checksum
// on, and decompression bounded by a byte cap checked before (declared size) and during (bytes
// produced) decoding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "support/cache_file.hpp"

namespace qelvok::support::zstd {

// Compresses `input` into one frame (no dictionary, checksum on), draining the output through a
// 32,768-byte buffer. An error carries the library's text.
std::optional<IoError> compress(std::span<const std::uint8_t> input, int level, Bytes& out);

// Decompresses every frame of `input` into `out`. A frame that declares more than `cap` bytes is
// refused before decoding, and decoding stops as soon as the output would pass `cap`; both give
// `decompressed_size_error(cap)`. Exactly `cap` bytes are accepted. Corrupt data, a checksum
// mismatch or input that ends inside a frame ("incomplete frame") are errors of kind Other.
std::optional<IoError> decompress_capped(std::span<const std::uint8_t> input, std::uint64_t cap, Bytes& out);

// Decodes the frames of `input` piece by piece, with the same checks as `decompress_capped`
// (declared size, bytes produced, corrupt data, checksum, a frame cut short), so a large body is
// read through a small buffer instead of being held whole.
class StreamDecoder {
 public:
  StreamDecoder(std::span<const std::uint8_t> input, std::uint64_t cap);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Decodes at most min(`room`, 8192) more bytes into `out`; 0 once the input is used up or
  // after an error.
  std::size_t read(std::uint8_t* out, std::size_t room);
  // The first error: the size cap, the library's, "incomplete frame".
  const std::optional<IoError>& error() const { return error_; }

 private:
  void* stream_ = nullptr;
  std::span<const std::uint8_t> input_;
  std::size_t consumed_ = 0;
  std::uint64_t cap_;
  std::uint64_t remaining_;
  std::size_t hint_ = 1;
  bool done_ = false;
  std::optional<IoError> error_;
};

}  // namespace qelvok::support::zstd
