#pragma once
// The archive encodings of `CachedTree` (the body of a ".qzb" file once decompressed) and
// `CachedErrors` (the body of a ".qze" file), on the archive layer of `support/archive`.
//
// Record layouts (bytes; lists and texts are 8-byte references):
//   CachedTree 40 (align 8): top_level 0, entries 8, bare_values 16, comments 24, comment_text 32
//   CachedEntry 64 (align 8): key 0, value 8, operator 24, positions at 28, 36, 44, 52 (each a
//     u32 line and a u16 column 4 bytes later), colour presence 58 and value 59
//   CachedBareValue 32 (align 8): value 0, start 16, end 24, colour presence 30 and value 31
//   CachedComment 24 (align 4): text_start 0, text_end 4, start 8, end 16
//   CachedValue 16: tag 0, bool 1, text or block list 4, float or integer 8
//   ChildRef 8 (align 4): kind 0, index 4
//   CachedErrors 32 (align 8): errors 0, ignores presence 8, word 16, lines 24
//   CachedParseError 20 (align 4): kind 0, line 4, column 8, message 12
//   ignore line 12 (align 4): line 0, codes 4 (a list of 8-byte text references)
#include <cstdint>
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

// Checks a whole tree archive before anything is read from it: the root at the end, every list
// and text inside the body, aligned and in ascending order, texts valid UTF-8, and the value
// domains (child kind at most 2, value tag at most 5, bool at most 1, operator at most 7, colour
// absent or below 3). Returns the fixed text of the first failure.
std::optional<std::string> validate_tree(std::span<const std::uint8_t> bytes);

struct ValueView {
  std::uint8_t tag = 0;
  std::string_view text;
  double float_value = 0.0;
  std::int64_t int_value = 0;
  bool bool_value = false;
  support::archive::Ref block;  // ChildRef list
};

// In-place access to a validated tree archive.
class TreeView {
 public:
  // `bytes` must have passed `validate_tree`.
  explicit TreeView(std::span<const std::uint8_t> bytes);

  std::size_t entry_count() const { return entries_.count; }
  std::size_t bare_value_count() const { return bare_values_.count; }
  std::size_t comment_count() const { return comments_.count; }
  support::archive::Ref top_level() const { return top_level_; }
  std::string_view comment_text() const { return reader_.text(comment_text_); }

  CachedChildRef child(support::archive::Ref list, std::size_t i) const;
  std::string_view entry_key(std::size_t i) const;
  ValueView entry_value(std::size_t i) const;
  std::uint8_t entry_operator(std::size_t i) const;
  CachedPosition entry_position(std::size_t i, int which) const;
  std::uint8_t entry_colour(std::size_t i) const;  // 255 when absent
  ValueView bare_value(std::size_t i) const;
  CachedPosition bare_start(std::size_t i) const;
  CachedPosition bare_end(std::size_t i) const;
  std::uint8_t bare_colour(std::size_t i) const;  // 255 when absent
  CachedComment comment(std::size_t i) const;

 private:
  ValueView value_at(std::size_t offset) const;
  CachedPosition position_at(std::size_t offset) const;

  support::archive::Reader reader_;
  support::archive::Ref top_level_, entries_, bare_values_, comments_, comment_text_;
};

// The archive of an error record; none when a text is 2^30 bytes or longer.
std::optional<support::Bytes> encode_errors(const CachedErrors& errors);

// Validates an error archive (bounds, alignment, order, UTF-8, error kind 0, presence byte 0 or
// 1) and copies it out. On failure, a fixed text that begins "error-cache ".
std::variant<CachedErrors, std::string> decode_errors(std::span<const std::uint8_t> bytes);

}  // namespace qelvok::cache::archive_format
