#pragma once
// SipHash-1-3 with a fixed key: a stable 64-bit digest of a byte sequence, the same in every run
// and on every machine. Fed incrementally (texts, separator bytes, little-endian integers).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qelvok::support {

class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;
  void write(std::string_view bytes) noexcept;
  void write_byte(std::uint8_t byte) noexcept;
  void write_u16(std::uint16_t value) noexcept;
  void write_u32(std::uint32_t value) noexcept;
  void write_u64(std::uint64_t value) noexcept;
  // The digest of everything written so far; the hasher may be fed further afterwards.
  std::uint64_t finish() const noexcept;

 private:
  void compress(std::uint64_t m) noexcept;
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // bytes not yet compressed, little-endian
  std::size_t ntail_ = 0;
  std::size_t length_ = 0;
};

// SipHash-1-3 with both key halves 0 over the bytes.
std::uint64_t siphash13(std::string_view bytes) noexcept;

}  // namespace qelvok::support
