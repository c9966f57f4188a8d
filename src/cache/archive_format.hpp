#pragma once
// The archive encodings of `CachedTree` (the body of a ".qzb" file once decompressed) and
// `CachedErrors` (the body of a ".qze" file), on the archive layer of `support/archive`.
//
// Tree archive (little-endian; numbers written as LEB128 varints unless said otherwise):
//   header 48: "QZTR", layout u32 (3), total length u32, then the counts u32: texts, text bytes,
//     entries, bare values, comments, block children, top-level children, comment text bytes,
//     and a zero u32
//   text pool (raw bytes; each distinct key and token text stored once and referred to by index),
//   then comment text (raw bytes)
//   text lengths   one per text; the texts tile the pool in order
//   entries        per entry: a byte tag | operator << 4, a colour byte (255 none), the key's text
//                  index, the payload (a text index, a float as 8 raw bytes, an integer zigzag
//                  coded, a bool, or a block's child count), the start line times 2 plus 1 when
//                  the other three lines (after, value start, value end) follow, those lines when
//                  they do, and the four columns
//   bare values    per value: a tag byte, a colour byte, the payload, the start line times 2 plus
//                  1 when the end line follows, the end line when it does, start column, end
//                  column
//   comments       per comment: text start, text end, start line, end line, start column, end
//                  column
//   Lines are 32-bit wrapping differences: a record's first line from the first line of the
//   record before it in the same list (the first from 0), its other lines from its own first
//   line. Mostly zero or small, so nearly every number takes one byte.
//   block children (index << 2 | kind) as zigzag-coded 32-bit wrapping differences from the child
//                  before (the first from 0): the children of the entries' blocks in entry order,
//                  then those of the bare values' blocks; each block holds the next `count`
//   top level      as block children
//   The last number ends the archive.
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
#include <vector>

#include "cache/tree.hpp"
#include "support/archive.hpp"

namespace qelvok::cache::archive_format {

// The archive of a tree; none when a text is 2^30 bytes or longer.
std::optional<support::Bytes> encode_tree(const CachedTree& tree);

// Checks a whole tree archive before anything is read from it: the header and the exact length
// of its sections, every number well formed and inside the archive, the text pool (lengths tiling
// it, valid UTF-8, every text starting on a character), the comment text (valid UTF-8), every
// text index inside the pool, the blocks' child counts tiling the block children exactly, and the
// value domains (child kind at most 2, value tag at most 5, bool at most 1, operator at most 7,
// colour absent or below 3, columns at most 65535). Returns the fixed text of the first failure.
std::optional<std::string> validate_tree(std::span<const std::uint8_t> bytes);

// The records of a tree archive, as decoded.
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

// The list sizes of a tree archive, from its header.
struct TreeCounts {
  std::uint64_t texts, entries, bares, comments, children, top;
};

// A tree archive decoded and validated in one pass: its records copied out, its texts viewed in
// place (the archive bytes must outlive the view). A view whose decoding failed holds nothing.
class TreeView {
 public:
  TreeView() = default;
  // Decodes `bytes`; an archive that fails `validate_tree` leaves the view empty.
  explicit TreeView(std::span<const std::uint8_t> bytes) { (void)decode(bytes); }

  // Validates and decodes `bytes` (reusing this view's storage); on failure the fixed text of
  // `validate_tree` and an empty view.
  std::optional<std::string> decode(std::span<const std::uint8_t> bytes);
  // Empties the view, giving its storage back when it has grown past `keep` bytes.
  void clear(std::size_t keep);

  std::size_t text_count() const { return text_ends_.size(); }
  std::size_t entry_count() const { return entries_.size(); }
  std::size_t bare_value_count() const { return bares_.size(); }
  std::size_t comment_count() const { return comments_.size(); }
  std::size_t child_count() const { return children_.size(); }
  std::size_t top_level_count() const { return top_.size(); }

  std::string_view text(std::size_t i) const {
    if (i >= text_ends_.size()) return {};
    const std::size_t start = i == 0 ? 0 : text_ends_[i - 1];
    return pool_.substr(start, text_ends_[i] - start);
  }
  std::string_view comment_text() const { return comment_text_; }
  // The text pool and where each text ends in it.
  std::string_view pool() const { return pool_; }
  std::uint32_t end_of_text(std::size_t i) const { return i < text_ends_.size() ? text_ends_[i] : 0; }
  // Records by index; an index past its list reads as a zero record.
  EntryRecord entry(std::size_t i) const { return i < entries_.size() ? entries_[i] : EntryRecord{}; }
  BareRecord bare_value(std::size_t i) const { return i < bares_.size() ? bares_[i] : BareRecord{}; }
  CommentRecord comment(std::size_t i) const { return i < comments_.size() ? comments_[i] : CommentRecord{}; }
  CachedChildRef child(std::size_t i) const { return unpack(i < children_.size() ? children_[i] : 0); }
  CachedChildRef top_level(std::size_t i) const { return unpack(i < top_.size() ? top_[i] : 0); }
  std::uint32_t packed_child(std::size_t i) const { return i < children_.size() ? children_[i] : 0; }
  std::uint32_t packed_top_level(std::size_t i) const { return i < top_.size() ? top_[i] : 0; }

  // A child as stored: kind in the two low bits, index above them.
  static CachedChildRef unpack(std::uint32_t packed) {
    return CachedChildRef{static_cast<std::uint8_t>(packed & 3), packed >> 2};
  }

  // What the decoding hands over (see archive_decode.hpp).
  void start(const TreeCounts& counts);
  void text_end(std::size_t i, std::uint32_t end) { text_ends_[i] = end; }
  void entry(std::size_t i, const EntryRecord& r) { entries_[i] = r; }
  void bare(std::size_t i, const BareRecord& r) { bares_[i] = r; }
  void comment(std::size_t i, const CommentRecord& r) { comments_[i] = r; }
  void child(bool top_level, std::size_t i, std::uint32_t packed) { (top_level ? top_ : children_)[i] = packed; }
  void texts(std::string_view pool, std::string_view comment_text) {
    pool_ = pool;
    comment_text_ = comment_text;
  }

 private:
  std::vector<std::uint32_t> text_ends_;
  std::vector<EntryRecord> entries_;
  std::vector<BareRecord> bares_;
  std::vector<CommentRecord> comments_;
  std::vector<std::uint32_t> children_;
  std::vector<std::uint32_t> top_;
  std::string_view pool_;
  std::string_view comment_text_;
};

// The archive of an error record; none when a text is 2^30 bytes or longer.
std::optional<support::Bytes> encode_errors(const CachedErrors& errors);

// Validates an error archive (bounds, alignment, order, UTF-8, error kind 0, presence byte 0 or
// 1) and copies it out. On failure, a fixed text that begins "error-cache ".
std::variant<CachedErrors, std::string> decode_errors(std::span<const std::uint8_t> bytes);

}  // namespace qelvok::cache::archive_format
