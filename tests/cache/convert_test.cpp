// The archived tree: round trips through the archive, the archive's validation and the proofs of
// the conversion back.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "cache/archive_format.hpp"
#include "cache/convert.hpp"
#include "parser/parser.hpp"

namespace qelvok::cache {
namespace {

using parser::ParsedFile;
namespace st = string_table;

// Binary mode keeps the file's line endings as they are. A file that cannot be opened gives an
// empty string, not an error.
std::string read_fixture(const char* name) {
  std::ifstream in(std::string(QELVOK_SOURCE_DIR) + "/tests/fixtures/cache/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Record -> archive -> validation -> tree, or the refusal's text.
std::variant<ParsedFile, std::string> through_archive(const CachedTree& tree, const st::StringTable& strings) {
  auto bytes = archive_format::encode_tree(tree);
  if (!bytes) return std::string("encode failed");
  // The view is built only on bytes that passed validation. The prefix separates a refusal by the
  // archive check from one by from_archived, whose text is returned as it is. A test that expects
  // a convert constant thus also proves that the bytes themselves were accepted.
  if (auto invalid = archive_format::validate_tree(*bytes)) return "invalid: " + *invalid;
  auto loaded = convert::from_archived(archive_format::TreeView(*bytes), strings);
  if (auto* err = std::get_if<CacheError>(&loaded)) return err->detail;
  return std::move(std::get<ParsedFile>(loaded));
}

std::string text_of(const st::StringTable& strings, st::StringId id) { return st::resolve(strings, id).value_or("?"); }

// The size checks are fatal because the loops below index b by a's sizes. A fatal assertion leaves
// just this function, or just the lambda, so the calling test goes on.
void expect_same_tree(const ParsedFile& a, const ParsedFile& b) {
  ASSERT_EQ(a.entries.size(), b.entries.size());
  ASSERT_EQ(a.bare_values.size(), b.bare_values.size());
  ASSERT_EQ(a.comments.size(), b.comments.size());
  EXPECT_EQ(a.children, b.children);
  auto same_value = [&](const parser::Value& x, const parser::Value& y) {
    ASSERT_EQ(x.index(), y.index());
    if (std::holds_alternative<parser::Block>(x)) {
      // A block is compared through its own file, which turns it into its list of child
      // references.
      auto cx = a.block(x);
      auto cy = b.block(y);
      EXPECT_TRUE(std::equal(cx.begin(), cx.end(), cy.begin(), cy.end()));
    } else {
      EXPECT_TRUE(x == y);  // ids exact and folded, numbers, booleans
    }
  };
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    const auto& x = a.entries[i];
    const auto& y = b.entries[i];
    EXPECT_EQ(x.key, y.key) << i;
    same_value(x.value, y.value);
    EXPECT_EQ(x.op, y.op);
    EXPECT_EQ(x.start, y.start);
    EXPECT_EQ(x.after, y.after);
    EXPECT_EQ(x.value_start, y.value_start);
    EXPECT_EQ(x.value_end, y.value_end);
    EXPECT_EQ(x.colour, y.colour);
  }
  for (std::size_t i = 0; i < a.bare_values.size(); ++i) {
    same_value(a.bare_values[i].value, b.bare_values[i].value);
    EXPECT_EQ(a.bare_values[i].start, b.bare_values[i].start);
    EXPECT_EQ(a.bare_values[i].end, b.bare_values[i].end);
    EXPECT_EQ(a.bare_values[i].colour, b.bare_values[i].colour);
  }
  for (std::size_t i = 0; i < a.comments.size(); ++i) {
    EXPECT_EQ(a.comment_text_of(a.comments[i]), b.comment_text_of(b.comments[i]));
    EXPECT_EQ(a.comments[i].start, b.comments[i].start);
    EXPECT_EQ(a.comments[i].end, b.comments[i].end);
  }
}

TEST(CacheConvert, FixtureTreesRoundTripExactly) {
  const st::StringTable strings = st::new_table();
  for (const char* name : {"sample.txt", "broken.txt"}) {
    SCOPED_TRACE(name);
    const std::string text = read_fixture(name);
    ASSERT_FALSE(text.empty());
    for (bool drop_comments : {false, true}) {
      const ParsedFile parsed = parser::parse_text(text, strings, drop_comments);
      auto record = convert::to_archived(parsed, strings);
      ASSERT_TRUE(record);
      auto loaded = through_archive(*record, strings);
      ASSERT_TRUE(std::holds_alternative<ParsedFile>(loaded)) << std::get<std::string>(loaded);
      const ParsedFile& back = std::get<ParsedFile>(loaded);
      expect_same_tree(parsed, back);
      // expect_same_tree does not look at parse errors. The loaded tree must have none, whatever
      // the parser reported for the text.
      EXPECT_TRUE(back.errors.empty());
      EXPECT_FALSE(back.unclosed_quote_line);
    }
  }
}

TEST(CacheConvert, FreshTableGetsExactAndFoldedIds) {
  const st::StringTable writer = st::new_table();
  const ParsedFile parsed = parser::parse_string("Title = MyValue\ncolor = rgb { 1 2 3 }\nb = { x }", writer);
  auto record = convert::to_archived(parsed, writer);
  ASSERT_TRUE(record);
  // Ids belong to the table that made them, so the tree loaded into this second table is compared
  // by text. Both the exact and the folded spelling must be present in the reader's table.
  const st::StringTable reader = st::new_table();
  auto loaded = through_archive(*record, reader);
  ASSERT_TRUE(std::holds_alternative<ParsedFile>(loaded));
  const ParsedFile& back = std::get<ParsedFile>(loaded);
  EXPECT_EQ(text_of(reader, back.entries[0].key.exact), "Title");
  EXPECT_EQ(text_of(reader, back.entries[0].key.folded), "title");
  EXPECT_EQ(text_of(reader, std::get<parser::Token>(back.entries[0].value).text.exact), "MyValue");
  EXPECT_EQ(back.entries[1].colour, parser::kColourRgb);
  EXPECT_EQ(back.entries.back().colour, parser::kColourNone);
}

TEST(CacheConvert, EmptyFile) {
  const st::StringTable strings = st::new_table();
  auto record = convert::to_archived(parser::parse_string("", strings), strings);
  ASSERT_TRUE(record);
  // An empty file gives a default record, and loading it leaves comment_text null instead of
  // pointing to an empty pool.
  EXPECT_EQ(*record, CachedTree{});
  auto loaded = through_archive(*record, strings);
  ASSERT_TRUE(std::holds_alternative<ParsedFile>(loaded));
  EXPECT_TRUE(std::get<ParsedFile>(loaded).entries.empty());
  EXPECT_EQ(std::get<ParsedFile>(loaded).comment_text, nullptr);
}

TEST(CacheConvert, UnresolvableIdIsNotArchived) {
  const st::StringTable strings = st::new_table();
  ParsedFile parsed = parser::parse_string("a = b", strings);
  // An id far past the end of its shard resolves to nothing.
  std::get<parser::Token>(parsed.entries[0].value).text.exact = 0x01FFFFF0;
  // One id that does not resolve is enough to refuse the whole tree, although the key is
  // untouched.
  EXPECT_FALSE(convert::to_archived(parsed, strings));
}

CachedValue block_of(std::vector<CachedChildRef> children) {
  CachedValue v;
  // In these records tag 3 is an integer, 4 a boolean and 5 a block. A child reference is a kind
  // and an index: kind 0 points into entries, 1 into bare_values and 2 into comments.
  v.tag = 5;
  v.block = std::move(children);
  return v;
}

CachedEntry entry_with(CachedValue value) {
  CachedEntry e;
  e.key = "k";
  e.value = std::move(value);
  return e;
}

// A chain of `depth` nested clauses: entry i holds entry i - 1.
CachedTree chain(std::size_t depth) {
  CachedTree tree;
  CachedValue leaf;
  leaf.tag = 3;
  tree.entries.push_back(entry_with(block_of({})));
  // Children come before their parents in the list. For depth 3, entry 0 is an empty block, entry
  // 1 holds 0, entry 2 holds 1 and the top level holds 2. depth must be at least 1, as the top
  // level refers to depth - 1.
  for (std::size_t i = 1; i < depth; ++i)
    tree.entries.push_back(entry_with(block_of({CachedChildRef{0, static_cast<std::uint32_t>(i - 1)}})));
  tree.top_level.push_back(CachedChildRef{0, static_cast<std::uint32_t>(depth - 1)});
  return tree;
}

TEST(CacheConvert, NestingLimit) {
  const st::StringTable strings = st::new_table();
  // The limit lies exactly between these two: 257 nested clauses load and 258 are refused.
  EXPECT_TRUE(std::holds_alternative<ParsedFile>(through_archive(chain(257), strings)));
  auto refused = through_archive(chain(258), strings);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused), convert::kTooDeep);
}

TEST(CacheConvert, StructuralRefusals) {
  const st::StringTable strings = st::new_table();
  struct Case {
    const char* name;
    CachedTree tree;
    std::string_view expected;  // empty: loads
  };
  std::vector<Case> cases;
  {
    CachedTree t;  // an entry listing itself
    // Within one list a child must have a lower index than its parent, so an entry that points at
    // itself already breaks the order.
    t.entries.push_back(entry_with(block_of({CachedChildRef{0, 0}})));
    t.top_level = {{0, 0}};
    cases.push_back({"own index", t, convert::kChildOutOfOrder});
  }
  {
    CachedTree t;  // index equal to the list's length
    t.entries.push_back(entry_with(block_of({CachedChildRef{1, 0}})));
    t.top_level = {{0, 0}};
    cases.push_back({"bounds", t, convert::kChildOutOfBounds});
  }
  {
    CachedTree t;  // top level out of bounds
    t.top_level = {{2, 0}};
    cases.push_back({"top bounds", t, convert::kChildOutOfBounds});
  }
  {
    CachedTree t;  // a bare value's block listing an entry of higher index loads
    CachedBareValue b;
    // The order rule applies to a parent and child from the same list. Here a bare value holds an
    // entry, so their indexes are not compared and the tree loads.
    b.value = block_of({CachedChildRef{0, 0}});
    t.bare_values.push_back(b);
    CachedValue leaf;
    leaf.tag = 3;
    t.entries.push_back(entry_with(leaf));
    t.top_level = {{1, 0}};
    cases.push_back({"cross list", t, {}});
  }
  {
    CachedTree t;  // entry 0 holds bare value 0, which holds entry 0
    // Each step of the cycle changes the list, so the order rule does not catch it. The nesting
    // limit ends the descent, hence the expected kTooDeep.
    t.entries.push_back(entry_with(block_of({CachedChildRef{1, 0}})));
    CachedBareValue b;
    b.value = block_of({CachedChildRef{0, 0}});
    t.bare_values.push_back(b);
    t.top_level = {{0, 0}};
    cases.push_back({"cycle", t, convert::kTooDeep});
  }
  {
    CachedTree t;  // one record under two parents
    CachedValue leaf;
    leaf.tag = 4;
    leaf.bool_value = 1;
    t.entries.push_back(entry_with(leaf));
    t.entries.push_back(entry_with(block_of({CachedChildRef{0, 0}})));
    t.entries.push_back(entry_with(block_of({CachedChildRef{0, 0}})));
    // Both parents refer to a lower index and nothing is nested too deep, so order, bounds and
    // depth all pass. What fails is that entry 0 would belong to two parents.
    t.top_level = {{0, 1}, {0, 2}};
    cases.push_back({"shared record", t, convert::kUnsoundTree});
  }
  // Builds a file of comments alone. The ranges are half-open byte offsets into the shared pool,
  // and each comment is listed at the top level, so the range rules decide the case.
  auto comments = [](std::string text, std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges) {
    CachedTree t;
    t.comment_text = std::move(text);
    for (auto [s, e] : ranges) {
      t.top_level.push_back(CachedChildRef{2, static_cast<std::uint32_t>(t.comments.size())});
      t.comments.push_back(CachedComment{s, e, {}, {}});
    }
    return t;
  };
  // Sound ranges start at 0, each begins where the last ended, and the final one ends at the
  // pool's size. The last character takes two bytes, so the second comment runs from 2 to 5.
  cases.push_back({"comments ok", comments("#a#\xC3\xA9", {{0, 2}, {2, 5}}), {}});
  cases.push_back({"gap", comments("#a#b", {{0, 2}, {3, 4}}), convert::kCommentRangeOrder});
  cases.push_back({"overlap", comments("#a#b", {{0, 2}, {1, 4}}), convert::kCommentRangeOrder});
  cases.push_back({"past pool", comments("#a", {{0, 3}}), convert::kCommentRangeOrder});
  cases.push_back({"zero length", comments("#a", {{0, 0}, {0, 2}}), convert::kCommentRangeEmpty});
  // The pool is three bytes, # and a two-byte character. Offset 2 falls between those two bytes,
  // so a cut there would leave invalid UTF-8 on both sides.
  cases.push_back({"inside a character", comments("#\xC3\xA9", {{0, 2}, {2, 3}}), convert::kCommentRangeBoundary});
  cases.push_back({"pool longer", comments("#a#b", {{0, 2}}), convert::kCommentPoolUncovered});
  cases.push_back({"no comments, text", comments("#a", {}), convert::kCommentPoolUncovered});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = through_archive(c.tree, strings);
    if (c.expected.empty()) {
      EXPECT_TRUE(std::holds_alternative<ParsedFile>(result))
          << (std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "");
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(result));
      EXPECT_EQ(std::get<std::string>(result), c.expected);
    }
  }
}

