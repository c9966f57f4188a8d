#pragma once
// The decoding of the tree archive laid out in archive_format.hpp, private to the cache: one
// pass that validates every byte while it hands the records, in order, to a receiver. A
// receiver must not act on what it was handed until the pass has returned without failure.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cache/archive_format.hpp"
#include "support/text_decode.hpp"

namespace qelvok::cache::archive_format::detail {

inline constexpr std::uint8_t kTreeMagic[4] = {'Q', 'Z', 'T', 'R'};
inline constexpr std::uint32_t kTreeLayout = 3;
inline constexpr std::size_t kHeader = 48;
inline constexpr std::uint8_t kNoColour = 255;
inline constexpr const char* kLengthMismatch = "archive length does not match its sections";
inline constexpr const char* kBadNumber = "archive ends inside a record or holds a malformed number";

template <class T>
T load(std::span<const std::uint8_t> bytes, std::size_t at) {
  T out{};
  if (at <= bytes.size() && sizeof(T) <= bytes.size() - at) std::memcpy(&out, bytes.data() + at, sizeof(T));
  return out;
}

inline std::uint64_t zigzag(std::int64_t n) {
  return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
}
inline std::int64_t unzigzag(std::uint64_t z) { return static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1)); }
inline std::uint32_t zigzag32(std::uint32_t difference) {
  const auto n = static_cast<std::int32_t>(difference);
  return (static_cast<std::uint32_t>(n) << 1) ^ static_cast<std::uint32_t>(n >> 31);
}
inline std::uint32_t unzigzag32(std::uint32_t z) { return (z >> 1) ^ (~(z & 1) + 1); }

// The long form of a LEB128 number at `p` (at most `max_bytes` bytes): its value and the byte
// after it; `ok` false (value 0, `p` at `end`) when it runs past `end` or is overlong. Out of line
// and free of the cursor, so the cursor's fast paths keep their pointers in registers.
struct LongNumber {
  std::uint64_t value;
  const std::uint8_t* p;
  bool ok;
};
[[gnu::noinline]] inline LongNumber read_long_number(const std::uint8_t* p, const std::uint8_t* end, int max_bytes) {
  std::uint64_t v = 0;
  for (int k = 0; k < max_bytes; ++k) {
    if (p == end) break;
    const std::uint8_t b = *p++;
    // The tenth byte of a 64-bit number may only carry its top bit.
    if (k == 9 && b > 1) break;
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * k);
    if (b < 0x80) return LongNumber{v, p, true};
  }
  return LongNumber{0, end, false};
}

// Reads numbers front to back; any read past the end or an overlong number marks it bad and
// reads as 0.
class Cursor {
 public:
  Cursor(const std::uint8_t* p, const std::uint8_t* end) : p_(p), end_(end) {}
  [[gnu::always_inline]] std::uint32_t u32() {
    const std::uint64_t v = number(5);
    if (v > 0xFFFFFFFFu) bad_ = true;
    return static_cast<std::uint32_t>(v);
  }
  [[gnu::always_inline]] std::uint16_t u16() {
    const std::uint32_t v = u32();
    if (v > 0xFFFF) bad_ = true;
    return static_cast<std::uint16_t>(v);
  }
  [[gnu::always_inline]] std::uint64_t u64() { return number(10); }
  [[gnu::always_inline]] std::uint8_t byte() {
    if (p_ == end_) {
      bad_ = true;
      return 0;
    }
    return *p_++;
  }
  [[gnu::always_inline]] std::uint64_t raw64() {
    if (end_ - p_ < 8) {
      bad_ = true;
      p_ = end_;
      return 0;
    }
    std::uint64_t v;
    std::memcpy(&v, p_, 8);
    p_ += 8;
    return v;
  }
  // The payload of a value of `tag` (0 for a tag out of range, which the caller refuses).
  [[gnu::always_inline]] std::uint64_t payload(std::uint8_t tag) {
    if (tag == 2) return raw64();
    if (tag == 3) return static_cast<std::uint64_t>(unzigzag(u64()));
    return tag <= 5 ? u64() : 0;
  }
  bool bad() const { return bad_; }
  bool at_end() const { return p_ == end_; }

