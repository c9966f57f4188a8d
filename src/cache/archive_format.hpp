#pragma once
// The archive encodings of `CachedTree` (the body of a ".qzb" file once decompressed) and
// `CachedErrors` (the body of a ".qze" file), on the archive layer of `support/archive`.
//
// Tree archive (little-endian, every section starting at a multiple of 8 bytes from the start):
//   header 48: "QZTR", layout u32 (2), total length u32, then the counts u32: texts, text bytes,
//     entries, bare values, comments, block children, top-level children, comment text bytes,
//     and a zero u32
//   text ends    u32 per text: where each text of the pool ends (texts tile the pool in order;
//                each distinct key and token text is stored once and referred to by index)
//   entries      40 each: key text 0, tag 4, operator 5, colour 6 (255 none), payload 8 (text
//                index u32, f64, i64, bool byte or child count u32), lines u32 at 16, 20, 24, 28
//                and their columns u16 at 32, 34, 36, 38 (start, after, value start, value end)
//   bare values  24 each: payload 0, start line 8, end line 12, start column 16, end column 18,
//                tag 20, colour 21
//   comments     20 each: text_start 0, text_end 4, start line 8, end line 12, start column 16,
//                end column 18
//   Lines are stored as 32-bit wrapping differences: a record's first line from the first line
//   of the record before it in the same list (the first from 0), its other lines from its own
//   first line. Mostly zero, they compress to almost nothing.
//   block children  u32 each (index << 2 | kind): the children of the entries' blocks in entry
//                order, then those of the bare values' blocks; each block holds the next `count`
//   top level    u32 each, as block children
//   text pool, then comment text
// The header's layout number tells this layout from any earlier one under the same file version.
//
// Error archive (on support/archive; lists and texts are 8-byte references):
//   CachedErrors 32 (align 8): errors 0, ignores presence 8, word 16, lines 24
//   CachedParseError 20 (align 4): kind 0, line 4, column 8, message 12
//   ignore line 12 (align 4): line 0, codes 4 (a list of 8-byte text references)
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cache/tree.hpp"
#include "support/archive.hpp"

namespace qelvok::cache::archive_format {

// The archive of a tree; none when a text is 2^30 bytes or longer.
std::optional<support::Bytes> encode_tree(const CachedTree& tree);

// Checks a whole tree archive before anything is read from it: the header and the exact length
// of its sections, the text pool (ends in order, valid UTF-8, every text starting on a character),
// the comment text (valid UTF-8), every text index inside the pool, the blocks' child counts
// tiling the block children exactly, and the value domains (child kind at most 2, value tag at
// most 5, bool at most 1, operator at most 7, colour absent or below 3). Returns the fixed text of
// the first failure.
std::optional<std::string> validate_tree(std::span<const std::uint8_t> bytes);

// The records of a tree archive as stored.
struct EntryRecord {
  std::uint32_t key;
  std::uint8_t tag;
  std::uint8_t op;
  std::uint8_t colour;
  std::uint8_t unused;
  std::uint64_t payload;
  std::uint32_t lines[4];
  std::uint16_t columns[4];
};
struct BareRecord {
  std::uint64_t payload;
  std::uint32_t start_line;
  std::uint32_t end_line;
  std::uint16_t start_column;
  std::uint16_t end_column;
  std::uint8_t tag;
  std::uint8_t colour;
  std::uint8_t unused[2];
};
struct CommentRecord {
  std::uint32_t text_start;
  std::uint32_t text_end;
  std::uint32_t start_line;
  std::uint32_t end_line;
  std::uint16_t start_column;
  std::uint16_t end_column;
};

namespace detail {
template <class T>
T field(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// Field by field: a record is a handful of plain loads, never a block copy.
inline EntryRecord read_entry(const std::uint8_t* p) {
  EntryRecord r;
  r.key = field<std::uint32_t>(p);
  r.tag = p[4];
  r.op = p[5];
  r.colour = p[6];
  r.unused = 0;
  r.payload = field<std::uint64_t>(p + 8);
  for (int k = 0; k < 4; ++k) {
    r.lines[k] = field<std::uint32_t>(p + 16 + 4 * k);
    r.columns[k] = field<std::uint16_t>(p + 32 + 2 * k);
  }
  return r;
}
inline BareRecord read_bare(const std::uint8_t* p) {
  BareRecord r;
  r.payload = field<std::uint64_t>(p);
  r.start_line = field<std::uint32_t>(p + 8);
  r.end_line = field<std::uint32_t>(p + 12);
  r.start_column = field<std::uint16_t>(p + 16);
  r.end_column = field<std::uint16_t>(p + 18);
  r.tag = p[20];
  r.colour = p[21];
  r.unused[0] = r.unused[1] = 0;
  return r;
}
inline CommentRecord read_comment(const std::uint8_t* p) {
  return CommentRecord{field<std::uint32_t>(p),      field<std::uint32_t>(p + 4),  field<std::uint32_t>(p + 8),
                       field<std::uint32_t>(p + 12), field<std::uint16_t>(p + 16), field<std::uint16_t>(p + 18)};
}
}  // namespace detail

// In-place access to a validated tree archive (records are copied out, never read through a
// cast pointer).
class TreeView {
 public:
  // `bytes` must have passed `validate_tree`.
  explicit TreeView(std::span<const std::uint8_t> bytes);