TEST(CacheArchive, ValueDomainsAreRefusedBeforeConversion) {
  struct Case {
    const char* name;
    void (*spoil)(CachedTree&);
  };
  const Case cases[] = {
      {"child kind 3", [](CachedTree& t) { t.top_level[0].kind = 3; }},
      {"value tag 6", [](CachedTree& t) { t.entries[0].value.tag = 6; }},
      {"bool 2", [](CachedTree& t) { t.entries[1].value.bool_value = 2; }},
      {"operator 8", [](CachedTree& t) { t.entries[0].op = 8; }},
      {"colour 3", [](CachedTree& t) { t.entries[0].colour = 3; }},
      {"key not UTF-8", [](CachedTree& t) { t.entries[0].key = "\xC3"; }},
  };
  const st::StringTable strings = st::new_table();
  const ParsedFile parsed = parser::parse_string("a = x\nb = yes", strings);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree is converted afresh for each case, so one spoiled field does not carry over to the
    // next.
    CachedTree tree = *convert::to_archived(parsed, strings);
    c.spoil(tree);
    auto bytes = archive_format::encode_tree(tree);
    ASSERT_TRUE(bytes);
    // validate_tree returns the text of a refusal and nothing for valid bytes, so true means
    // refused. The encoder has written the bad value without objection, which leaves the check to
    // this function.
    EXPECT_TRUE(archive_format::validate_tree(*bytes));
  }
}

