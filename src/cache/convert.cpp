#include "cache/convert.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qelvok::cache::convert {

namespace {

using parser::ChildKind;
using parser::ChildRef;
using parser::ParsedFile;
namespace ar = support::archive;

// The exact text of an id; false when it does not resolve.
bool resolve_into(const string_table::StringTable& strings, string_table::StringId id, std::string& out) {
  auto copied = string_table::with_text(strings, id, [&out](std::string_view text) {
    out.assign(text);
    return true;
  });
  return copied.has_value();
}

CachedPosition cached(parser::Position p) { return CachedPosition{p.line, p.column}; }
parser::Position position(CachedPosition p) { return parser::Position{p.line, p.column}; }

std::vector<CachedChildRef> cached_children(std::span<const ChildRef> children) {
  std::vector<CachedChildRef> out;
  out.reserve(children.size());
  for (const ChildRef& c : children)
    out.push_back(CachedChildRef{static_cast<std::uint8_t>(c.kind), c.index});
  return out;
}

// `value_to_cached`: false when a text does not resolve.
bool value_to_cached(const ParsedFile& file, const parser::Value& value, const string_table::StringTable& strings,
                     CachedValue& out) {
  out.tag = static_cast<std::uint8_t>(value.index());
  if (const auto* t = std::get_if<parser::Token>(&value)) return resolve_into(strings, t->text.exact, out.text);
  if (const auto* q = std::get_if<parser::Quoted>(&value)) return resolve_into(strings, q->text.exact, out.text);
  if (const auto* f = std::get_if<parser::Float>(&value)) out.float_value = f->value;
  if (const auto* i = std::get_if<parser::Int>(&value)) out.int_value = i->value;
  if (const auto* b = std::get_if<parser::Bool>(&value)) out.bool_value = b->value ? 1 : 0;
  if (const auto* block = std::get_if<parser::Block>(&value)) out.block = cached_children(file.block(*block));
  return true;
}

std::optional<std::uint8_t> cached_colour(std::uint8_t colour) {
  if (colour == parser::kColourNone) return std::nullopt;
  return colour;
}

bool is_continuation(std::string_view text, std::uint32_t at) {
  return at != 0 && at != text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

CacheError refuse(std::string_view message) { return CacheError::deserialization(std::string(message)); }

// Steps 1 to 3: every child inside its list; an entry's entry children and a bare value's bare
// value children stored before their parent.
std::optional<CacheError> check_children(const archive_format::TreeView& tree) {
  const std::size_t sizes[3] = {tree.entry_count(), tree.bare_value_count(), tree.comment_count()};
  const ar::Ref top = tree.top_level();
  for (std::size_t i = 0; i < top.count; ++i) {
    const CachedChildRef c = tree.child(top, i);
    if (c.index >= sizes[c.kind]) return refuse(kChildOutOfBounds);
  }
  auto check_block = [&](const archive_format::ValueView& value, std::uint8_t own_kind,
                         std::size_t own_index) -> std::optional<CacheError> {
    if (value.tag != 5) return std::nullopt;
    for (std::size_t k = 0; k < value.block.count; ++k) {
      const CachedChildRef c = tree.child(value.block, k);
      if (c.index >= sizes[c.kind]) return refuse(kChildOutOfBounds);
      if (c.kind == own_kind && c.index >= own_index) return refuse(kChildOutOfOrder);
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < tree.entry_count(); ++i)
    if (auto err = check_block(tree.entry_value(i), 0, i)) return err;
  for (std::size_t j = 0; j < tree.bare_value_count(); ++j)
    if (auto err = check_block(tree.bare_value(j), 1, j)) return err;
  return std::nullopt;
}

// Step 4: the nesting depth, iteratively with a bounded stack and one memo word per node. A
// cycle through the two lists keeps pushing until the bound refuses it.
std::optional<CacheError> check_depth(const archive_format::TreeView& tree) {
  constexpr std::int32_t kUnknown = -1;
  std::vector<std::int32_t> memo[2] = {std::vector<std::int32_t>(tree.entry_count(), kUnknown),
                                       std::vector<std::int32_t>(tree.bare_value_count(), kUnknown)};
  auto value_of = [&](std::uint8_t kind, std::size_t index) {
    return kind == 0 ? tree.entry_value(index) : tree.bare_value(index);
  };
  struct Frame {
    std::uint8_t kind;
    std::uint32_t index;
    ar::Ref list;
    std::size_t next;
    std::int32_t deepest;
  };
  std::vector<Frame> stack;
  stack.reserve(kMaxCachedNesting);
  for (std::uint8_t kind = 0; kind < 2; ++kind) {
    for (std::size_t start = 0; start < memo[kind].size(); ++start) {
      if (memo[kind][start] != kUnknown) continue;
      const archive_format::ValueView v = value_of(kind, start);
      if (v.tag != 5) {
        memo[kind][start] = 0;
        continue;
      }
      stack.push_back(Frame{kind, static_cast<std::uint32_t>(start), v.block, 0, 0});
      while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.list.count) {
          const CachedChildRef c = tree.child(top.list, top.next++);
          if (c.kind == 2) continue;
          if (memo[c.kind][c.index] != kUnknown) {
            top.deepest = std::max(top.deepest, memo[c.kind][c.index]);
            continue;
          }
          const archive_format::ValueView cv = value_of(c.kind, c.index);
          if (cv.tag != 5) continue;  // a leaf contributes 0
          if (stack.size() >= kMaxCachedNesting) return refuse(kTooDeep);
          stack.push_back(Frame{c.kind, c.index, cv.block, 0, 0});
          continue;
        }
        const std::int32_t depth = top.deepest + 1;
        if (static_cast<std::size_t>(depth) > kMaxCachedNesting) return refuse(kTooDeep);
        memo[top.kind][top.index] = depth;
        stack.pop_back();
        if (!stack.empty()) stack.back().deepest = std::max(stack.back().deepest, depth);
      }
    }
  }
  return std::nullopt;
}

// Step 5: comment ranges tile the comment text in order, on character boundaries.
std::optional<CacheError> check_comments(const archive_format::TreeView& tree) {
  const std::string_view text = tree.comment_text();
  std::uint32_t running = 0;
  for (std::size_t i = 0; i < tree.comment_count(); ++i) {
    const CachedComment c = tree.comment(i);
    if (c.text_end > text.size() || c.text_start != running || c.text_end < c.text_start)
      return refuse(kCommentRangeOrder);
    if (c.text_end == c.text_start) return refuse(kCommentRangeEmpty);
    if (is_continuation(text, c.text_start) || is_continuation(text, c.text_end)) return refuse(kCommentRangeBoundary);
    running = c.text_end;
  }
  if (running != text.size()) return refuse(kCommentPoolUncovered);
  return std::nullopt;
}

// The value without its text (filled once the structure has been proved).
parser::Value skeleton_value(const archive_format::TreeView& tree, const archive_format::ValueView& v,
                             std::vector<ChildRef>& block_children) {
  switch (v.tag) {
    case 0:
      return parser::Token{};
    case 1:
      return parser::Quoted{};
    case 2:
      return parser::Float{v.float_value};
    case 3:
      return parser::Int{v.int_value};
    case 4:
      return parser::Bool{v.bool_value};
    default: {
      parser::Block block{static_cast<std::uint32_t>(block_children.size()), v.block.count};
      for (std::size_t k = 0; k < v.block.count; ++k) {
        const CachedChildRef c = tree.child(v.block, k);
        block_children.push_back(ChildRef{static_cast<ChildKind>(c.kind), c.index});
      }
      return block;
    }
  }
}

void fill_text(parser::Value& value, const archive_format::ValueView& v, const string_table::StringTable& strings) {
  if (auto* t = std::get_if<parser::Token>(&value)) t->text = string_table::intern(strings, v.text);
  if (auto* q = std::get_if<parser::Quoted>(&value)) q->text = string_table::intern(strings, v.text);
}

}  // namespace

