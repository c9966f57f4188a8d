#include "cache/archive_format.hpp"

#include <bit>
#include <cstddef>
#include <limits>

#include <boost/unordered/unordered_flat_map.hpp>

#include "string_table/string_table.hpp"
#include "support/text_decode.hpp"

namespace qelvok::cache::archive_format {

namespace ar = support::archive;

namespace {

constexpr std::uint8_t kTreeMagic[4] = {'Q', 'Z', 'T', 'R'};
constexpr std::uint32_t kTreeLayout = 2;
constexpr std::size_t kHeader = 48;
constexpr std::uint8_t kNoColour = 255;
// A child's index must leave room for its two kind bits.
constexpr std::uint64_t kMaxChildIndex = (std::uint64_t{1} << 30) - 1;

static_assert(sizeof(EntryRecord) == 40 && offsetof(EntryRecord, payload) == 8 && offsetof(EntryRecord, lines) == 16 &&
              offsetof(EntryRecord, columns) == 32);
static_assert(sizeof(BareRecord) == 24 && offsetof(BareRecord, start_line) == 8 && offsetof(BareRecord, tag) == 20);
static_assert(sizeof(CommentRecord) == 20 && offsetof(CommentRecord, start_column) == 16);

constexpr std::size_t kErrorsRoot = 32;
constexpr std::size_t kParseError = 20;
constexpr std::size_t kIgnoreLine = 12;

constexpr std::uint64_t round8(std::uint64_t n) { return (n + 7) / 8 * 8; }

// Where each section starts, from the header's counts; all in 64 bits, so no count can wrap.
struct Sections {
  std::uint64_t texts, text_bytes, entries, bares, comments, children, top, comment_bytes;
  std::uint64_t ends_at, entries_at, bares_at, comments_at, children_at, top_at, pool_at, comment_text_at, total;
};

Sections sections(const std::uint32_t (&counts)[8]) {
  Sections s{counts[0], counts[1], counts[2], counts[3], counts[4], counts[5], counts[6], counts[7],
             0, 0, 0, 0, 0, 0, 0, 0, 0};
  s.ends_at = kHeader;
  s.entries_at = s.ends_at + round8(4 * s.texts);
  s.bares_at = s.entries_at + s.entries * sizeof(EntryRecord);
  s.comments_at = s.bares_at + s.bares * sizeof(BareRecord);
  s.children_at = s.comments_at + round8(s.comments * sizeof(CommentRecord));
  s.top_at = s.children_at + round8(4 * s.children);
  s.pool_at = s.top_at + round8(4 * s.top);
  s.comment_text_at = s.pool_at + round8(s.text_bytes);
  s.total = s.comment_text_at + round8(s.comment_bytes);
  return s;
}

template <class T>
T load(std::span<const std::uint8_t> bytes, std::size_t at) {
  T out{};
  if (at <= bytes.size() && sizeof(T) <= bytes.size() - at) std::memcpy(&out, bytes.data() + at, sizeof(T));
  return out;
}

template <class T>
void store(support::Bytes& out, std::size_t at, const T& value) {
  std::memcpy(out.data() + at, &value, sizeof(T));
}

std::uint32_t pack(const CachedChildRef& c) { return c.index << 2 | (c.kind & 3u); }

bool has_text(std::uint8_t tag) { return tag == 0 || tag == 1; }

// The payload of a value: its text's index, its number, its bool or its child count.
std::uint64_t payload_of(const CachedValue& v, std::uint32_t text_index) {
  switch (v.tag) {
    case 0:
    case 1:
      return text_index;
    case 2:
      return std::bit_cast<std::uint64_t>(v.float_value);
    case 3:
      return static_cast<std::uint64_t>(v.int_value);
    case 4:
      return v.bool_value;
    case 5:
      return v.block.size();
    default:
      return 0;
  }
}

// The domain of a stored value: its tag, its text inside the pool, its bool 0 or 1; a block's
// children are counted into `children`, which may not pass `child_limit` (so no count, however
// large, can wrap the sum).
const char* check_value(std::uint8_t tag, std::uint64_t payload, std::uint64_t texts, std::uint64_t& children,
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

}  // namespace

std::optional<support::Bytes> encode_tree(const CachedTree& tree) {
  // The pool: each distinct text once, in the order of first use.
  boost::unordered_flat_map<std::string_view, std::uint32_t, string_table::detail::TextHash> index;
  std::vector<std::string_view> texts;
  std::uint64_t text_bytes = 0;
  auto number = [&](std::string_view text) {
    auto [it, inserted] = index.try_emplace(text, static_cast<std::uint32_t>(texts.size()));
    if (inserted) {
      texts.push_back(text);
      text_bytes += text.size();
    }
    return it->second;
  };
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
    if (e.value.tag == 5) children += e.value.block.size();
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
  const std::uint64_t counts64[8] = {texts.size(),         text_bytes, tree.entries.size(), tree.bare_values.size(),
                                     tree.comments.size(), children,   tree.top_level.size(), tree.comment_text.size()};
  std::uint32_t counts[8];
  for (int k = 0; k < 8; ++k) {
    if (counts64[k] > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    counts[k] = static_cast<std::uint32_t>(counts64[k]);
  }
  const Sections s = sections(counts);
  if (s.total > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

  support::Bytes out(static_cast<std::size_t>(s.total), 0);
  std::memcpy(out.data(), kTreeMagic, 4);
  store<std::uint32_t>(out, 4, kTreeLayout);
  store<std::uint32_t>(out, 8, static_cast<std::uint32_t>(s.total));
  for (int k = 0; k < 8; ++k) store<std::uint32_t>(out, 12 + 4 * k, counts[k]);

  std::uint64_t end = 0;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    std::memcpy(out.data() + s.pool_at + end, texts[t].data(), texts[t].size());
    end += texts[t].size();
    store<std::uint32_t>(out, s.ends_at + 4 * t, static_cast<std::uint32_t>(end));
  }
  std::size_t child = 0;
  auto put_children = [&](const std::vector<CachedChildRef>& list) {
    for (const CachedChildRef& c : list) {
      if (c.index > kMaxChildIndex) return false;
      store<std::uint32_t>(out, s.children_at + 4 * child++, pack(c));
    }
    return true;
  };
  std::uint32_t previous_line = 0;
  for (std::size_t i = 0; i < tree.entries.size(); ++i) {
    const CachedEntry& e = tree.entries[i];
    EntryRecord r{};
    r.key = entry_texts[2 * i];
    r.tag = e.value.tag;
    r.op = e.op;
    r.colour = e.colour.value_or(kNoColour);
    r.payload = payload_of(e.value, entry_texts[2 * i + 1]);
    // Lines as differences (wrapping): the first from the previous entry's first line, the
    // others from the entry's own; mostly zero, which the compressor folds away.
    r.lines[0] = e.positions[0].line - previous_line;
    previous_line = e.positions[0].line;
    for (int p = 0; p < 4; ++p) {
      if (p > 0) r.lines[p] = e.positions[p].line - e.positions[0].line;
      r.columns[p] = e.positions[p].column;
    }
    store(out, s.entries_at + i * sizeof(EntryRecord), r);
    if (e.value.tag == 5 && !put_children(e.value.block)) return std::nullopt;
  }
  previous_line = 0;
  for (std::size_t j = 0; j < tree.bare_values.size(); ++j) {
    const CachedBareValue& b = tree.bare_values[j];
    BareRecord r{};
    r.payload = payload_of(b.value, bare_texts[j]);
    r.start_line = b.start.line - previous_line;  // as for entries
    previous_line = b.start.line;
    r.end_line = b.end.line - b.start.line;
    r.start_column = b.start.column;
    r.end_column = b.end.column;
    r.tag = b.value.tag;
    r.colour = b.colour.value_or(kNoColour);
    store(out, s.bares_at + j * sizeof(BareRecord), r);
    if (b.value.tag == 5 && !put_children(b.value.block)) return std::nullopt;
  }
  previous_line = 0;
  for (std::size_t k = 0; k < tree.comments.size(); ++k) {
    const CachedComment& c = tree.comments[k];
    const CommentRecord r{c.text_start, c.text_end, c.start.line - previous_line, c.end.line - c.start.line,
                          c.start.column, c.end.column};
    previous_line = c.start.line;
    store(out, s.comments_at + k * sizeof(CommentRecord), r);
  }
  for (std::size_t k = 0; k < tree.top_level.size(); ++k) {
    if (tree.top_level[k].index > kMaxChildIndex) return std::nullopt;
    store<std::uint32_t>(out, s.top_at + 4 * k, pack(tree.top_level[k]));
  }
  if (!tree.comment_text.empty())
    std::memcpy(out.data() + s.comment_text_at, tree.comment_text.data(), tree.comment_text.size());
  return out;
}

std::optional<std::string> validate_tree(std::span<const std::uint8_t> bytes) {
  auto fail = [](const char* text) { return std::optional<std::string>(text); };
  if (bytes.size() < kHeader) return fail("archive is too short for its header");
  if (std::memcmp(bytes.data(), kTreeMagic, 4) != 0 || load<std::uint32_t>(bytes, 4) != kTreeLayout)
    return fail("archive is not a tree archive of this layout");
  std::uint32_t counts[8];
  for (int k = 0; k < 8; ++k) counts[k] = load<std::uint32_t>(bytes, 12 + 4 * k);
  const Sections s = sections(counts);
  if (load<std::uint32_t>(bytes, 8) != bytes.size() || s.total != bytes.size() || load<std::uint32_t>(bytes, 44) != 0)
    return fail("archive length does not match its sections");

  // The pool: ends in order up to its length, valid UTF-8, every text starting on a character.
  const std::string_view pool(reinterpret_cast<const char*>(bytes.data() + s.pool_at), s.text_bytes);
  std::uint64_t previous = 0;
  for (std::uint64_t t = 0; t < s.texts; ++t) {
    const std::uint64_t end = load<std::uint32_t>(bytes, s.ends_at + 4 * t);
    if (end < previous || end > s.text_bytes) return fail("archive text lies outside the text pool");
    if (end < s.text_bytes && (static_cast<unsigned char>(pool[end]) & 0xC0) == 0x80)
      return fail("archive text is not valid UTF-8");
    previous = end;
  }
  if (previous != s.text_bytes) return fail("archive text pool is not covered by its texts");
  if (!support::is_valid_utf8(pool)) return fail("archive text is not valid UTF-8");
  if (!support::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data() + s.comment_text_at),
                                               s.comment_bytes)))
    return fail("archive text is not valid UTF-8");