// A tree archive written field by field: the header with its counts, the text pool, then the
// numbers given (LEB128; `raw8` puts 8 raw bytes).
struct HandArchive {
  std::uint32_t counts[8] = {};  // texts, text bytes, entries, bares, comments, children, top, comment bytes
  std::string pool;
  support::Bytes stream;
  // Writes seven bits per byte, lowest first, with the top bit set on all but the last byte: 65536
  // becomes 80 80 04 in hex.
  HandArchive& number(std::uint64_t v) {
    while (v >= 0x80) {
      stream.push_back(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    stream.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  HandArchive& byte(std::uint8_t b) {
    stream.push_back(b);
    return *this;
  }
  // An entry of tag 3 (integer 0) or 5 (block of `count`) on line 0 (one line), columns 0.
  HandArchive& entry(std::uint8_t tag, std::uint64_t key, std::uint64_t payload) {
    // After the key and the payload come five numbers, the line first and then the column. Nothing
    // here updates or checks counts, so a case must set them to match, or not, itself.
    byte(tag).byte(255).number(key).number(payload);
    for (int k = 0; k < 5; ++k) number(0);
    return *this;
  }
  support::Bytes bytes() const {
    // The header is 48 bytes: the mark at 0, the layout at 4, the total length at 8, the eight
    // counts from 12 to 43 and zeros in the last four. The length is written last, once the pool
    // and the stream have been added.
    support::Bytes out(48, 0);
    std::memcpy(out.data(), "QZTR", 4);
    const std::uint32_t layout = 3;
    std::memcpy(out.data() + 4, &layout, 4);
    std::memcpy(out.data() + 12, counts, sizeof counts);
    out.insert(out.end(), pool.begin(), pool.end());
    out.insert(out.end(), stream.begin(), stream.end());
    const auto total = static_cast<std::uint32_t>(out.size());
    std::memcpy(out.data() + 8, &total, 4);
    return out;
  }
};

TEST(CacheArchive, HandWrittenArchivesAreCheckedFieldByField) {
  // One text "ab" and one integer entry keyed by it: the base every case spoils.
  auto base = [] {
    // The stream is left empty. A case first writes the text's length, 2 if sound, then the entry,
    // and finish adds the top level.
    HandArchive a;
    a.counts[0] = 1;
    a.counts[1] = 2;
    a.counts[2] = 1;
    a.counts[6] = 1;
    a.pool = "ab";
    return a;
  };
  auto finish = [](HandArchive a) {
    a.number(0);  // the top level: entry 0
    return a.bytes();
  };
  struct Case {
    const char* name;
    support::Bytes bytes;
    std::optional<std::string> expected;
  };
  std::vector<Case> cases;
  cases.push_back({"sound", finish(base().number(2).entry(3, 0, 0)), std::nullopt});
  // The pool holds two bytes: a length of 3 reads past it, and the length of 1 in the next case
  // leaves b without a text.
  cases.push_back({"text past the pool", finish(base().number(3).entry(3, 0, 0)),
                   "archive text lies outside the text pool"});
  cases.push_back({"pool not covered", finish(base().number(1).entry(3, 0, 0)),
                   "archive text pool is not covered by its texts"});
  cases.push_back({"key index", finish(base().number(2).entry(3, 1, 0)), "cache text index out of range"});
  {
    // Two child counts whose 64-bit sum wraps round to the one child there is.
    HandArchive a = base();
    a.counts[2] = 2;
    a.counts[5] = 1;
    // 2^63 + (2^63 + 1) is 2^64 + 1, which is 1 in 64 bits and equals the child count in the
    // header. A plain sum compared at the end would accept this, so each count has to be bounded
    // before it is added.
    a.number(2).entry(5, 0, std::uint64_t{1} << 63).entry(5, 0, (std::uint64_t{1} << 63) + 1);
    a.number(0);
    cases.push_back({"wrapping child counts", finish(a), "cache block children do not tile their list"});
  }
  {
    HandArchive a = base().number(2);
    a.byte(3).byte(255).number(0).number(0).number(0);
    a.number(65536);  // a column past 16 bits
    for (int k = 0; k < 3; ++k) a.number(0);
    cases.push_back({"column", finish(a), "archive ends inside a record or holds a malformed number"});
  }
  {
    HandArchive a = base().number(2);
    a.byte(3).byte(255).number(0).number(0).number(std::uint64_t{1} << 33);  // a line past 32 bits
    for (int k = 0; k < 4; ++k) a.number(0);
    cases.push_back({"line", finish(a), "archive ends inside a record or holds a malformed number"});
  }
  {
    HandArchive a = base();
    // Ten bytes carry 70 bits, all set, and the byte 0 after them ends the number. A reader that
    // just shifts would lose the upper bits and go on with a wrong length.
    for (int k = 0; k < 10; ++k) a.byte(0xFF);  // a length of more than 64 bits
    a.byte(0);
    cases.push_back({"overlong number", finish(a.entry(3, 0, 0)),
                     "archive ends inside a record or holds a malformed number"});
  }
  {
    support::Bytes b = finish(base().number(2).entry(3, 0, 0));
    // The length in the header is raised along with the bytes, so it agrees with the size. The
    // refusal must come from the extra byte, which belongs to no section.
    b.push_back(0);
    const auto total = static_cast<std::uint32_t>(b.size());
    std::memcpy(b.data() + 8, &total, 4);
    cases.push_back({"trailing byte", b, "archive length does not match its sections"});
  }
  {
    HandArchive a = base();
    a.counts[2] = 0xFFFFFFFF;  // more entries than bytes: refused before anything is reserved
    cases.push_back({"entry count", finish(a.number(2).entry(3, 0, 0)),
                     "archive length does not match its sections"});
  }
  const st::StringTable strings = st::new_table();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(archive_format::validate_tree(c.bytes), c.expected);
    if (!c.expected) {
      auto loaded = convert::from_archived(archive_format::TreeView(c.bytes), strings);
      ASSERT_TRUE(std::holds_alternative<ParsedFile>(loaded));
      EXPECT_EQ(text_of(strings, std::get<ParsedFile>(loaded).entries[0].key.exact), "ab");
    }
  }
}

TEST(CacheArchive, DamagedBytesNeverPassUnnoticedOrCrash) {
  const st::StringTable strings = st::new_table();
  const ParsedFile parsed = parser::parse_string(read_fixture("sample.txt"), strings);
  const support::Bytes bytes = *archive_format::encode_tree(*convert::to_archived(parsed, strings));
  // The undamaged bytes must pass, or the refusals below would prove nothing.
  ASSERT_FALSE(archive_format::validate_tree(bytes));
  // Every truncation is refused (the header records the length; the numbers run to the end).
  for (std::size_t cut = 0; cut < bytes.size(); cut += 7) {
    support::Bytes shorter(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_TRUE(archive_format::validate_tree(shorter)) << cut;
  }
  // A header count changed by one never validates.
  for (std::size_t at = 12; at < 44; at += 4) {
    support::Bytes copy = bytes;
    std::uint32_t v = 0;
    std::memcpy(&v, copy.data() + at, 4);
    ++v;
    std::memcpy(copy.data() + at, &v, 4);
    EXPECT_TRUE(archive_format::validate_tree(copy)) << at;
  }
  // Any single flipped byte either still validates or is refused; what validates converts or
  // is refused with a message, never crashes.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    support::Bytes copy = bytes;
    copy[i] ^= 0x5A;
    // Conversion is run only on bytes that validate, as in through_archive. Its result is dropped,
    // since a tree and an error are both acceptable here.
    if (archive_format::validate_tree(copy)) continue;
    (void)convert::from_archived(archive_format::TreeView(copy), strings);
  }
}

}  // namespace
}  // namespace qelvok::cache