  std::size_t text_count() const { return text_count_; }
  std::size_t entry_count() const { return entry_count_; }
  std::size_t bare_value_count() const { return bare_count_; }
  std::size_t comment_count() const { return comment_count_; }
  std::size_t child_count() const { return child_count_; }
  std::size_t top_level_count() const { return top_count_; }

  std::string_view text(std::size_t i) const;
  std::string_view comment_text() const;
  // Records by index; an index past its list reads as a zero record.
  EntryRecord entry(std::size_t i) const {
    return i < entry_count_ ? detail::read_entry(bytes_.data() + entries_at_ + i * sizeof(EntryRecord)) : EntryRecord{};
  }
  BareRecord bare_value(std::size_t i) const {
    return i < bare_count_ ? detail::read_bare(bytes_.data() + bares_at_ + i * sizeof(BareRecord)) : BareRecord{};
  }
  CommentRecord comment(std::size_t i) const {
    return i < comment_count_ ? detail::read_comment(bytes_.data() + comments_at_ + i * sizeof(CommentRecord))
                              : CommentRecord{};
  }
  CachedChildRef child(std::size_t i) const {
    return unpack(i < child_count_ ? detail::field<std::uint32_t>(bytes_.data() + children_at_ + 4 * i) : 0);
  }
  CachedChildRef top_level(std::size_t i) const {
    return unpack(i < top_count_ ? detail::field<std::uint32_t>(bytes_.data() + top_at_ + 4 * i) : 0);
  }

  // A child as stored: kind in the two low bits, index above them.
  static CachedChildRef unpack(std::uint32_t packed) {
    return CachedChildRef{static_cast<std::uint8_t>(packed & 3), packed >> 2};
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t text_count_ = 0, entry_count_ = 0, bare_count_ = 0, comment_count_ = 0, child_count_ = 0,
              top_count_ = 0;
  std::size_t ends_at_ = 0, entries_at_ = 0, bares_at_ = 0, comments_at_ = 0, children_at_ = 0, top_at_ = 0,
              pool_at_ = 0, pool_bytes_ = 0, comment_text_at_ = 0, comment_text_bytes_ = 0;
};

// The archive of an error record; none when a text is 2^30 bytes or longer.
std::optional<support::Bytes> encode_errors(const CachedErrors& errors);

// Validates an error archive (bounds, alignment, order, UTF-8, error kind 0, presence byte 0 or
// 1) and copies it out. On failure, a fixed text that begins "error-cache ".
std::variant<CachedErrors, std::string> decode_errors(std::span<const std::uint8_t> bytes);

}  // namespace qelvok::cache::archive_format
