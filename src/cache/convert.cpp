#include "cache/convert.hpp"

#include "cache/archive_decode.hpp"

#include "string_table/intern_all.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qelvok::cache::convert {

namespace {

using parser::ChildKind;
using parser::ChildRef;
using parser::ParsedFile;

// The exact text of an id; false when it does not resolve.
bool resolve_into(const string_table::StringTable& strings, string_table::StringId id, std::string& out) {
  auto copied = string_table::with_text(strings, id, [&out](std::string_view text) {
    out.assign(text);
    return true;
  });
  return copied.has_value();
}

CachedPosition cached(parser::Position p) { return CachedPosition{p.line, p.column}; }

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

// The value of the record a child reference names; the caller has checked the index.
const parser::Value& value_of(const ParsedFile& file, ChildKind kind, std::uint32_t index) {
  return kind == ChildKind::Entry ? file.entries[index].value : file.bare_values[index].value;
}

std::span<const ChildRef> children_of(const ParsedFile& file, const parser::Block& block) {
  return std::span<const ChildRef>(file.block_children).subspan(block.first, block.count);
}

// Step 4: the nesting depth, iteratively with a bounded stack and one memo word per node. A
// cycle through the two lists keeps pushing until the bound refuses it.
std::optional<CacheError> check_depth(const ParsedFile& file) {
  constexpr std::int32_t kUnknown = -1;
  std::vector<std::int32_t> memo[2] = {std::vector<std::int32_t>(file.entries.size(), kUnknown),
                                       std::vector<std::int32_t>(file.bare_values.size(), kUnknown)};
  struct Frame {
    std::uint8_t kind;
    std::uint32_t index;
    std::span<const ChildRef> list;
    std::size_t next;
    std::int32_t deepest;
  };
  std::vector<Frame> stack;
  stack.reserve(kMaxCachedNesting);
  for (std::uint8_t kind = 0; kind < 2; ++kind) {
    for (std::size_t start = 0; start < memo[kind].size(); ++start) {
      if (memo[kind][start] != kUnknown) continue;
      const auto* block =
          std::get_if<parser::Block>(&value_of(file, static_cast<ChildKind>(kind), static_cast<std::uint32_t>(start)));
      if (!block) {
        memo[kind][start] = 0;
        continue;
      }
      stack.push_back(Frame{kind, static_cast<std::uint32_t>(start), children_of(file, *block), 0, 0});
      while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.list.size()) {
          const ChildRef c = top.list[top.next++];
          const auto k = static_cast<std::uint8_t>(c.kind);
          if (k == 2) continue;
          if (memo[k][c.index] != kUnknown) {
            top.deepest = std::max(top.deepest, memo[k][c.index]);
            continue;
          }
          const auto* child = std::get_if<parser::Block>(&value_of(file, c.kind, c.index));
          if (!child) continue;  // a leaf contributes 0
          if (stack.size() >= kMaxCachedNesting) return refuse(kTooDeep);
          stack.push_back(Frame{k, c.index, children_of(file, *child), 0, 0});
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

// The nesting depth in one forward pass, for a tree whose bare values hold no entries (as good as
// every tree the parser makes) and whose children of a kind are stored before their parent (proved
// before): a bare value's children are then all computed before it, and an entry's too once the
// bare values are done, so there can be no cycle either.
std::optional<CacheError> check_depth_forward(const ParsedFile& file, std::vector<std::int32_t> (&depth)[2]) {
  depth[0].assign(file.entries.size(), 0);
  depth[1].assign(file.bare_values.size(), 0);
  auto measure = [&](const parser::Value& value) -> std::int32_t {
    const auto* block = std::get_if<parser::Block>(&value);
    if (!block) return 0;
    std::int32_t deepest = 0;
    for (const ChildRef& c : children_of(file, *block))
      if (c.kind != ChildKind::Comment) deepest = std::max(deepest, depth[static_cast<std::size_t>(c.kind)][c.index]);
    return deepest + 1;
  };
  for (std::size_t j = 0; j < file.bare_values.size(); ++j) depth[1][j] = measure(file.bare_values[j].value);
  for (std::size_t i = 0; i < file.entries.size(); ++i) depth[0][i] = measure(file.entries[i].value);
  for (const auto& list : depth)
    for (const std::int32_t d : list)
      if (static_cast<std::size_t>(d) > kMaxCachedNesting) return refuse(kTooDeep);
  return std::nullopt;
}

// Step 5: comment ranges tile the comment text in order, on character boundaries.
std::optional<CacheError> check_comments(const ParsedFile& file, std::string_view text) {
  std::uint32_t running = 0;
  for (const parser::Comment& c : file.comments) {
    if (c.text_end > text.size() || c.text_start != running || c.text_end < c.text_start)
      return refuse(kCommentRangeOrder);
    if (c.text_end == c.text_start) return refuse(kCommentRangeEmpty);
    if (is_continuation(text, c.text_start) || is_continuation(text, c.text_end)) return refuse(kCommentRangeBoundary);
    running = c.text_end;
  }
  if (running != text.size()) return refuse(kCommentPoolUncovered);
  return std::nullopt;
}

// Sets the value of a stored record in place (built whole in a temporary and copied, the
// variant would be written and read back through memory in differently sized pieces); a text's
// pool index stands in its exact id until the texts are interned, a block takes the next `count`
// block children.
void set_value(parser::Value& out, std::uint8_t tag, std::uint64_t payload, std::uint32_t& next_child) {
  switch (tag) {
    case 0:
      out.emplace<parser::Token>(parser::Token{string_table::InternedText{0, static_cast<std::uint32_t>(payload)}});
      return;
    case 1:
      out.emplace<parser::Quoted>(parser::Quoted{string_table::InternedText{0, static_cast<std::uint32_t>(payload)}});
      return;
    case 2:
      out.emplace<parser::Float>(parser::Float{std::bit_cast<double>(payload)});
      return;
    case 3:
      out.emplace<parser::Int>(parser::Int{static_cast<std::int64_t>(payload)});
      return;
    case 4:
      out.emplace<parser::Bool>(parser::Bool{payload != 0});
      return;
    default:
      out.emplace<parser::Block>(parser::Block{next_child, static_cast<std::uint32_t>(payload)});
      next_child += static_cast<std::uint32_t>(payload);
  }
}

void fill_text(parser::Value& value, const std::vector<string_table::InternedText>& interned) {
  if (auto* t = std::get_if<parser::Token>(&value)) t->text = interned[t->text.exact];
  if (auto* q = std::get_if<parser::Quoted>(&value)) q->text = interned[q->text.exact];
}

struct Owner {
  std::uint32_t index = 0;
  std::uint8_t kind = 0;
  std::uint32_t count = 0;
};

// The working lists of a build, kept by the thread between builds (a scan of many cache hits
// would otherwise allocate and free them for every file); lists grown past a large file's needs
// are let go after the build.
struct BuildScratch {
  std::vector<std::uint8_t> seen;  // one mark per record: 1 once referenced
  std::vector<std::uint32_t> ends;
  std::vector<Owner> owners;  // the blocks holding children, in order
  std::vector<std::string_view> texts;
  std::vector<string_table::InternedText> interned;
  std::vector<std::int32_t> depth[2];

  static BuildScratch& of_thread() {
    thread_local BuildScratch scratch;
    return scratch;
  }
  void trim() {
    constexpr std::size_t kKept = 1u << 20;
    auto let_go = [](auto& list) {
      if (list.capacity() > kKept) std::remove_reference_t<decltype(list)>().swap(list);
    };
    let_go(seen);
    let_go(ends);
    let_go(owners);
    let_go(texts);
    let_go(interned);
    let_go(depth[0]);
    let_go(depth[1]);
  }
};

// Builds a tree from the records of a tree archive as they are handed over (by the decoding, or
// replayed from a decoded view). The records are copied into the tree's own (a validated archive
// holds no out-of-range text index or child count, and nothing is followed by index yet), with
// pool indices in place of ids; the structure is proved on that copy before any text is
// interned. The copy proves on the way what the syntax tree promises its walkers: every child
// inside its list, a block's children of its own kind stored before it, every record referenced
// exactly once and positions in order (the nesting depth and the comment ranges follow).
class TreeBuilder {
 public:
  TreeBuilder()
      : scratch_(BuildScratch::of_thread()), seen_(scratch_.seen), ends_(scratch_.ends), owners_(scratch_.owners) {
    owners_.clear();
  }
  ~TreeBuilder() { scratch_.trim(); }
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  void start(const archive_format::TreeCounts& n) {
    sizes_[0] = n.entries;
    sizes_[1] = n.bares;
    sizes_[2] = n.comments;
    seen_.assign(n.entries + n.bares + n.comments, 0);
    ends_.resize(n.texts);
    owners_.reserve(n.entries + n.bares);
    file_.entries.reserve(n.entries);
    file_.bare_values.reserve(n.bares);
    file_.comments.resize(n.comments);
    file_.block_children.resize(n.children);
    file_.children.resize(n.top);
  }
  void text_end(std::size_t i, std::uint32_t end) { ends_[i] = end; }
  void entry(std::size_t i, const archive_format::EntryRecord& r) {
    parser::Entry& e = file_.entries.emplace_back();
    set_value(e.value, r.tag, r.payload, next_child_);
    if (r.tag == 5 && r.payload > 0)
      owners_.push_back(Owner{static_cast<std::uint32_t>(i), 0, static_cast<std::uint32_t>(r.payload)});
    e.key = string_table::InternedText{0, r.key};
    e.op = static_cast<parser::Operator>(r.op);
    line_ += r.lines[0];  // lines are stored as wrapping differences
    e.start = parser::Position{line_, r.columns[0]};
    e.after = parser::Position{line_ + r.lines[1], r.columns[1]};
    e.value_start = parser::Position{line_ + r.lines[2], r.columns[2]};
    e.value_end = parser::Position{line_ + r.lines[3], r.columns[3]};
    e.colour = r.colour;
    unsound_ |= !(e.start <= e.value_start && e.value_start <= e.value_end && e.value_end <= e.after);
  }
  void bare(std::size_t j, const archive_format::BareRecord& r) {
    parser::BareValue& b = file_.bare_values.emplace_back();
    set_value(b.value, r.tag, r.payload, next_child_);
    if (r.tag == 5 && r.payload > 0)
      owners_.push_back(Owner{static_cast<std::uint32_t>(j), 1, static_cast<std::uint32_t>(r.payload)});
    bare_line_ += r.start_line;
    b.start = parser::Position{bare_line_, r.start_column};
    b.end = parser::Position{bare_line_ + r.end_line, r.end_column};
    b.colour = r.colour;
    unsound_ |= !(b.start <= b.end);
  }
  void comment(std::size_t k, const archive_format::CommentRecord& r) {
    comment_line_ += r.start_line;
    parser::Comment& c = file_.comments[k];
    c = parser::Comment{parser::Position{comment_line_, r.start_column},
                        parser::Position{comment_line_ + r.end_line, r.end_column}, r.text_start, r.text_end, {}};
    unsound_ |= !(c.start <= c.end);
  }
  // Block children come in the order of their blocks: each block takes the next `count`.
  void child(bool top_level, std::size_t i, std::uint32_t packed) {
    const CachedChildRef ref = archive_format::TreeView::unpack(packed);
    if (top_level) {
      file_.children[i] = refer(ref);
      return;
    }
    while (left_ == 0) {
      if (next_owner_ == owners_.size()) {  // more children than the blocks hold
        out_of_bounds_ = true;
        return;
      }
      owner_ = owners_[next_owner_++];
      left_ = owner_.count;
    }
    --left_;
    out_of_order_ |= ref.kind == owner_.kind && ref.index >= owner_.index;
    bare_holds_entry_ |= owner_.kind == 1 && ref.kind == 0;
    file_.block_children[i] = refer(ref);
  }
  void texts(std::string_view pool, std::string_view comment_text) {
    pool_ = pool;
    comment_text_ = comment_text;
  }

  std::variant<ParsedFile, CacheError> finish(const string_table::StringTable& strings) {
    if (out_of_bounds_) return refuse(kChildOutOfBounds);
    if (out_of_order_) return refuse(kChildOutOfOrder);
    if (auto err = bare_holds_entry_ ? check_depth(file_) : check_depth_forward(file_, scratch_.depth)) return *err;
    if (auto err = check_comments(file_, comment_text_)) return *err;
    // The parser never shares a record between two parents, leaves none out or breaks position
    // order; a tree that does would make walkers repeat or skip work, so it is refused here.
    // With every record referenced once and no cycle (the depth proof), every record hangs from
    // the top level.
    unsound_ |= std::find(seen_.begin(), seen_.end(), 0) != seen_.end();
    if (unsound_) return refuse(kUnsoundTree);
    if (!comment_text_.empty()) file_.comment_text = std::make_shared<const std::string>(comment_text_);

    // Each distinct text is stored once: it goes through the string table once.
    std::vector<std::string_view>& texts = scratch_.texts;
    texts.resize(ends_.size());
    std::uint32_t start = 0;
    for (std::size_t t = 0; t < texts.size(); ++t) {
      texts[t] = pool_.substr(start, ends_[t] - start);
      start = ends_[t];
    }
    std::vector<string_table::InternedText>& interned = scratch_.interned;
    interned.resize(texts.size());
    string_table::intern_all(strings, texts, interned);
    for (parser::Entry& e : file_.entries) {
      e.key = interned[e.key.exact];
      fill_text(e.value, interned);
    }
    for (parser::BareValue& b : file_.bare_values) fill_text(b.value, interned);
    return std::move(file_);
  }

 private:
  ChildRef refer(CachedChildRef ref) {
    const ChildRef out{static_cast<ChildKind>(ref.kind), ref.index};
    if (ref.index >= sizes_[ref.kind]) {
      out_of_bounds_ = true;
      return out;
    }
    const std::size_t base = ref.kind == 0 ? 0 : ref.kind == 1 ? sizes_[0] : sizes_[0] + sizes_[1];
    std::uint8_t& mark = seen_[base + ref.index];
    unsound_ |= mark != 0;
    mark = 1;
    return out;
  }

  BuildScratch& scratch_;
  ParsedFile file_;
  std::size_t sizes_[3] = {0, 0, 0};
  std::vector<std::uint8_t>& seen_;
  std::vector<std::uint32_t>& ends_;
  std::vector<Owner>& owners_;
  Owner owner_;
  std::size_t next_owner_ = 0;
  std::uint32_t left_ = 0;
  std::uint32_t next_child_ = 0;
  std::uint32_t line_ = 0, bare_line_ = 0, comment_line_ = 0;
  std::string_view pool_, comment_text_;
  bool out_of_bounds_ = false, out_of_order_ = false, bare_holds_entry_ = false, unsound_ = false;
};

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
  TreeBuilder builder;
  builder.start(archive_format::TreeCounts{tree.text_count(), tree.entry_count(), tree.bare_value_count(),
                                           tree.comment_count(), tree.child_count(), tree.top_level_count()});
  for (std::size_t t = 0; t < tree.text_count(); ++t) builder.text_end(t, tree.end_of_text(t));
  for (std::size_t i = 0; i < tree.entry_count(); ++i) builder.entry(i, tree.entry(i));
  for (std::size_t j = 0; j < tree.bare_value_count(); ++j) builder.bare(j, tree.bare_value(j));
  for (std::size_t k = 0; k < tree.comment_count(); ++k) builder.comment(k, tree.comment(k));
  for (std::size_t c = 0; c < tree.child_count(); ++c) builder.child(false, c, tree.packed_child(c));
  for (std::size_t c = 0; c < tree.top_level_count(); ++c) builder.child(true, c, tree.packed_top_level(c));
  builder.texts(tree.pool(), tree.comment_text());
  return builder.finish(strings);
}

std::variant<ParsedFile, CacheError> from_archive_bytes(std::span<const std::uint8_t> bytes,
                                                        const string_table::StringTable& strings,
                                                        std::string_view invalid_prefix) {
  TreeBuilder builder;
  if (auto invalid = archive_format::detail::decode_tree(bytes, builder))
    return CacheError::deserialization(std::string(invalid_prefix) + *invalid);
  return builder.finish(strings);
}

}  // namespace qelvok::cache::convert
