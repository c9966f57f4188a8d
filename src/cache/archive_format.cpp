/*
 * Turns cached parse trees and cached parse errors into bytes and back, refusing malformed bytes
 * when reading. A tree is encoded in two passes: the first numbers the distinct texts and counts
 * block children, the second writes header, pool and records from those results, with the children
 * in lists of their own at the end. Decoding runs decode_tree with a TreeView as its receiver, so
 * checking and loading share one pass. Errors use fixed-offset records joined by references
 * instead. In both formats, writer and reader must agree on every order and offset.
 */
#include "cache/archive_format.hpp"

#include "cache/archive_decode.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>

#include <boost/unordered/unordered_flat_map.hpp>

#include "string_table/string_table.hpp"
#include "support/text_decode.hpp"
#include "support/text_map.hpp"

namespace qelvok::cache::archive_format {

namespace ar = support::archive;
using namespace detail;  // NOLINT: the layout's private constants and helpers

namespace {

// A child's index must leave room for its two kind bits.
constexpr std::uint64_t kMaxChildIndex = (std::uint64_t{1} << 30) - 1;

// Root record: error list reference at 0, presence byte at 8, ignore word at 16, ignore line
// reference at 24.
constexpr std::size_t kErrorsRoot = 32;
// Kind at 0, line at 4, column at 8, message reference at 12.
constexpr std::size_t kParseError = 20;
// Line at 0, reference to its codes at 4.
constexpr std::size_t kIgnoreLine = 12;

// Index 5 with kind 2 packs to 22. An index above kMaxChildIndex would lose its top bits in the
// shift, so put_children checks it first.
std::uint32_t pack(const CachedChildRef& c) { return c.index << 2 | (c.kind & 3u); }

bool has_text(std::uint8_t tag) { return tag == 0 || tag == 1; }

// Append-only output of encode_tree. Only the first used_ bytes of out_ are real; the rest is room
// to write into until bytes() cuts it off.
class Writer {
 public:
  // The buffer is sized ahead and cut to the bytes written at the end, so that the common one-byte
  // writes below stay a compare and a store (the encoder is too large for push_back to inline).
  explicit Writer(std::size_t reserve) { out_.resize(std::max<std::size_t>(reserve, 64)); }
  [[gnu::always_inline]] void byte(std::uint8_t b) {
    if (used_ == out_.size()) [[unlikely]]
      grow(1);
    out_[used_++] = b;
  }
  // Little-endian base-128: most numbers take one byte.
  [[gnu::always_inline]] void number(std::uint64_t v) {
    // A one-byte value that meets a full buffer also goes to long_number, which grows before it
    // writes.
    if (v < 0x80 && used_ < out_.size()) [[likely]] {
      out_[used_++] = static_cast<std::uint8_t>(v);
      return;
    }
    long_number(v);
  }
  void raw(const void* data, std::size_t n) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n == 0) return;
    if (out_.size() - used_ < n) grow(n);
    std::memcpy(out_.data() + used_, data, n);
    used_ += n;
  }
  // The payload of a value: its text's index, its number, its bool or its child count.
  void payload(const CachedValue& v, std::uint32_t text_index) {
    switch (v.tag) {
      case 0:
      case 1:
        number(text_index);
        return;
      case 2: {
        // The bit pattern is stored unchanged, so negative zero and NaN survive; the cursor reads
        // it back with raw64.
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(v.float_value);
        raw(&bits, 8);
        return;
      }
      case 3:
        // Zigzag keeps small negative numbers short: -1 becomes 1, 1 becomes 2, and -64 becomes
        // 127, still one byte.
        number(zigzag(v.int_value));
        return;
      case 4:
        number(v.bool_value);
        return;
      case 5:
        // Just the count goes into the record; the children follow in a later list, in the order
        // of the records.
        number(v.block.size());
        return;
      default:
        number(0);
    }
  }
  // The bytes written.
  support::Bytes& bytes() {
    out_.resize(used_);
    return out_;
  }

 private:
  // Doubling keeps repeated growth cheap, while used_ + n covers a single write larger than the
  // doubled buffer.
  [[gnu::noinline]] void grow(std::size_t n) { out_.resize(std::max(out_.size() * 2, used_ + n)); }
  [[gnu::noinline]] void long_number(std::uint64_t v) {
    // A 64-bit number takes at most ten bytes of seven bits, so one check covers the whole loop.
    // For example, 300 is written as 0xAC, 0x02.
    if (out_.size() - used_ < 10) grow(10);
    while (v >= 0x80) {
      out_[used_++] = static_cast<std::uint8_t>(v | 0x80);
      v >>= 7;
    }
    out_[used_++] = static_cast<std::uint8_t>(v);
  }
  support::Bytes out_;
  std::size_t used_ = 0;
};

}  // namespace