 private:
  // A number of at most `max_bytes` bytes: one- and two-byte numbers (the common case) inline,
  // longer ones through `slow`.
  [[gnu::always_inline]] std::uint64_t number(int max_bytes) {
    if (p_ != end_ && *p_ < 0x80) return *p_++;
    if (end_ - p_ >= 2 && p_[1] < 0x80) {
      const std::uint64_t v = (p_[0] & 0x7Fu) | std::uint64_t{p_[1]} << 7;
      p_ += 2;
      return v;
    }
    return slow(max_bytes);
  }
  [[gnu::always_inline]] std::uint64_t slow(int max_bytes) {
    const LongNumber n = read_long_number(p_, end_, max_bytes);
    p_ = n.p;
    bad_ |= !n.ok;
    return n.value;
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  bool bad_ = false;
};

// The domain of a stored value: its tag, its text inside the pool, its bool 0 or 1; a block's
// children are counted into `children`, which may not pass `child_limit` (so no count, however
// large, can wrap the sum).
inline const char* check_value(std::uint8_t tag, std::uint64_t payload, std::uint64_t texts, std::uint64_t& children,
                        std::uint64_t child_limit) {
  switch (tag) {
    case 0:
    case 1:
      return payload < texts ? nullptr : "cache text index out of range";
    case 2:
    case 3:
      return nullptr;
    case 4:
      return payload <= 1 ? nullptr : "cache bool value out of range";
    case 5:
      if (payload > child_limit - children) return "cache block children do not tile their list";
      children += payload;
      return nullptr;
    default:
      return "cache value tag out of range";
  }
}

// Validates a tree archive while handing its records to `out`, which provides
//   start(TreeCounts), text_end(index, end), entry(index, EntryRecord), bare(index, BareRecord),
//   comment(index, CommentRecord), child(top_level, index, packed) and texts(pool, comment text),
// called in that order (each list front to back). Returns the fixed text of the first failure.
template <class Out>
std::optional<std::string> decode_tree(std::span<const std::uint8_t> bytes, Out& out) {
  auto fail = [](const char* text) { return std::optional<std::string>(text); };
  if (bytes.size() < kHeader) return fail("archive is too short for its header");
  if (std::memcmp(bytes.data(), kTreeMagic, 4) != 0 || load<std::uint32_t>(bytes, 4) != kTreeLayout)
    return fail("archive is not a tree archive of this layout");
  std::uint64_t counts[8];
  for (int k = 0; k < 8; ++k) counts[k] = load<std::uint32_t>(bytes, 12 + 4 * k);
  const auto [texts, text_bytes, entries, bares, comments, children, top, comment_bytes] = counts;
  const std::uint64_t raw_end = kHeader + text_bytes + comment_bytes;
  // Every text, record and child takes at least one byte: a count past the archive is refused
  // before anything is reserved for it.
  const std::uint64_t least = raw_end + texts + 9 * entries + 6 * bares + 6 * comments + children + top;
  if (load<std::uint32_t>(bytes, 8) != bytes.size() || least > bytes.size() || load<std::uint32_t>(bytes, 44) != 0)
    return fail(kLengthMismatch);

  // The pool: lengths tiling it, valid UTF-8, every text starting on a character.
  const std::string_view pool(reinterpret_cast<const char*>(bytes.data() + kHeader), text_bytes);
  const std::string_view comment_text(reinterpret_cast<const char*>(bytes.data() + kHeader + text_bytes),
                                      comment_bytes);
  Cursor in(bytes.data() + raw_end, bytes.data() + bytes.size());
  out.start(TreeCounts{texts, entries, bares, comments, children, top});
  std::uint64_t end = 0;
  for (std::uint64_t t = 0; t < texts; ++t) {
    end += in.u32();
    if (end > text_bytes) return fail("archive text lies outside the text pool");
    if (end < text_bytes && (static_cast<unsigned char>(pool[end]) & 0xC0) == 0x80)
      return fail("archive text is not valid UTF-8");
    out.text_end(t, static_cast<std::uint32_t>(end));
  }
  if (in.bad()) return fail(kBadNumber);
  if (end != text_bytes) return fail("archive text pool is not covered by its texts");
  if (!support::is_valid_utf8(pool) || !support::is_valid_utf8(comment_text))
    return fail("archive text is not valid UTF-8");

  std::uint64_t child_total = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    EntryRecord r;
    const std::uint8_t flags = in.byte();
    r.tag = flags & 15;
    r.op = flags >> 4;
    r.colour = in.byte();
    r.unused = 0;
    r.key = in.u32();
    r.payload = in.payload(r.tag);
    const std::uint64_t first = in.u64();
    if (first >> 33) return fail(kBadNumber);
    r.lines[0] = static_cast<std::uint32_t>(first >> 1);
    for (int k = 1; k < 4; ++k) r.lines[k] = (first & 1) ? in.u32() : 0;
    for (std::uint16_t& column : r.columns) column = in.u16();
    if (r.key >= texts) return fail("cache text index out of range");
    if (const char* bad = check_value(r.tag, r.payload, texts, child_total, children)) return fail(bad);
    if (r.op > 7) return fail("cache operator out of range");
    if (r.colour > 2 && r.colour != kNoColour) return fail("cache colour out of range");
    out.entry(i, r);
  }
  if (in.bad()) return fail(kBadNumber);
  for (std::uint64_t j = 0; j < bares; ++j) {
    BareRecord r;
    r.tag = in.byte();
    r.colour = in.byte();
    r.unused[0] = r.unused[1] = 0;
    r.payload = in.payload(r.tag);
    const std::uint64_t first = in.u64();
    if (first >> 33) return fail(kBadNumber);
    r.start_line = static_cast<std::uint32_t>(first >> 1);
    r.end_line = (first & 1) ? in.u32() : 0;
    r.start_column = in.u16();
    r.end_column = in.u16();
    if (const char* bad = check_value(r.tag, r.payload, texts, child_total, children)) return fail(bad);
    if (r.colour > 2 && r.colour != kNoColour) return fail("cache colour out of range");
    out.bare(j, r);
  }
  if (child_total != children) return fail("cache block children do not tile their list");
  for (std::uint64_t k = 0; k < comments; ++k)
    out.comment(k, CommentRecord{in.u32(), in.u32(), in.u32(), in.u32(), in.u16(), in.u16()});
  for (const bool top_level : {false, true}) {
    std::uint32_t previous = 0;
    for (std::uint64_t c = 0, count = top_level ? top : children; c < count; ++c) {
      const std::uint32_t packed = previous + unzigzag32(in.u32());
      previous = packed;
      if ((packed & 3) == 3) return fail("cache child kind out of range");
      out.child(top_level, c, packed);
    }
  }
  if (in.bad()) return fail(kBadNumber);
  if (!in.at_end()) return fail(kLengthMismatch);
  out.texts(pool, comment_text);
  return std::nullopt;
}

}  // namespace qelvok::cache::archive_format::detail