std::optional<CachedTree> to_archived(const ParsedFile& file, const string_table::StringTable& strings) {
  CachedTree out;
  out.entries.resize(file.entries.size());
  for (std::size_t i = 0; i < file.entries.size(); ++i) {
    const parser::Entry& e = file.entries[i];
    CachedEntry& c = out.entries[i];
    if (!resolve_into(strings, e.key.exact, c.key)) return std::nullopt;
    if (!value_to_cached(file, e.value, strings, c.value)) return std::nullopt;
    c.op = static_cast<std::uint8_t>(e.op);
    c.positions[0] = cached(e.start);
    c.positions[1] = cached(e.after);
    c.positions[2] = cached(e.value_start);
    c.positions[3] = cached(e.value_end);
    c.colour = cached_colour(e.colour);
  }
  out.bare_values.resize(file.bare_values.size());
  for (std::size_t i = 0; i < file.bare_values.size(); ++i) {
    const parser::BareValue& b = file.bare_values[i];
    CachedBareValue& c = out.bare_values[i];
    if (!value_to_cached(file, b.value, strings, c.value)) return std::nullopt;
    c.start = cached(b.start);
    c.end = cached(b.end);
    c.colour = cached_colour(b.colour);
  }
  const std::string_view pool = file.comment_text ? std::string_view(*file.comment_text) : std::string_view();
  out.comments.reserve(file.comments.size());
  for (const parser::Comment& comment : file.comments) {
    CachedComment c{static_cast<std::uint32_t>(out.comment_text.size()),
                    static_cast<std::uint32_t>(out.comment_text.size()), cached(comment.start), cached(comment.end)};
    const bool inside = file.comment_text && comment.text_start <= comment.text_end && comment.text_end <= pool.size() &&
                        !is_continuation(pool, comment.text_start) && !is_continuation(pool, comment.text_end);
    if (inside) {
      out.comment_text.append(pool.substr(comment.text_start, comment.text_end - comment.text_start));
      c.text_end = static_cast<std::uint32_t>(out.comment_text.size());
    }
    out.comments.push_back(c);
  }
  out.top_level = cached_children(file.children);
  return out;
}