  std::uint64_t children = 0;
  for (std::uint64_t i = 0; i < s.entries; ++i) {
    const EntryRecord r = detail::read_entry(bytes.data() + s.entries_at + i * sizeof(EntryRecord));
    if (r.key >= s.texts) return fail("cache text index out of range");
    if (const char* bad = check_value(r.tag, r.payload, s.texts, children, s.children)) return fail(bad);
    if (r.op > 7) return fail("cache operator out of range");
    if (r.colour > 2 && r.colour != kNoColour) return fail("cache colour out of range");
  }
  for (std::uint64_t j = 0; j < s.bares; ++j) {
    const BareRecord r = detail::read_bare(bytes.data() + s.bares_at + j * sizeof(BareRecord));
    if (const char* bad = check_value(r.tag, r.payload, s.texts, children, s.children)) return fail(bad);
    if (r.colour > 2 && r.colour != kNoColour) return fail("cache colour out of range");
  }
  if (children != s.children) return fail("cache block children do not tile their list");
  for (const auto& [at, count] : {std::pair{s.children_at, s.children}, std::pair{s.top_at, s.top}})
    for (std::uint64_t c = 0; c < count; ++c)
      if ((detail::field<std::uint32_t>(bytes.data() + at + 4 * c) & 3) == 3)
        return fail("cache child kind out of range");
  return std::nullopt;
}

