#include "support/text_decode.hpp"

#include <cstdint>
#include <cstring>

#include <algorithm>
#include <array>

namespace qelvok::support {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80 to 0x9F; undefined bytes map to U+FFFD.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, kReplacement, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030,       0x0160, 0x2039, 0x0152, kReplacement, 0x017D, kReplacement,
    kReplacement, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122,       0x0161, 0x203A, 0x0153, kReplacement, 0x017E, 0x0178,
};

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// How UTF-16 text without a mark is told (`utf16_start`).
constexpr std::size_t kUtf16Opening = 64 * 1024;
constexpr std::size_t kUtf16Latin1Share = 16;       // NULs on one side in one pair in sixteen
constexpr std::size_t kUtf16FewestLatin1Units = 4;  // and in four pairs, or half the pairs of a shorter text
constexpr std::size_t kUtf16NulUnitShare = 16;      // both bytes NUL: one such pair in sixteen at most

bool has_bom(std::string_view bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
         static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF;
}

}  // namespace

bool begins_with_utf16_mark(std::string_view bytes) noexcept {
  if (bytes.size() < 2) return false;
  const auto first = static_cast<unsigned char>(bytes[0]);
  const auto second = static_cast<unsigned char>(bytes[1]);
  return (first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF);
}

std::optional<Utf16Start> utf16_start(std::string_view bytes) noexcept {
  if (begins_with_utf16_mark(bytes)) return Utf16Start{static_cast<unsigned char>(bytes[0]) == 0xFF, 2};
  // The opening bytes, an even count of them.
  const std::string_view opening = bytes.substr(0, std::min(bytes.size(), kUtf16Opening) & ~std::size_t{1});
  if (opening.empty() || opening.find('\0') == std::string_view::npos) return std::nullopt;
  std::size_t even = 0;  // a NUL at the even offset only: the high byte of a big-endian unit
  std::size_t odd = 0;   // at the odd offset only: the high byte of a little-endian unit
  std::size_t both = 0;  // two NULs: U+0000, which text does not hold
  for (std::size_t i = 0; i < opening.size(); i += 2) {
    const bool first = opening[i] == '\0';
    const bool second = opening[i + 1] == '\0';
    even += first && !second ? 1 : 0;
    odd += second && !first ? 1 : 0;
    both += first && second ? 1 : 0;
  }
  const std::size_t pairs = opening.size() / 2;
  const auto holds = [pairs, both](std::size_t high, std::size_t low) {
    return high >= std::min((pairs + 1) / 2, kUtf16FewestLatin1Units) && high * kUtf16Latin1Share >= pairs &&
           low < high && both * kUtf16NulUnitShare <= high;
  };
  if (holds(odd, even)) return Utf16Start{true, 0};
  if (holds(even, odd)) return Utf16Start{false, 0};
  return std::nullopt;
}

bool is_utf16_text(std::string_view bytes) noexcept { return utf16_start(bytes).has_value(); }

bool is_valid_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time (most script text is ASCII).
    std::uint64_t word;
    if (n - i >= 8 && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b == 0xE0) {
      len = 3;
      lo = 0xA0;  // no overlong forms
    } else if (b >= 0xE1 && b <= 0xEC) {
      len = 3;
    } else if (b == 0xED) {
      len = 3;
      hi = 0x9F;  // no surrogates
    } else if (b >= 0xEE && b <= 0xEF) {
      len = 3;
    } else if (b == 0xF0) {
      len = 4;
      lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      len = 4;
    } else if (b == 0xF4) {
      len = 4;
      hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

std::pair<std::string, TextEncoding> decode_text(std::string bytes) {
  const bool bom = has_bom(bytes);
  if (is_valid_utf8(bytes)) {
    return {std::move(bytes), bom ? TextEncoding::Utf8Bom : TextEncoding::Utf8};
  }
  std::string_view in(bytes);
  if (bom) in.remove_prefix(3);
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else if (b < 0xA0) {
      append_utf8(out, kCp1252High[b - 0x80]);
    } else {
      append_utf8(out, b);
    }
  }
  bytes = std::string();  // the input buffer is released before returning
  return {std::move(out), TextEncoding::Windows1252};
}

}  // namespace qelvok::support