std::variant<ParsedFile, CacheError> from_archived(const archive_format::TreeView& tree,
                                                   const string_table::StringTable& strings) {
  if (auto err = check_children(tree)) return *err;
  if (auto err = check_depth(tree)) return *err;
  if (auto err = check_comments(tree)) return *err;

  ParsedFile file;
  file.entries.resize(tree.entry_count());
  for (std::size_t i = 0; i < file.entries.size(); ++i) {
    parser::Entry& e = file.entries[i];
    e.value = skeleton_value(tree, tree.entry_value(i), file.block_children);
    e.op = static_cast<parser::Operator>(tree.entry_operator(i));
    e.start = position(tree.entry_position(i, 0));
    e.after = position(tree.entry_position(i, 1));
    e.value_start = position(tree.entry_position(i, 2));
    e.value_end = position(tree.entry_position(i, 3));
    e.colour = tree.entry_colour(i);
  }
  file.bare_values.resize(tree.bare_value_count());
  for (std::size_t j = 0; j < file.bare_values.size(); ++j) {
    parser::BareValue& b = file.bare_values[j];
    b.value = skeleton_value(tree, tree.bare_value(j), file.block_children);
    b.start = position(tree.bare_start(j));
    b.end = position(tree.bare_end(j));
    b.colour = tree.bare_colour(j);
  }
  file.comments.resize(tree.comment_count());
  for (std::size_t k = 0; k < file.comments.size(); ++k) {
    const CachedComment c = tree.comment(k);
    file.comments[k] = parser::Comment{position(c.start), position(c.end), c.text_start, c.text_end, {}};
  }
  if (!tree.comment_text().empty()) file.comment_text = std::make_shared<const std::string>(tree.comment_text());
  const ar::Ref top = tree.top_level();
  file.children.reserve(top.count);
  for (std::size_t i = 0; i < top.count; ++i) {
    const CachedChildRef c = tree.child(top, i);
    file.children.push_back(ChildRef{static_cast<ChildKind>(c.kind), c.index});
  }
  // The parser never shares a record between two parents or breaks position order; a tree that
  // does would make walkers repeat work without bound, so it is refused here.
  if (parser::ast::check_invariants(file)) return refuse(kUnsoundTree);

  for (std::size_t i = 0; i < file.entries.size(); ++i) {
    file.entries[i].key = string_table::intern(strings, tree.entry_key(i));
    fill_text(file.entries[i].value, tree.entry_value(i), strings);
  }
  for (std::size_t j = 0; j < file.bare_values.size(); ++j) fill_text(file.bare_values[j].value, tree.bare_value(j), strings);
  return file;
}

}  // namespace qelvok::cache::convert