// Returns nothing when a text reaches kMaxTextBytes, a tag or operator of an entry does not fit
// four bits, a child index is too large, or a count or the finished archive exceeds 32 bits.
std::optional<support::Bytes> encode_tree(const CachedTree& tree) {
  // The pool: each distinct text once, in the order of first use.
  boost::unordered_flat_map<std::string_view, std::uint32_t, string_table::detail::TextHash, support::TextEqual>
      index;
  std::vector<std::string_view> texts;
  std::uint64_t text_bytes = 0;
  // Gives a text its position in `texts`, so keys a, b, a get 0, 1, 0. The map and the list hold
  // views into `tree`, not copies.
  auto number = [&](std::string_view text) {
    auto [it, inserted] = index.try_emplace(text, static_cast<std::uint32_t>(texts.size()));
    if (inserted) {
      texts.push_back(text);
      text_bytes += text.size();
    }
    return it->second;
  };
  // Two slots per entry: the key's index at 2 * i and the value text's at 2 * i + 1. The second
  // stays 0 for values without text, where payload ignores it.
  std::vector<std::uint32_t> entry_texts(2 * tree.entries.size(), 0);
  std::vector<std::uint32_t> bare_texts(tree.bare_values.size(), 0);
  std::uint64_t children = 0;
  for (std::size_t i = 0; i < tree.entries.size(); ++i) {
    const CachedEntry& e = tree.entries[i];
    if (e.key.size() >= ar::kMaxTextBytes) return std::nullopt;
    entry_texts[2 * i] = number(e.key);
    if (has_text(e.value.tag)) {
      if (e.value.text.size() >= ar::kMaxTextBytes) return std::nullopt;
      entry_texts[2 * i + 1] = number(e.value.text);
    }
    // This total must equal the number of children put_children later writes for blocks, since the
    // decoder refuses an archive where they differ.
    if (e.value.tag == 5) children += e.value.block.size();
    // The tag and the operator share a byte.
    if (e.value.tag > 15 || e.op > 15) return std::nullopt;
  }
  for (std::size_t j = 0; j < tree.bare_values.size(); ++j) {
    const CachedValue& v = tree.bare_values[j].value;
    if (has_text(v.tag)) {
      if (v.text.size() >= ar::kMaxTextBytes) return std::nullopt;
      bare_texts[j] = number(v.text);
    }
    if (v.tag == 5) children += v.block.size();
  }
  if (tree.comment_text.size() >= ar::kMaxTextBytes) return std::nullopt;
  // Same order as the names decode_tree unpacks from the header. The counts stay 64-bit until
  // checked, so none is silently cut.
  const std::uint64_t counts64[8] = {texts.size(),         text_bytes, tree.entries.size(), tree.bare_values.size(),
                                     tree.comments.size(), children,   tree.top_level.size(), tree.comment_text.size()};
  std::uint32_t counts[8];
  for (int k = 0; k < 8; ++k) {
    if (counts64[k] > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    counts[k] = static_cast<std::uint32_t>(counts64[k]);
  }

  // Only a starting size: comments have no term of their own, and the writer grows when it runs
  // short.
  Writer w(kHeader + text_bytes + tree.comment_text.size() + 16 * tree.entries.size() + 8 * tree.bare_values.size() +
           2 * children + 2 * tree.top_level.size() + 64);
  w.raw(kTreeMagic, 4);
  w.raw(&kTreeLayout, 4);
  // Holds the place of the total length at offset 8, filled in last. The same zero also ends the
  // header, where the decoder requires it.
  const std::uint32_t unknown_total = 0;
  w.raw(&unknown_total, 4);
  w.raw(counts, sizeof counts);
  w.raw(&unknown_total, 4);
  for (const std::string_view t : texts) w.raw(t.data(), t.size());
  w.raw(tree.comment_text.data(), tree.comment_text.size());
  for (const std::string_view t : texts) w.number(t.size());

  std::uint32_t previous_line = 0;
  for (std::size_t i = 0; i < tree.entries.size(); ++i) {
    const CachedEntry& e = tree.entries[i];
    // Tag in the low four bits, operator in the high four: tag 5 with operator 2 gives 0x25.
    w.byte(static_cast<std::uint8_t>(e.value.tag | e.op << 4));
    w.byte(e.colour.value_or(kNoColour));
    w.number(entry_texts[2 * i]);
    w.payload(e.value, entry_texts[2 * i + 1]);
    // Lines as differences (wrapping): the first from the previous entry's first line, the
    // others from the entry's own; those three are nearly always 0, so one bit beside the
    // first says whether they follow.
    const std::uint32_t others[3] = {e.positions[1].line - e.positions[0].line,
                                     e.positions[2].line - e.positions[0].line,
                                     e.positions[3].line - e.positions[0].line};
    const bool multiline = others[0] != 0 || others[1] != 0 || others[2] != 0;
    w.number(std::uint64_t{static_cast<std::uint32_t>(e.positions[0].line - previous_line)} << 1 | multiline);
    previous_line = e.positions[0].line;
    if (multiline)
      for (const std::uint32_t line : others) w.number(line);
    for (int p = 0; p < 4; ++p) w.number(e.positions[p].column);
  }
  // Bare values start a new chain of differences from 0, as comments do below.
  previous_line = 0;
  for (std::size_t j = 0; j < tree.bare_values.size(); ++j) {
    const CachedBareValue& b = tree.bare_values[j];
    w.byte(b.value.tag);
    w.byte(b.colour.value_or(kNoColour));
    w.payload(b.value, bare_texts[j]);
    const std::uint32_t end_line = b.end.line - b.start.line;  // as for entries
    w.number(std::uint64_t{static_cast<std::uint32_t>(b.start.line - previous_line)} << 1 | (end_line != 0));
    previous_line = b.start.line;
    if (end_line != 0) w.number(end_line);
    w.number(b.start.column);
    w.number(b.end.column);
  }
  previous_line = 0;
  for (const CachedComment& c : tree.comments) {
    w.number(c.text_start);
    w.number(c.text_end);
    w.number(static_cast<std::uint32_t>(c.start.line - previous_line));
    previous_line = c.start.line;
    w.number(static_cast<std::uint32_t>(c.end.line - c.start.line));
    w.number(c.start.column);
    w.number(c.end.column);
  }
  // Runs on across all block lists and restarts only for the top level, as in the decoder. Going
  // from packed 20 to 24 writes 8, going back writes 7.
  std::uint32_t previous = 0;
  auto put_children = [&](const std::vector<CachedChildRef>& list) {
    for (const CachedChildRef& c : list) {
      if (c.index > kMaxChildIndex) return false;
      w.number(zigzag32(pack(c) - previous));
      previous = pack(c);
    }
    return true;
  };
  // Blocks of entries come first, then those of bare values, each in record order, because only
  // the counts in the records tell where one block ends.
  for (const CachedEntry& e : tree.entries)
    if (e.value.tag == 5 && !put_children(e.value.block)) return std::nullopt;
  for (const CachedBareValue& b : tree.bare_values)
    if (b.value.tag == 5 && !put_children(b.value.block)) return std::nullopt;
  previous = 0;
  if (!put_children(tree.top_level)) return std::nullopt;

  support::Bytes& out = w.bytes();
  if (out.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const auto total = static_cast<std::uint32_t>(out.size());
  std::memcpy(out.data() + 8, &total, 4);
  // `out` is a reference to the writer's buffer, so without the move the whole archive would be
  // copied.
  return std::move(out);
}

std::optional<std::string> validate_tree(std::span<const std::uint8_t> bytes) {
  TreeView view;
  return view.decode(bytes);
}

// Clearing with the largest limit keeps the buffers, so a reused view need not allocate again.
// Records arrive before the pass has finished, so a failure clears the view a second time.
std::optional<std::string> TreeView::decode(std::span<const std::uint8_t> bytes) {
  clear(std::numeric_limits<std::size_t>::max());
  auto invalid = decode_tree(bytes, *this);
  if (invalid) clear(std::numeric_limits<std::size_t>::max());
  return invalid;
}

// decode_tree calls this after checking the counts against the archive's length, which bounds what
// is allocated here.
void TreeView::start(const TreeCounts& counts) {
  text_ends_.resize(counts.texts);
  entries_.resize(counts.entries);
  bares_.resize(counts.bares);
  comments_.resize(counts.comments);
  children_.resize(counts.children);
  top_.resize(counts.top);
}

// Empties the view, freeing each buffer whose capacity takes more than `keep` bytes. The swap is
// needed because clear() alone leaves a vector's memory allocated.
void TreeView::clear(std::size_t keep) {
  auto drop = [keep](auto& list) {
    if (list.capacity() * sizeof(list[0]) > keep)
      std::remove_reference_t<decltype(list)>().swap(list);
    else
      list.clear();
  };
  drop(text_ends_);
  drop(entries_);
  drop(bares_);
  drop(comments_);
  drop(children_);
  drop(top_);
  pool_ = {};
  comment_text_ = {};
}

// The loops stop once the writer has failed, and the check after the root is requested turns that
// into an empty result.
std::optional<support::Bytes> encode_errors(const CachedErrors& errors) {
  ar::Writer w;
  const ar::Ref list = w.list(errors.errors.size(), kParseError, 4);
  for (std::size_t i = 0; i < errors.errors.size() && !w.failed(); ++i) {
    const CachedParseError& e = errors.errors[i];
    const std::size_t at = list.offset + i * kParseError;
    w.put<std::uint8_t>(at, e.kind);
    w.put<std::uint32_t>(at + 4, e.line);
    w.put<std::uint16_t>(at + 8, e.column);
    w.put_ref(at + 12, w.text(e.message));
  }
  ar::Ref lines;
  if (errors.ignores) {
    const auto& src = errors.ignores->lines;
    lines = w.list(src.size(), kIgnoreLine, 4);
    for (std::size_t i = 0; i < src.size() && !w.failed(); ++i) {
      const std::size_t at = lines.offset + i * kIgnoreLine;
      w.put<std::uint32_t>(at, src[i].line);
      const ar::Ref codes = w.list(src[i].codes.size(), ar::kRefSize, 4);
      for (std::size_t c = 0; c < src[i].codes.size() && !w.failed(); ++c)
        w.put_ref(codes.offset + c * ar::kRefSize, w.text(src[i].codes[c]));
      w.put_ref(at + 4, codes);
    }
  }
  const std::size_t root = w.root(kErrorsRoot, 8);
  if (w.failed()) return std::nullopt;
  w.put_ref(root, list);
  // Tells an absent ignore section from one that is present but has no lines.
  w.put<std::uint8_t>(root + 8, errors.ignores ? 1 : 0);
  w.put<std::uint64_t>(root + 16, errors.ignores ? errors.ignores->word : 0);
  w.put_ref(root + 24, lines);
  return w.take();
}

std::variant<CachedErrors, std::string> decode_errors(std::span<const std::uint8_t> bytes) {
  static constexpr const char* kFailed = "error-cache archive failed validated access: ";
  ar::Validator v(bytes);
  const ar::Reader& r = v.reader();
  std::size_t root = 0;
  ar::Ref list;
  if (!v.root(kErrorsRoot, 8, root) || !v.list(root, kParseError, 4, list)) return kFailed + std::string(v.error());
  CachedErrors out;
  out.errors.reserve(list.count);
  for (std::size_t i = 0; i < list.count; ++i) {
    const std::size_t at = list.offset + i * kParseError;
    if (r.get<std::uint8_t>(at) != 0) v.fail("error kind out of range");
    // Each reference is validated before text_at follows it, and the text is copied into the
    // result.
    if (!v.text(at + 12)) return kFailed + std::string(v.error());
    out.errors.push_back(CachedParseError{0, r.get<std::uint32_t>(at + 4), r.get<std::uint16_t>(at + 8),
                                          std::string(r.text_at(at + 12))});
  }
  const std::uint8_t present = r.get<std::uint8_t>(root + 8);
  if (present > 1) v.fail("ignore section presence out of range");
  // When the section is absent, its word and line reference are not looked at.
  if (present == 1) {
    CachedIgnores ignores;
    ignores.word = r.get<std::uint64_t>(root + 16);
    ar::Ref lines;
    if (!v.list(root + 24, kIgnoreLine, 4, lines)) return kFailed + std::string(v.error());
    for (std::size_t i = 0; i < lines.count; ++i) {
      const std::size_t at = lines.offset + i * kIgnoreLine;
      ar::Ref codes;
      if (!v.list(at + 4, ar::kRefSize, 4, codes)) return kFailed + std::string(v.error());
      CachedIgnoreLine line{r.get<std::uint32_t>(at), {}};
      line.codes.reserve(codes.count);
      for (std::size_t c = 0; c < codes.count; ++c) {
        if (!v.text(codes.offset + c * ar::kRefSize)) return kFailed + std::string(v.error());
        line.codes.emplace_back(r.text_at(codes.offset + c * ar::kRefSize));
      }
      ignores.lines.push_back(std::move(line));
    }
    out.ignores = std::move(ignores);
  }
  // The range checks on the error kind and the presence byte do not return by themselves; their
  // failures are reported here at the latest.
  if (v.error()) return kFailed + std::string(v.error());
  return out;
}

}  // namespace qelvok::cache::archive_format
