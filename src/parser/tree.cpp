/*
 * Gives checked access to the flat tree and validates whole trees. The accessors resolve an index
 * or a range into references and views of storage the ParsedFile holds, so a result must not
 * outlive it, and bad input raises std::out_of_range. check_invariants instead walks the tree from
 * the top level and returns the first broken rule as text.
 */
#include "parser/tree.hpp"

#include <stdexcept>

namespace qelvok::parser {

void ParsedFile::throw_out_of_range(const char* what) { throw std::out_of_range(what); }

std::span<const ChildRef> ParsedFile::block(const Value& value) const {
  // A Block picks the range-checking overload in the header; any other value yields an empty span,
  // so callers can loop without testing the tag.
  if (const Block* b = std::get_if<Block>(&value)) return block(*b);
  return {};
}

const Comment& ParsedFile::comment(ChildRef ref) const {
  if (ref.kind != ChildKind::Comment) throw std::out_of_range("child is not a comment");
  return comments.at(ref.index);
}

std::string_view ParsedFile::comment_text_of(const Comment& c) const {
  // The start > end test guards the subtraction below, whose unsigned result would otherwise wrap.
  if (!comment_text || c.text_start > c.text_end || c.text_end > comment_text->size()) {
    throw std::out_of_range("comment range outside the comment text");
  }
  return std::string_view(*comment_text).substr(c.text_start, c.text_end - c.text_start);
}

namespace ast {

ParsedFile replace_overlay(ParsedFile file, std::shared_ptr<string_table::StringOverlay> overlay) {
  file.overlay = std::move(overlay);
  return file;
}

namespace {

std::string at(std::string_view what, std::size_t index) {
  return std::string(what) + " " + std::to_string(index) + ": ";
}

}  // namespace

std::optional<std::string> check_invariants(const ParsedFile& file) {
  // The order follows the ChildKind codes 0, 1 and 2, so a kind can index both arrays.
  const std::size_t sizes[3] = {file.entries.size(), file.bare_values.size(), file.comments.size()};
  std::vector<std::uint8_t> seen[3];
  for (int k = 0; k < 3; ++k) seen[k].assign(sizes[k], 0);

  for (std::size_t i = 0; i < file.entries.size(); ++i) {
    const Entry& e = file.entries[i];
    if (!(e.start <= e.value_start && e.value_start <= e.value_end && e.value_end <= e.after)) {
      return at("entry positions out of order", i);
    }
  }
  for (std::size_t i = 0; i < file.bare_values.size(); ++i) {
    if (!(file.bare_values[i].start <= file.bare_values[i].end)) return at("bare value positions out of order", i);
  }

  // Walk from the top level; every record must be reached exactly once, children stored before
  // their parents (within a kind), and no deeper than the nesting limit + 1.
  struct Frame {
    std::span<const ChildRef> list;
    std::size_t next;
    ChildRef parent;
    bool has_parent;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{file.children, 0, ChildRef{}, false});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.list.size()) {
      stack.pop_back();
      continue;
    }
    // The cursor moves on before a child frame is pushed, because push_back may reallocate the
    // stack and leave f dangling.
    const ChildRef ref = f.list[f.next++];
    const auto k = static_cast<std::uint32_t>(ref.kind);
    if (k > 2) return std::string("child of unknown kind");
    if (ref.index >= sizes[k]) return at("child index out of range", ref.index);
    if (f.has_parent && f.parent.kind == ref.kind && ref.index >= f.parent.index) {
      return at("child stored after its parent", ref.index);
    }
    // This also ends the walk on a cycle, since no record is expanded twice.
    if (seen[k][ref.index]++) return at("record referenced twice", ref.index);
    const Value* value = nullptr;
    if (ref.kind == ChildKind::Entry) value = &file.entries[ref.index].value;
    if (ref.kind == ChildKind::BareValue) value = &file.bare_values[ref.index].value;
    if (const Block* b = value ? std::get_if<Block>(value) : nullptr) {
      // Compared by subtraction because first + count could wrap in 32 bits: 4294967295 + 2 would
      // give 1.
      if (b->first > file.block_children.size() || b->count > file.block_children.size() - b->first) {
        return at("block range outside block_children", ref.index);
      }
      // The top level takes one frame, so 257 nested blocks are the deepest accepted.
      if (stack.size() > kMaxNesting + 1) return std::string("nesting deeper than the limit");
      stack.push_back(Frame{std::span<const ChildRef>(file.block_children).subspan(b->first, b->count), 0, ref, true});
    }
  }
  for (int k = 0; k < 3; ++k) {
    for (std::size_t i = 0; i < sizes[k]; ++i) {
      if (!seen[k][i]) return at("record not referenced", i);
    }
  }
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < file.comments.size(); ++i) {
    const Comment& c = file.comments[i];
    // Each range starts where the previous one ended and is not empty: texts of 5 and 3 bytes must
    // be [0, 5) and [5, 8), with a pool of 8.
    if (c.text_start != next || c.text_end <= c.text_start) return at("comment range not consecutive", i);
    if (!(c.start <= c.end)) return at("comment positions out of order", i);
    next = c.text_end;
  }
  const std::size_t pool = file.comment_text ? file.comment_text->size() : 0;
  if (next != pool) return std::string("comment ranges do not cover the comment text");
  if (file.comment_text && file.comment_text->empty()) return std::string("empty comment text is present");
  return std::nullopt;
}

}  // namespace ast
}  // namespace qelvok::parser
