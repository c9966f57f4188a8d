#pragma once
// Zstandard compression of cache bodies: one frame at a given level with the content checksum
// on, and decompression bounded by a byte cap checked before (declared size) and during (bytes
// produced) decoding.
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

}  // namespace qelvok::support::zstd
