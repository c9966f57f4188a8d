#pragma once
// The syntax tree of one game-script or rules file.
//
// The tree is flat: every node of a file lives in one of three lists (entries, bare values,
// comments) and a block refers to its children by ChildRef (kind + index). Children are stored
// before their parents. The children of every block sit contiguously in `block_children`; a
// Block value holds the range. The top level is `children`.
//
// Positions are (line, column): line 1-based, column 0-based in Unicode scalar values (a carriage
// return does not count, a line feed starts the next line at column 0, a byte-order mark counts
// as one character). Columns saturate at 65535.
//
// Besides the positions the tree keeps, for the formatter and other writers:
// - `ByteSpan`s: byte offsets into the text exactly as it was handed to the parser (a byte-order
//   mark included), for the key and the value of each Entry, for each BareValue and Comment.
//   Offsets saturate at 0xFFFFFFFF for texts beyond 4 GiB.
// - `ParsedFile::columns_saturated`: some record got a saturated column (a character beyond
//   column 65535 of its line), so columns of that file are not exact.
// - `ParsedFile::skipped_text`: some text other than white space is held by no record: a stray
//   "}" at the top level, the second "=" of `a = b = c`, control characters, lone symbols, a
//   comment between an operator and its value, a subtree beyond the nesting limit, or comments
//   dropped by `parse_string_without_comments`. A writer that rebuilds the text from the tree
//   must refuse such a file, or it would lose text.
// A finished ParsedFile is immutable and may be read from any number of threads.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "string_table/string_table.hpp"

namespace qelvok::parser {

using string_table::InternedText;
using string_table::StringId;

inline constexpr std::uint16_t kMaxColumn = 65535;
// Clauses are built down to this level; a deeper clause becomes an empty Block.
inline constexpr std::uint32_t kMaxNesting = 256;

struct Position {
  std::uint32_t line = 0;
  std::uint16_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
  friend auto operator<=>(const Position&, const Position&) = default;
};

// Half-open byte range [begin, end) of the parsed text.
struct ByteSpan {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

// Operator codes of an Entry, and their spellings (indexed by code).
enum class Operator : std::uint8_t {
  Equals = 0,        // =
  Greater = 1,       // >
  Less = 2,          // <
  GreaterEqual = 3,  // >=
  LessEqual = 4,     // <=
  NotEqual = 5,      // !=
  EqualEqual = 6,    // ==
  QuestionEqual = 7, // ?=
};
inline constexpr std::string_view kOperatorSpellings[8] = {"=", ">", "<", ">=", "<=", "!=", "==", "?="};
inline constexpr std::string_view operator_spelling(Operator op) {
  return kOperatorSpellings[static_cast<std::uint8_t>(op) & 7];
}

// Colour kind of an Entry or BareValue.
inline constexpr std::uint8_t kColourRgb = 0;
inline constexpr std::uint8_t kColourHsv = 1;
inline constexpr std::uint8_t kColourHsv360 = 2;
inline constexpr std::uint8_t kColourNone = 255;

// The alternatives of Value; the variant index is the value's tag (0 Token .. 5 Block).
struct Token {  // unquoted word as written
  InternedText text;
  friend bool operator==(const Token&, const Token&) = default;
};
struct Quoted {  // text including its two double quotes, escapes (\\ and \") resolved
  InternedText text;
  friend bool operator==(const Quoted&, const Quoted&) = default;
};
struct Float {
  double value = 0.0;
  friend bool operator==(const Float&, const Float&) = default;
};
struct Int {
  std::int64_t value = 0;
  friend bool operator==(const Int&, const Int&) = default;
};
struct Bool {
  bool value = false;
  friend bool operator==(const Bool&, const Bool&) = default;
};
// The children of a clause: `count` ChildRefs from `first` in ParsedFile::block_children.
struct Block {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  friend bool operator==(const Block&, const Block&) = default;
};

using Value = std::variant<Token, Quoted, Float, Int, Bool, Block>;

enum class ValueTag : std::uint8_t { Token = 0, Quoted = 1, Float = 2, Int = 3, Bool = 4, Block = 5 };
inline ValueTag value_tag(const Value& value) noexcept { return static_cast<ValueTag>(value.index()); }

enum class ChildKind : std::uint32_t { Entry = 0, BareValue = 1, Comment = 2 };

struct ChildRef {
  ChildKind kind = ChildKind::Entry;
  std::uint32_t index = 0;
  friend bool operator==(const ChildRef&, const ChildRef&) = default;
};

// key operator value.
struct Entry {
  Value value;
  InternedText key;         // a quoted key keeps its quotes
  Position start;           // first character of the key
  Position after;           // after the value and the white space that follows it
  Position value_start;     // first character of the value (a colour block: its keyword)
  Position value_end;       // just after the value
  ByteSpan key_bytes;       // the key's source text
  ByteSpan value_bytes;     // the value's source text (value_start .. value_end)
  std::uint8_t colour = kColourNone;
  Operator op = Operator::Equals;  // `operator` where the tree is described
};

// A value without key.
struct BareValue {
  Value value;
  Position start;
  Position end;
  ByteSpan bytes;
  std::uint8_t colour = kColourNone;
};

// A "#" comment. Its text (from "#" to the end of the line, line break excluded) is
// comment_text[text_start, text_end).
struct Comment {
  Position start;
  Position end;
  std::uint32_t text_start = 0;
  std::uint32_t text_end = 0;
  ByteSpan bytes;
};

struct ParseError {
  std::string message;
  std::uint32_t line = 0;
  std::uint16_t column = 0;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

struct ParsedFile {
  std::vector<Entry> entries;
  std::vector<BareValue> bare_values;
  std::vector<Comment> comments;
  std::shared_ptr<const std::string> comment_text;  // null when no comment was kept
  std::vector<ChildRef> children;                    // the top level, in source order
  std::vector<ChildRef> block_children;              // children of every Block, by range
  std::vector<ParseError> errors;
  std::optional<std::uint32_t> unclosed_quote_line;
  std::shared_ptr<string_table::StringOverlay> overlay;
  bool columns_saturated = false;
  bool skipped_text = false;

