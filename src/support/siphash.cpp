/*
 * Keeps four 64-bit state words and a partial word of up to seven bytes. The writes gather bytes
 * into little-endian words, and each full word is mixed into the state by compress with one round.
 * The digest is made on copies of the state, adding the last partial word and the length, so the
 * hasher itself stays unchanged. How the input is split between writes does not affect the digest.
 */
#include "support/siphash.hpp"

namespace qelvok::support {
namespace {
constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) noexcept {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}
}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t m) noexcept {
  v3_ ^= m;
  round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher13::write_byte(std::uint8_t byte) noexcept {
  tail_ |= static_cast<std::uint64_t>(byte) << (8 * ntail_);
  ++length_;
  if (++ntail_ == 8) {
    compress(tail_);
    tail_ = 0;
    ntail_ = 0;
  }
}

// Fills a pending partial word first, because whole words may be compressed directly only when
// ntail_ is 0.
void SipHasher13::write(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size() && ntail_ != 0) write_byte(static_cast<std::uint8_t>(bytes[i++]));
  while (bytes.size() - i >= 8) {
    std::uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[i + b])) << (8 * b);
    compress(m);
    length_ += 8;
    i += 8;
  }
  while (i < bytes.size()) write_byte(static_cast<std::uint8_t>(bytes[i++]));
}

void SipHasher13::write_u16(std::uint16_t value) noexcept {
  // The low byte goes first whatever the machine's byte order: 0x0102 feeds 0x02, then 0x01.
  for (int b = 0; b < 2; ++b) write_byte(static_cast<std::uint8_t>(value >> (8 * b)));
}
void SipHasher13::write_u32(std::uint32_t value) noexcept {
  for (int b = 0; b < 4; ++b) write_byte(static_cast<std::uint8_t>(value >> (8 * b)));
}
void SipHasher13::write_u64(std::uint64_t value) noexcept {
  for (int b = 0; b < 8; ++b) write_byte(static_cast<std::uint8_t>(value >> (8 * b)));
}

std::uint64_t SipHasher13::finish() const noexcept {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // tail_ holds at most seven bytes here, leaving the top byte for the length modulo 256: "abc"
  // gives 0x0300000000636261.
  const std::uint64_t b = (static_cast<std::uint64_t>(length_ & 0xff) << 56) | tail_;
  v3 ^= b;
  round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int r = 0; r < 3; ++r) round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::string_view bytes) noexcept {
  SipHasher13 hasher;
  hasher.write(bytes);
  return hasher.finish();
}

}  // namespace qelvok::support
