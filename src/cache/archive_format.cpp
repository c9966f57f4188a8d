#include "cache/archive_format.hpp"

namespace qelvok::cache::archive_format {

namespace ar = support::archive;

namespace {

constexpr std::size_t kTreeRoot = 40;
constexpr std::size_t kEntry = 64;
constexpr std::size_t kBare = 32;
constexpr std::size_t kComment = 24;
constexpr std::size_t kChild = 8;
constexpr std::size_t kEntryPositions[4] = {28, 36, 44, 52};

constexpr std::size_t kErrorsRoot = 32;
constexpr std::size_t kParseError = 20;
constexpr std::size_t kIgnoreLine = 12;

void write_children(ar::Writer& w, std::size_t ref_at, const std::vector<CachedChildRef>& children) {
  const ar::Ref ref = w.list(children.size(), kChild, 4);
  if (w.failed()) return;
  for (std::size_t i = 0; i < children.size(); ++i) {
    w.put<std::uint8_t>(ref.offset + i * kChild, children[i].kind);
    w.put<std::uint32_t>(ref.offset + i * kChild + 4, children[i].index);
  }
  w.put_ref(ref_at, ref);
}

// The value's scalar fields now; its text or block list appended after what came before.
void write_value(ar::Writer& w, std::size_t at, const CachedValue& v) {
  w.put<std::uint8_t>(at, v.tag);
  switch (v.tag) {
    case 0:
    case 1:
      w.put_ref(at + 4, w.text(v.text));
      break;
    case 2:
      w.put<double>(at + 8, v.float_value);
      break;
    case 3:
      w.put<std::int64_t>(at + 8, v.int_value);
      break;
    case 4:
      w.put<std::uint8_t>(at + 1, v.bool_value);
      break;
    case 5:
      write_children(w, at + 4, v.block);
      break;
    default:
      break;
  }
}

void write_position(ar::Writer& w, std::size_t at, CachedPosition p) {
  w.put<std::uint32_t>(at, p.line);
  w.put<std::uint16_t>(at + 4, p.column);
}

void write_colour(ar::Writer& w, std::size_t at, const std::optional<std::uint8_t>& colour) {
  w.put<std::uint8_t>(at, colour ? 1 : 0);
  w.put<std::uint8_t>(at + 1, colour.value_or(0));
}

bool check_children(ar::Validator& v, std::size_t ref_at) {
  ar::Ref list;
  if (!v.list(ref_at, kChild, 4, list)) return false;
  for (std::size_t i = 0; i < list.count; ++i)
    if (v.reader().get<std::uint8_t>(list.offset + i * kChild) > 2) return v.fail("cache child kind out of range");
  return true;
}

bool check_value(ar::Validator& v, std::size_t at) {
  const std::uint8_t tag = v.reader().get<std::uint8_t>(at);
  switch (tag) {
    case 0:
    case 1:
      return v.text(at + 4);
    case 4:
      if (v.reader().get<std::uint8_t>(at + 1) > 1) return v.fail("cache bool value out of range");
      return true;
    case 5:
      return check_children(v, at + 4);
    case 2:
    case 3:
      return true;
    default:
      return v.fail("cache value tag out of range");
  }
}

bool check_colour(ar::Validator& v, std::size_t at) {
  const std::uint8_t present = v.reader().get<std::uint8_t>(at);
  if (present > 1) return v.fail("cache colour presence out of range");
  if (present == 1 && v.reader().get<std::uint8_t>(at + 1) > 2) return v.fail("cache colour out of range");
  return true;
}

}  // namespace

std::optional<support::Bytes> encode_tree(const CachedTree& tree) {
  ar::Writer w;
  // Visiting order of the validator: top level, entries (each with its texts and block), bare
  // values (likewise), comments, comment text, root.
  struct Refs {
    ar::Ref top, entries, bares, comments, text;
  } refs;
  {
    refs.top = w.list(tree.top_level.size(), kChild, 4);
    for (std::size_t i = 0; i < tree.top_level.size() && !w.failed(); ++i) {
      w.put<std::uint8_t>(refs.top.offset + i * kChild, tree.top_level[i].kind);
      w.put<std::uint32_t>(refs.top.offset + i * kChild + 4, tree.top_level[i].index);
    }
  }
  refs.entries = w.list(tree.entries.size(), kEntry, 8);
  for (std::size_t i = 0; i < tree.entries.size() && !w.failed(); ++i) {
    const CachedEntry& e = tree.entries[i];
    const std::size_t at = refs.entries.offset + i * kEntry;
    w.put_ref(at, w.text(e.key));
    write_value(w, at + 8, e.value);
    w.put<std::uint8_t>(at + 24, e.op);
    for (int p = 0; p < 4; ++p) write_position(w, at + kEntryPositions[p], e.positions[p]);
    write_colour(w, at + 58, e.colour);
  }
  refs.bares = w.list(tree.bare_values.size(), kBare, 8);
  for (std::size_t i = 0; i < tree.bare_values.size() && !w.failed(); ++i) {
    const CachedBareValue& b = tree.bare_values[i];
    const std::size_t at = refs.bares.offset + i * kBare;
    write_value(w, at, b.value);
    write_position(w, at + 16, b.start);
    write_position(w, at + 24, b.end);
    write_colour(w, at + 30, b.colour);
  }
  refs.comments = w.list(tree.comments.size(), kComment, 4);
  for (std::size_t i = 0; i < tree.comments.size() && !w.failed(); ++i) {
    const CachedComment& c = tree.comments[i];
    const std::size_t at = refs.comments.offset + i * kComment;
    w.put<std::uint32_t>(at, c.text_start);
    w.put<std::uint32_t>(at + 4, c.text_end);
    write_position(w, at + 8, c.start);
    write_position(w, at + 16, c.end);
  }
  refs.text = w.text(tree.comment_text);
  const std::size_t root = w.root(kTreeRoot, 8);
  if (w.failed()) return std::nullopt;
  w.put_ref(root, refs.top);
  w.put_ref(root + 8, refs.entries);
  w.put_ref(root + 16, refs.bares);
  w.put_ref(root + 24, refs.comments);
  w.put_ref(root + 32, refs.text);
  return w.take();
}

std::optional<std::string> validate_tree(std::span<const std::uint8_t> bytes) {
  ar::Validator v(bytes);
  const ar::Reader& r = v.reader();
  std::size_t root = 0;
  ar::Ref list;
  bool ok = v.root(kTreeRoot, 8, root) && check_children(v, root);
  if (ok && v.list(root + 8, kEntry, 8, list)) {
    for (std::size_t i = 0; ok && i < list.count; ++i) {
      const std::size_t at = list.offset + i * kEntry;
      ok = v.text(at) && check_value(v, at + 8) && check_colour(v, at + 58);
      if (ok && r.get<std::uint8_t>(at + 24) > 7) ok = v.fail("cache operator out of range");
    }
  }
  if (ok && v.list(root + 16, kBare, 8, list)) {
    for (std::size_t i = 0; ok && i < list.count; ++i) {
      const std::size_t at = list.offset + i * kBare;
      ok = check_value(v, at) && check_colour(v, at + 30);
    }
  }
  if (ok) ok = v.list(root + 24, kComment, 4, list) && v.text(root + 32);
  if (v.error()) return std::string(v.error());
  return std::nullopt;
}

TreeView::TreeView(std::span<const std::uint8_t> bytes) : reader_(bytes) {
  const std::size_t tail = kTreeRoot + ar::kTrailerSize;
  const std::size_t root = bytes.size() >= tail ? bytes.size() - tail : 0;
  top_level_ = reader_.ref(root);
  entries_ = reader_.ref(root + 8);
  bare_values_ = reader_.ref(root + 16);
  comments_ = reader_.ref(root + 24);
  comment_text_ = reader_.ref(root + 32);
}

CachedChildRef TreeView::child(ar::Ref list, std::size_t i) const {
  const std::size_t at = list.offset + i * kChild;
  return CachedChildRef{reader_.get<std::uint8_t>(at), reader_.get<std::uint32_t>(at + 4)};
}

ValueView TreeView::value_at(std::size_t at) const {
  ValueView out;
  out.tag = reader_.get<std::uint8_t>(at);
  switch (out.tag) {
    case 0:
    case 1:
      out.text = reader_.text_at(at + 4);
      break;
    case 2:
      out.float_value = reader_.get<double>(at + 8);
      break;
    case 3:
      out.int_value = reader_.get<std::int64_t>(at + 8);
      break;
    case 4:
      out.bool_value = reader_.get<std::uint8_t>(at + 1) != 0;
      break;
    default:
      out.block = reader_.ref(at + 4);
      break;
  }
  return out;
}

CachedPosition TreeView::position_at(std::size_t at) const {
  return CachedPosition{reader_.get<std::uint32_t>(at), reader_.get<std::uint16_t>(at + 4)};
}

std::string_view TreeView::entry_key(std::size_t i) const { return reader_.text_at(entries_.offset + i * kEntry); }
ValueView TreeView::entry_value(std::size_t i) const { return value_at(entries_.offset + i * kEntry + 8); }
std::uint8_t TreeView::entry_operator(std::size_t i) const {
  return reader_.get<std::uint8_t>(entries_.offset + i * kEntry + 24);
}
CachedPosition TreeView::entry_position(std::size_t i, int which) const {
  return position_at(entries_.offset + i * kEntry + kEntryPositions[which & 3]);
}
std::uint8_t TreeView::entry_colour(std::size_t i) const {
  const std::size_t at = entries_.offset + i * kEntry + 58;
  return reader_.get<std::uint8_t>(at) ? reader_.get<std::uint8_t>(at + 1) : 255;
}
ValueView TreeView::bare_value(std::size_t i) const { return value_at(bare_values_.offset + i * kBare); }
CachedPosition TreeView::bare_start(std::size_t i) const { return position_at(bare_values_.offset + i * kBare + 16); }
CachedPosition TreeView::bare_end(std::size_t i) const { return position_at(bare_values_.offset + i * kBare + 24); }
std::uint8_t TreeView::bare_colour(std::size_t i) const {
  const std::size_t at = bare_values_.offset + i * kBare + 30;
  return reader_.get<std::uint8_t>(at) ? reader_.get<std::uint8_t>(at + 1) : 255;
}
CachedComment TreeView::comment(std::size_t i) const {
  const std::size_t at = comments_.offset + i * kComment;
  return CachedComment{reader_.get<std::uint32_t>(at), reader_.get<std::uint32_t>(at + 4), position_at(at + 8),
                       position_at(at + 16)};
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