  // The children of a Block (empty for any other value). Throws std::out_of_range when the
  // range lies outside `block_children`.
  [[gnu::always_inline]] std::span<const ChildRef> block(const Block& block) const {
    if (block.first > block_children.size() || block.count > block_children.size() - block.first) [[unlikely]]
      throw_out_of_range("block range outside the tree");
    return std::span<const ChildRef>(block_children).subspan(block.first, block.count);
  }
  std::span<const ChildRef> block(const Value& value) const;

  // Bounds-checked access by ChildRef (throws std::out_of_range). Inline: walks call them for
  // every statement.
  [[gnu::always_inline]] const Entry& entry(ChildRef ref) const {
    return checked(entries, ref, ChildKind::Entry, "child is not an entry");
  }
  [[gnu::always_inline]] const BareValue& bare_value(ChildRef ref) const {
    return checked(bare_values, ref, ChildKind::BareValue, "child is not a bare value");
  }
  const Comment& comment(ChildRef ref) const;
  std::string_view comment_text_of(const Comment& comment) const;

 private:
  [[noreturn]] static void throw_out_of_range(const char* what);
  template <class T>
  [[gnu::always_inline]] static const T& checked(const std::vector<T>& list, ChildRef ref, ChildKind kind,
                                                 const char* other_kind) {
    if (ref.kind != kind) [[unlikely]]
      throw_out_of_range(other_kind);
    if (ref.index >= list.size()) [[unlikely]]
      throw_out_of_range("child index outside the tree");
    return list[ref.index];
  }
};

namespace ast {
// Replaces the overlay that the file's ids need (the previous reference is released).
ParsedFile replace_overlay(ParsedFile file, std::shared_ptr<string_table::StringOverlay> overlay);

// Checks the structural invariants of a tree (every record referenced exactly once, indices in
// range, children before parents, block ranges inside block_children, comment ranges consecutive
// and covering comment_text, position order). Returns the first violation, none when sound.
// For trees that come from outside the parser (a cache).
std::optional<std::string> check_invariants(const ParsedFile& file);
}  // namespace ast

}  // namespace qelvok::parser