TreeView::TreeView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
  if (bytes.size() < kHeader) return;
  std::uint32_t counts[8];
  for (int k = 0; k < 8; ++k) counts[k] = load<std::uint32_t>(bytes, 12 + 4 * k);
  const Sections s = sections(counts);
  if (s.total != bytes.size()) return;  // not validated: reads nothing
  text_count_ = s.texts;
  entry_count_ = s.entries;
  bare_count_ = s.bares;
  comment_count_ = s.comments;
  child_count_ = s.children;
  top_count_ = s.top;
  ends_at_ = s.ends_at;
  entries_at_ = s.entries_at;
  bares_at_ = s.bares_at;
  comments_at_ = s.comments_at;
  children_at_ = s.children_at;
  top_at_ = s.top_at;
  pool_at_ = s.pool_at;
  pool_bytes_ = s.text_bytes;
  comment_text_at_ = s.comment_text_at;
  comment_text_bytes_ = s.comment_bytes;
}

std::string_view TreeView::text(std::size_t i) const {
  if (i >= text_count_) return {};
  const std::size_t start = i == 0 ? 0 : load<std::uint32_t>(bytes_, ends_at_ + 4 * (i - 1));
  const std::size_t end = load<std::uint32_t>(bytes_, ends_at_ + 4 * i);
  if (start > end || end > pool_bytes_) return {};
  return std::string_view(reinterpret_cast<const char*>(bytes_.data() + pool_at_ + start), end - start);
}

std::string_view TreeView::comment_text() const {
  return std::string_view(reinterpret_cast<const char*>(bytes_.data() + comment_text_at_), comment_text_bytes_);
}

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
    if (!v.text(at + 12)) return kFailed + std::string(v.error());
    out.errors.push_back(CachedParseError{0, r.get<std::uint32_t>(at + 4), r.get<std::uint16_t>(at + 8),
                                          std::string(r.text_at(at + 12))});
  }
  const std::uint8_t present = r.get<std::uint8_t>(root + 8);
  if (present > 1) v.fail("ignore section presence out of range");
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
  if (v.error()) return kFailed + std::string(v.error());
  return out;
}

}  // namespace qelvok::cache::archive_format
