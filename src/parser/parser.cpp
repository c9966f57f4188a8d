#include "parser/parser.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <system_error>

#include "profiling/log.hpp"
#include "support/unicode.hpp"

namespace qelvok::parser {
namespace {

namespace uni = support::unicode;

// ASCII character classes.
enum : std::uint8_t { kKey = 1, kValue = 2, kGuard = 4, kDigit = 8, kSpace = 16 };

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0x21; c <= 0x7E; ++c) {
    std::uint8_t v = kKey | kValue;
    switch (c) {
      case '#': case '=': case '{': case '}': case '~':
        v = 0;
        break;
      case '%': case '*': case '+': case ',': case '/': case ';': case '\\': case '`':
        v = kValue;
        break;
      case '"':
        v = kKey;  // a key character when not the first one; never a value character
        break;
      default:
        break;
    }
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) v |= kGuard;
    if (c >= '0' && c <= '9') v |= kDigit;
    t[c] = v;
  }
  t[' '] = t['\t'] = t['\n'] = t['\v'] = t['\f'] = t['\r'] = kSpace;
  return t;
}
constexpr std::array<std::uint8_t, 256> kClass = make_classes();

bool non_ascii_key(char32_t c) { return uni::is_alphabetic(c) || uni::is_numeric(c); }
bool non_ascii_value(char32_t c) { return c == 0x2019 || uni::is_alphabetic(c) || uni::is_numeric(c); }

std::string fill(std::string_view pattern, std::string_view value) {
  std::string out;
  auto at = pattern.find("{}");
  if (at == std::string_view::npos) return std::string(pattern);
  out.reserve(pattern.size() + value.size());
  out.append(pattern.substr(0, at));
  out.append(value);
  out.append(pattern.substr(at + 2));
  return out;
}

std::uint32_t clamp32(std::size_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

// Lists reused from one parse to the next on a thread, so that a parse does not grow its lists
// step by step; the finished tree gets exact-size copies.
struct Scratch {
  std::vector<Entry> entries;
  std::vector<BareValue> bare_values;
  std::vector<Comment> comments;
  std::vector<ChildRef> block_children;
  std::vector<ChildRef> stack;
  std::string comment_pool;
  std::string quoted;

  void clear() {
    entries.clear();
    bare_values.clear();
    comments.clear();
    block_children.clear();
    stack.clear();
    comment_pool.clear();
    quoted.clear();
  }
  // Makes room for a large text's entries and block children at once, from the count of operator
  // characters (every entry has one; those in comments and strings only add spare room), so the
  // lists do not grow and copy themselves step by step.
  void reserve_for(std::string_view text) {
    constexpr std::size_t kLargeText = std::size_t{256} << 10;
    if (text.size() < kLargeText) return;
    std::size_t operators = 0;
    for (const char c : text) operators += (c == '=') | (c == '<') | (c == '>');
    // An entry takes four bytes at least ("a=b" and a separator): a text of operator characters
    // (a banner of "=" in comments) is not taken at its word.
    operators = std::min(operators, text.size() / 4);
    try {
      if (operators > entries.capacity()) entries.reserve(operators);
      if (operators > block_children.capacity()) block_children.reserve(operators);
    } catch (const std::bad_alloc&) {
      // Only a hint: the lists grow as they fill.
    }
  }
  // Gives memory back after an unusually large file.
  void trim() {
    constexpr std::size_t kKeep = std::size_t{16} << 20;
    if (entries.capacity() * sizeof(Entry) > kKeep) std::vector<Entry>().swap(entries);
    if (bare_values.capacity() * sizeof(BareValue) > kKeep) std::vector<BareValue>().swap(bare_values);
    if (comments.capacity() * sizeof(Comment) > kKeep) std::vector<Comment>().swap(comments);
    if (block_children.capacity() * sizeof(ChildRef) > kKeep) std::vector<ChildRef>().swap(block_children);
    if (stack.capacity() * sizeof(ChildRef) > kKeep) std::vector<ChildRef>().swap(stack);
    if (comment_pool.capacity() > kKeep) std::string().swap(comment_pool);
  }
};

struct ValueRecord {
  Value value;
  Position start;
  Position end;
  ByteSpan bytes;
  std::uint8_t colour = kColourNone;
};

class Parser {
 public:
  // Without `records` the parser only reads: it keeps no record, interns nothing and builds no
  // tree, and what it finds is its errors, unclosed quote, skipped text and saturated columns.
  Parser(std::string_view text, const string_table::StringTable& table, bool drop_comments, Scratch& scratch,
         bool records = true)
      : s_(reinterpret_cast<const unsigned char*>(text.data())),
        n_(text.size()),
        drop_comments_(drop_comments),
        records_(records),
        table_(table),
        entries_(scratch.entries),
        bare_values_(scratch.bare_values),
        comments_(scratch.comments),
        block_children_(scratch.block_children),
        stack_(scratch.stack),
        comment_pool_(scratch.comment_pool),
        scratch_(scratch.quoted) {}

  ParsedFile run() {
    if (n_ >= 3 && s_[0] == 0xEF && s_[1] == 0xBB && s_[2] == 0xBF) {
      pos_ = 3;
      col_ = 1;
    }
    for (;;) {
      skip_ws();
      if (pos_ >= n_) break;
      statement();
    }
    file_.children.assign(stack_.begin(), stack_.end());
    take(file_.entries, entries_);
    file_.bare_values.assign(bare_values_.begin(), bare_values_.end());
    file_.comments.assign(comments_.begin(), comments_.end());
    take(file_.block_children, block_children_);
    if (!comment_pool_.empty()) file_.comment_text = std::make_shared<const std::string>(comment_pool_);
    file_.unclosed_quote_line = unclosed_quote_line_;
    file_.overlay = table_.overlay;
    return std::move(file_);
  }

 private:
  // A large list is handed over from the scratch, not copied, unless it holds much spare room;
  // a small one is copied, so the scratch keeps its memory for the next file.
  template <class T>
  static void take(std::vector<T>& out, std::vector<T>& list) {
    constexpr std::size_t kHandOverBytes = std::size_t{4} << 20;
    const std::size_t n = list.size();
    if (n * sizeof(T) >= kHandOverBytes && list.capacity() - n <= n / 4) {
      out = std::move(list);
      list = std::vector<T>();
      return;
    }
    out.assign(list.begin(), list.end());
  }

  // ---- position ---------------------------------------------------------------------------
  Position pos() {
    if (col_ > kMaxColumn) {
      file_.columns_saturated = true;
      return {line_, kMaxColumn};
    }
    return {line_, static_cast<std::uint16_t>(col_)};
  }
  // col_ never exceeds 0x10000, the mark of a saturated column.
  void add_cols(std::size_t k) { col_ = k >= 0x10000u - col_ ? 0x10000u : col_ + static_cast<std::uint32_t>(k); }

  // Consumes the bytes up to `end` (no line feed among them), counting characters.
  void consume_to(std::size_t end) {
    std::size_t cols = 0;
    std::size_t p = pos_;
    while (p < end) {
      unsigned char c = s_[p];
      if (c < 0x80) {
        cols += (c != '\r');
        ++p;
      } else {
        p += uni::decode_utf8(text(), p).length;
        ++cols;
      }
    }
    pos_ = end < p ? p : end;
    add_cols(cols);
  }

  // Consumes one character of any kind.
  void consume_char() {
    unsigned char c = s_[pos_];
    if (c == '\n') {
      ++pos_;
      ++line_;
      col_ = 0;
    } else if (c == '\r') {
      ++pos_;
    } else if (c < 0x80) {
      ++pos_;
      add_cols(1);
    } else {
      pos_ += uni::decode_utf8(text(), pos_).length;
      add_cols(1);
    }
  }

  std::string_view text() const { return {reinterpret_cast<const char*>(s_), n_}; }
  std::string_view slice(std::size_t b, std::size_t e) const {
    return {reinterpret_cast<const char*>(s_) + b, e - b};
  }

  void skip_ws() {
    while (pos_ < n_) {
      unsigned char c = s_[pos_];
      if (c == ' ' || c == '\t') {
        ++pos_;
        add_cols(1);
      } else if (c == '\n') {
        ++pos_;
        ++line_;
        col_ = 0;
      } else if (c == '\r') {
        ++pos_;
      } else if (c == '\v' || c == '\f') {
        ++pos_;
        add_cols(1);
      } else if (c < 0x80) {
        return;
      } else {
        auto d = uni::decode_utf8(text(), pos_);
        if (!uni::is_white_space(d.code_point)) return;
        pos_ += d.length;
        add_cols(1);
      }
    }
  }

  std::size_t line_end(std::size_t from) const {
    const void* hit = std::memchr(s_ + from, '\n', n_ - from);
    return hit ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - s_) : n_;
  }

  // White space and "#" comments before a value; such comments are lost.
  void skip_ws_and_comments() {
    for (;;) {
      skip_ws();
      if (pos_ < n_ && s_[pos_] == '#') {
        file_.skipped_text = true;
        consume_to(line_end(pos_));
      } else {
        return;
      }
    }
  }

  // Value or key character at byte p (decoding beyond ASCII); `len` receives its byte length.
  bool value_char_at(std::size_t p, std::uint32_t& len) const {
    unsigned char c = s_[p];
    if (c < 0x80) {
      len = 1;
      return kClass[c] & kValue;
    }
    auto d = uni::decode_utf8(text(), p);
    len = d.length;
    return non_ascii_value(d.code_point);
  }
  bool value_char_at(std::size_t p) const {
    std::uint32_t len;
    return value_char_at(p, len);
  }

  // End of the run of value characters from `p`; `chars` receives its character count, and
  // `brackets` (where given) whether the run holds a `[` or `]`.
  std::size_t value_run(std::size_t p, std::size_t& chars, bool* brackets = nullptr) const {
    chars = 0;
    bool seen = false;
    while (p < n_) {
      unsigned char c = s_[p];
      if (c < 0x80) {
        if (!(kClass[c] & kValue)) break;
        seen = seen || c == '[' || c == ']';
        ++p;
      } else {
        auto d = uni::decode_utf8(text(), p);
        if (!non_ascii_value(d.code_point)) break;
        p += d.length;
      }
      ++chars;
    }
    if (brackets != nullptr) *brackets = seen;
    return p;
  }

  std::size_t key_run(std::size_t p, std::size_t& chars) const {
    chars = 0;
    while (p < n_) {
      unsigned char c = s_[p];
      if (c < 0x80) {
        if (!(kClass[c] & kKey)) break;
        if (c == '?' && p + 1 < n_ && s_[p + 1] == '=') break;
        ++p;
      } else {
        auto d = uni::decode_utf8(text(), p);
        if (!non_ascii_key(d.code_point)) break;
        p += d.length;
      }
      ++chars;
    }
    return p;
  }

  // ---- errors ------------------------------------------------------------------------------
  void error(std::string message, Position at) {
    file_.errors.push_back(ParseError{std::move(message), at.line, at.column});
  }

  // ---- statements --------------------------------------------------------------------------
  void push_child(ChildKind kind, std::size_t index) {
    if (records_) stack_.push_back(ChildRef{kind, static_cast<std::uint32_t>(index)});
  }

  void comment() {
    const Position start = pos();
    const std::size_t begin = pos_;
    const std::size_t end = line_end(pos_);
    consume_to(end);
    if (drop_comments_) {
      file_.skipped_text = true;
      return;
    }
    std::size_t text_end = end;
    if (end < n_ && text_end > begin && s_[text_end - 1] == '\r') --text_end;
    const auto pool_start = clamp32(comment_pool_.size());
    comment_pool_.append(slice(begin, text_end));
    Comment c;
    c.start = start;
    c.end = pos();
    c.text_start = pool_start;
    c.text_end = clamp32(comment_pool_.size());
    c.bytes = {clamp32(begin), clamp32(text_end)};
    comments_.push_back(c);
    push_child(ChildKind::Comment, comments_.size() - 1);
  }

  void statement() {
    const Position start = pos();
    const std::size_t start_pos = pos_;
    const std::uint32_t start_col = col_, start_line = line_;
    const std::size_t start_errors = file_.errors.size();
    const unsigned char c = s_[pos_];
    if (c == '#') {
      comment();
      return;
    }
    if ((c == '[' || c == ']') && glued_marker()) return;
    // Key.
    std::string_view key;
    bool quoted_key = false, key_unclosed = false;
    if (c == '"') {
      quoted_key = true;
      key_unclosed = !quoted_string(true, key);
    } else {
      std::size_t chars;
      std::size_t end = key_run(pos_, chars);
      key = slice(pos_, end);
      pos_ = end;
      add_cols(chars);
    }
    if (key.empty()) {
      bare_value(false);
      return;
    }
    const ByteSpan key_bytes{clamp32(start_pos), clamp32(pos_)};
    skip_ws();
    // Operator.
    int op = -1;
    std::uint32_t op_len = 0;
    if (pos_ < n_) {
      unsigned char o = s_[pos_];
      if (pos_ + 1 < n_ && s_[pos_ + 1] == '=') {
        switch (o) {
          case '!': op = 5; break;
          case '<': op = 4; break;
          case '=': op = 6; break;
          case '>': op = 3; break;
          case '?': op = 7; break;
          default: break;
        }
        if (op >= 0) op_len = 2;
      }
      if (op < 0) {
        if (o == '<') op = 2;
        else if (o == '=') op = 0;
        else if (o == '>') op = 1;
        if (op >= 0) op_len = 1;
      }
    }
    if (op >= 0) {
      pos_ += op_len;
      add_cols(op_len);
      skip_ws();
      const InternedText key_id = intern(key);
      ValueRecord v;
      Entry e;
      e.key = key_id;
      e.start = start;
      e.key_bytes = key_bytes;
      e.op = static_cast<Operator>(op);
      if (read_value(true, v)) {
        e.value = v.value;
        e.value_start = v.start;
        e.value_end = v.end;
        e.value_bytes = v.bytes;
        e.colour = v.colour;
        e.after = pos();
        add_entry(std::move(e));
      } else {
        const Position here = pos();
        e.value = Token{};
        e.value_start = e.value_end = e.after = here;
        e.value_bytes = {clamp32(pos_), clamp32(pos_)};
        add_entry(std::move(e));
        std::string key_text = records_ ? string_table::resolve(table_, key_id.exact).value_or(std::string()) : "";
        error(fill(kErrNoValue, key_text), start);
      }
      return;
    }
    if (pos_ < n_ && s_[pos_] == '{') {
      const InternedText key_id = intern(key);
      Entry e;
      e.key = key_id;
      e.start = start;
      e.key_bytes = key_bytes;
      e.op = Operator::Equals;
      e.value_start = pos();
      const std::size_t vb = pos_;
      e.value = clause();
      e.value_end = pos();
      e.value_bytes = {clamp32(vb), clamp32(pos_)};
      skip_ws();
      e.after = pos();
      add_entry(std::move(e));
      return;
    }
    // Not a key after all: read the statement again as a bare value.
    bool report_unclosed = false;
    if (quoted_key && key_unclosed) {
      report_unclosed = key.find_first_of("!<=>?{}") != std::string_view::npos;
    }
    file_.errors.resize(start_errors);
    pos_ = start_pos;
    col_ = start_col;
    line_ = start_line;
    bare_value(report_unclosed);
  }

  void add_entry(Entry&& e) {
    if (!records_) return;
    entries_.push_back(std::move(e));
    push_child(ChildKind::Entry, entries_.size() - 1);
  }

  void bare_value(bool report_unclosed_key) {
    const Position start = pos();
    ValueRecord v;
    if (!read_value(false, v)) {
      if (pos_ < n_) {
        consume_char();
        file_.skipped_text = true;
      }
      return;
    }
    BareValue b;
    b.value = v.value;
    b.start = v.start;
    b.end = v.end;
    b.bytes = v.bytes;
    b.colour = v.colour;
    if (records_) {
      bare_values_.push_back(b);
      push_child(ChildKind::BareValue, bare_values_.size() - 1);
    }
    if (report_unclosed_key) error(fill(kErrUnclosedQuote, std::to_string(start.line)), start);
  }

  // ---- values ------------------------------------------------------------------------------
  bool read_value(bool reporting, ValueRecord& out) {
    skip_ws_and_comments();
    if (pos_ >= n_) return false;
    out.start = pos();
    const std::size_t begin = pos_;
    const unsigned char c = s_[pos_];
    if (c == '"') {
      std::string_view t;
      quoted_string(reporting, t);
      out.value = Quoted{intern(t)};
    } else if (c == '{') {
      out.value = clause();
    } else {
      const Word word = word_at(pos_);
      const std::size_t word_end = word.end;
      bool done = false, bracketed = false;
      switch (c) {
        case 'r': case 'R': case 'h': case 'H':
          done = colour_block(out);
          break;
        case 'y':
          if (word_is("yes", word_end)) {
            pos_ += 3;
            add_cols(3);
            out.value = Bool{true};
            done = bracketed = true;
          }
          break;
        case 'n':
          if (word_is("no", word_end)) {
            pos_ += 2;
            add_cols(2);
            out.value = Bool{false};
            done = bracketed = true;
          }
          break;
        case '@':
          if (pos_ + 2 < n_ && s_[pos_ + 1] == '\\' && s_[pos_ + 2] == '[') done = metaprogramming(out);
          break;
        default:
          break;
      }
      if (!done) {
        if (!number_or_word(out, word)) return false;
        bracketed = true;
      }
      if (bracketed) {
        const std::uint32_t before = bracket_depth_;
        bracket_depth_ = word.depth;
        // `@[` opens inline math over the words after it, until its bracket closes.
        if (!in_inline_math() && c == '@' && begin + 1 < n_ && s_[begin + 1] == '[' && word.depth > before) {
          math_floor_ = before + 1;
        } else if (math_floor_ != 0 && bracket_depth_ < math_floor_) {
          math_floor_ = 0;
        }
      }
    }
    out.end = pos();
    out.bytes = {clamp32(begin), clamp32(pos_)};
    skip_ws();
    return true;
  }

  // Whether the word ending at `word_end` is `w`.
  bool word_is(std::string_view w, std::size_t word_end) const {
    return word_end - pos_ == w.size() && std::memcmp(s_ + pos_, w.data(), w.size()) == 0;
  }

  // ---- conditional parameter blocks ----------------------------------------------------------
  // A conditional parameter block opens with `[[NAME]` or `[[!NAME]` and closes with `]`; the game
  // reads both with or without blanks around them, so a marker written against the text after it
  // (`[[p]key = value`, `[[RE]]`) and a `]` written against the text before it (`value]`) are read
  // as two things, the marker (or `]`) a bare word of its own as when spaced. The brackets of
  // words (`[a]`, `@[ a + 1 ]` over several words) pair up first: only a `]` closing no `[` of an
  // earlier word of its clause closes a block. (Counted by clause, not by line, so that a layout
  // change keeps the reading.) Inside inline math over several words (`@[ a + [[p]x] ]`) no
  // marker is read: the game reads the math's text as one expression.

  // The end of the opening marker at `p` (`[[`, an optional `!`, a name without brackets, `]`),
  // or 0 when none begins there.
  std::size_t opening_marker_end(std::size_t p) const {
    if (n_ - p < 4 || s_[p] != '[' || s_[p + 1] != '[') return 0;
    std::size_t q = p + 2;
    if (s_[q] == '!') ++q;
    const std::size_t name = q;
    std::uint32_t len = 0;
    while (q < n_ && s_[q] != '[' && s_[q] != ']' && value_char_at(q, len)) q += len;
    if (q == name || q >= n_ || s_[q] != ']') return 0;
    return q + 1;
  }

  // Open brackets of words earlier in the current clause.
  std::uint32_t open_brackets() const { return bracket_depth_; }
  // Inside `@[ ... ]` written over several words of the clause: no marker is read there, so a
  // word such as `[[p]x]` stays one word and its brackets count with the others.
  bool in_inline_math() const { return math_floor_ != 0 && bracket_depth_ >= math_floor_; }

  // A word (a run of value characters) as read at `begin`: it ends before a `]` that closes no `[`
  // when only closing brackets, or closing brackets and an opening marker, follow that `]`.
  struct Word {
    std::size_t end = 0;
    std::size_t chars = 0;    // characters from the word's start to `end`
    std::uint32_t depth = 0;  // brackets left open in the clause after the word
  };
  Word word_at(std::size_t begin) const {
    Word word;
    bool brackets = false;
    const std::size_t end = value_run(begin, word.chars, &brackets);
    word.end = end;
    word.depth = open_brackets();
    // A word of no bracket neither opens a marker nor closes a block: it is read whole.
    if (!brackets) return word;
    std::size_t cut = cut_word(begin, end, word.depth);
    if (cut != end) {
      word.end = cut;
      word.depth = 0;
      std::size_t chars = 0;
      for (std::size_t p = begin; p < cut; ++chars) p += s_[p] < 0x80 ? 1 : uni::decode_utf8(text(), p).length;
      word.chars = chars;
    }
    return word;
  }
  std::size_t cut_word(std::size_t begin, std::size_t end, std::uint32_t& depth) const {
    std::size_t p = begin;
    if (const std::size_t marker = in_inline_math() ? 0 : opening_marker_end(begin); marker != 0 && marker <= end) {
      p = marker;
    }
    for (; p < end; ++p) {
      if (s_[p] == '[') {
        ++depth;
      } else if (s_[p] == ']') {
        if (depth > 0) {
          --depth;
          continue;
        }
        if (p == begin) continue;
        std::size_t q = p;
        while (q < end && s_[q] == ']') ++q;
        if (q == end || opening_marker_end(q) != 0) return p;
      }
    }
    return end;
  }

  // At `[` or `]` starting a statement: reads an opening marker written against the text after it,
  // or a `]` closing no bracket of its clause written against a `]` or an opening marker, as a bare
  // word of its own.
  bool glued_marker() {
    std::size_t end = 0;
    if (s_[pos_] == ']') {
      if (open_brackets() == 0 && pos_ + 1 < n_ && (s_[pos_ + 1] == ']' || opening_marker_end(pos_ + 1) != 0))
        end = pos_ + 1;
    } else if (const std::size_t marker = in_inline_math() ? 0 : opening_marker_end(pos_); marker != 0 && marker < n_) {
      std::uint32_t len = 0;
      if (s_[marker] == '"' || value_char_at(marker, len)) end = marker;
    }
    if (end == 0) return false;
    const Position start = pos();
    const std::size_t begin = pos_;
    consume_to(end);
    BareValue b;
    b.value = Token{intern(slice(begin, end))};
    b.start = start;
    b.end = pos();
    b.bytes = {clamp32(begin), clamp32(end)};
    if (records_) {
      bare_values_.push_back(b);
      push_child(ChildKind::BareValue, bare_values_.size() - 1);
    }
    return true;
  }

  bool colour_block(ValueRecord& out) {
    if (n_ - pos_ < 3) return false;
    auto lower = [&](std::size_t i) { return static_cast<unsigned char>(s_[pos_ + i] | 0x20); };
    const bool rgb = lower(0) == 'r' && lower(1) == 'g' && lower(2) == 'b';
    const bool hsv = lower(0) == 'h' && lower(1) == 's' && lower(2) == 'v';
    if (!rgb && !hsv) return false;
    std::size_t keyword = 3;
    if (n_ - pos_ >= 6 && s_[pos_ + 3] == '3' && s_[pos_ + 4] == '6' && s_[pos_ + 5] == '0') keyword = 6;
    if (pos_ + keyword < n_) {
      const unsigned char g = s_[pos_ + keyword];
      if (g < 0x80) {
        if (kClass[g] & kGuard) return false;
      } else if (non_ascii_key(uni::decode_utf8(text(), pos_ + keyword).code_point)) {
        return false;
      }
    }
    const std::size_t save_pos = pos_;
    const std::uint32_t save_col = col_, save_line = line_;
    const std::size_t save_errors = file_.errors.size();
    pos_ += 3;
    add_cols(3);
    skip_ws();
    bool form360 = false;
    if (n_ - pos_ >= 3 && s_[pos_] == '3' && s_[pos_ + 1] == '6' && s_[pos_ + 2] == '0') {
      pos_ += 3;
      add_cols(3);
      skip_ws();
      form360 = true;
    }
    if (pos_ < n_ && s_[pos_] == '=') {
      ++pos_;
      add_cols(1);
      skip_ws();
    }
    if (pos_ >= n_ || s_[pos_] != '{') {
      pos_ = save_pos;
      col_ = save_col;
      line_ = save_line;
      file_.errors.resize(save_errors);
      return false;
    }
    out.value = clause();
    out.colour = rgb ? kColourRgb : (form360 ? kColourHsv360 : kColourHsv);
    return true;
  }

  bool metaprogramming(ValueRecord& out) {
    const Position at = pos();
    if (meta_failed_ && meta_line_ == line_ && meta_offset_ <= pos_) {
      error(std::string(kErrUnclosedMeta), at);
      return false;  // read as a number or word
    }
    const std::size_t end = line_end(pos_);
    const void* close = std::memchr(s_ + pos_ + 3, ']', end - (pos_ + 3));
    if (close == nullptr) {
      meta_failed_ = true;
      meta_line_ = line_;
      meta_offset_ = pos_;
      error(std::string(kErrUnclosedMeta), at);
      return false;
    }
    const std::size_t begin = pos_;
    const std::size_t stop = static_cast<std::size_t>(static_cast<const unsigned char*>(close) - s_) + 1;
    consume_to(stop);
    out.value = Token{intern(slice(begin, stop))};
    return true;
  }

  bool number_or_word(ValueRecord& out, const Word& word) {
    const std::size_t word_end = word.end;
    const std::size_t begin = pos_;
    std::size_t p = pos_;
    bool dot = false, digits = false;
    if (s_[p] == '+' || s_[p] == '-') ++p;
    while (p < n_) {
      const unsigned char c = s_[p];
      if (c >= '0' && c <= '9') {
        digits = true;
        ++p;
      } else if (c == '.' && !dot) {
        dot = true;
        ++p;
      } else {
        break;
      }
    }
    const std::size_t len = p - begin;
    if (len > 0 && p == word_end) {
      const char* first = reinterpret_cast<const char*>(s_) + begin;
      const char* last = reinterpret_cast<const char*>(s_) + p;
      const char* num = (s_[begin] == '+') ? first + 1 : first;
      bool is_number = false;
      if (len == 1) {
        // A digit is an Int; a sign alone is a word; "." alone does not parse as a float.
        if (digits) {
          out.value = Int{s_[begin] - '0'};
          is_number = true;
        }
      } else {
        if (!dot && digits) {
          std::int64_t v = 0;
          auto r = std::from_chars(num, last, v);
          if (r.ec == std::errc() && r.ptr == last) {
            out.value = Int{v};
            is_number = true;
          }
        }
        if (!is_number && digits) {
          double d = 0;
          auto r = std::from_chars(num, last, d);
          if (r.ptr == last && r.ec == std::errc()) {
            out.value = Float{d};
            is_number = true;
          } else if (r.ptr == last && r.ec == std::errc::result_out_of_range) {
            // Beyond the double range: overflow gives infinity, underflow zero.
            bool big = false;
            for (const char* q = num; q < last && *q != '.'; ++q) {
              if (*q >= '1' && *q <= '9') big = true;
            }
            const bool negative = s_[begin] == '-';
            d = big ? std::numeric_limits<double>::infinity() : 0.0;
            out.value = Float{negative ? -d : d};
            is_number = true;
          }
        }
      }
      if (is_number) {
        pos_ = p;
        add_cols(static_cast<std::uint32_t>(len));
        return true;
      }
    }
    if (word_end == pos_) return false;
    out.value = Token{intern(slice(pos_, word_end))};
    pos_ = word_end;
    add_cols(word.chars);
    return true;
  }

  // At the opening quote. Returns whether the string was closed; `out` receives its text with
  // the quotes (a view of the source or of the scratch buffer).
  bool quoted_string(bool reporting, std::string_view& out) {
    const Position at = pos();
    const std::size_t begin = pos_;
    std::size_t p = pos_ + 1;
    bool escaped = false;
    bool closed = false;
    while (p < n_) {
      const unsigned char c = s_[p];
      if (c == '"') {
        closed = true;
        ++p;
        break;
      }
      if (c == '\n') break;
      if (c == '\r') {
        // Carriage returns that end the line (before its line feed or at the text end) end an
        // unclosed string as the line feed does; a run of them inside the line is text.
        std::size_t q = p;
        while (q < n_ && s_[q] == '\r') ++q;
        if (q == n_ || s_[q] == '\n') break;
        p = q;
        continue;
      }
      if (c == '\\' && p + 1 < n_ && (s_[p + 1] == '\\' || s_[p + 1] == '"')) {
        escaped = true;
        p += 2;
        continue;
      }
      ++p;
    }
    consume_to(p);
    if (!escaped && closed) {
      out = slice(begin, p);
    } else {
      scratch_.clear();
      std::size_t q = begin + 1;
      const std::size_t stop = closed ? p - 1 : p;
      scratch_.push_back('"');
      while (q < stop) {
        if (s_[q] == '\\' && q + 1 < stop && (s_[q + 1] == '\\' || s_[q + 1] == '"')) {
          scratch_.push_back(static_cast<char>(s_[q + 1]));
          q += 2;
        } else {
          scratch_.push_back(static_cast<char>(s_[q]));
          ++q;
        }
      }
      scratch_.push_back('"');
      out = scratch_;
    }
    if (!closed) {
      if (reporting) {
        error(fill(kErrUnclosedQuote, std::to_string(at.line)), at);
      } else if (!unclosed_quote_line_) {
        unclosed_quote_line_ = at.line;
      }
    }
    return closed;
  }

  // At "{": the clause's children as a Block.
  Block clause() {
    if (depth_ >= kMaxNesting) {
      error(fill(kErrNestingLimit, std::to_string(kMaxNesting)), pos());
      skip_subtree();
      return Block{clamp32(block_children_.size()), 0};
    }
    ++pos_;
    add_cols(1);
    ++depth_;
    const std::uint32_t outer_brackets = bracket_depth_;
    const std::uint32_t outer_math = math_floor_;
    bracket_depth_ = 0;
    math_floor_ = 0;
    const std::size_t mark = stack_.size();
    for (;;) {
      skip_ws();
      if (pos_ >= n_) {
        error(std::string(kErrUnclosedClause), pos());
        break;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        add_cols(1);
        break;
      }
      statement();
    }
    --depth_;
    bracket_depth_ = outer_brackets;
    math_floor_ = outer_math;
    Block b{clamp32(block_children_.size()), clamp32(stack_.size() - mark)};
    block_children_.insert(block_children_.end(), stack_.begin() + static_cast<std::ptrdiff_t>(mark),
                                stack_.end());
    stack_.resize(mark);
    return b;
  }

  // Skips a balanced subtree beyond the nesting limit, quoted strings and comments included.
  void skip_subtree() {
    file_.skipped_text = true;
    ++pos_;
    add_cols(1);
    std::size_t count = 1;
    while (count > 0) {
      if (pos_ >= n_) {
        error(std::string(kErrUnclosedClause), pos());
        return;
      }
      const unsigned char c = s_[pos_];
      if (c == '{') {
        ++count;
        ++pos_;
        add_cols(1);
      } else if (c == '}') {
        --count;
        ++pos_;
        add_cols(1);
      } else if (c == '#') {
        consume_to(line_end(pos_));
      } else if (c == '"') {
        std::size_t p = pos_ + 1;
        while (p < n_ && s_[p] != '"' && s_[p] != '\n') {
          p += (s_[p] == '\\' && p + 1 < n_ && (s_[p + 1] == '\\' || s_[p + 1] == '"')) ? 2 : 1;
        }
        if (p < n_ && s_[p] == '"') ++p;
        consume_to(p);
      } else {
        consume_char();
      }
    }
  }

  InternedText intern(std::string_view t) {
    return records_ ? string_table::intern_with_overlay(table_, t) : InternedText{};
  }

  const unsigned char* s_;
  std::size_t n_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t col_ = 0;  // characters on the line, capped at 65536 (= saturated)
  std::uint32_t depth_ = 0;
  bool drop_comments_;
  bool records_;
  const string_table::StringTable& table_;
  ParsedFile file_;
  std::vector<Entry>& entries_;
  std::vector<BareValue>& bare_values_;
  std::vector<Comment>& comments_;
  std::vector<ChildRef>& block_children_;
  std::vector<ChildRef>& stack_;
  std::string& comment_pool_;
  std::string& scratch_;
  std::optional<std::uint32_t> unclosed_quote_line_;
  std::uint32_t bracket_depth_ = 0;  // brackets of words left open in the current clause
  std::uint32_t math_floor_ = 0;     // inline math is open while bracket_depth_ reaches this (0: none)
  bool meta_failed_ = false;
  std::uint32_t meta_line_ = 0;
  std::size_t meta_offset_ = 0;
};

}  // namespace

ParsedFile parse_text(std::string_view text, const string_table::StringTable& table, bool drop_comments) {
  thread_local Scratch scratch;
  scratch.clear();
  scratch.reserve_for(text);
  ParsedFile file = Parser(text, table, drop_comments, scratch).run();
  scratch.trim();
  return file;
}

SyntaxCheck check_syntax(std::string_view text) {
  static const string_table::StringTable kNoTable{};
  Scratch scratch;
  const ParsedFile file = Parser(text, kNoTable, true, scratch, false).run();
  return SyntaxCheck{!file.errors.empty(), file.unclosed_quote_line};
}

ParsedFile parse_string(std::string_view text, const string_table::StringTable& table) {
  profiling::Span span(profiling::Level::Trace, "qelvok_parser::parser", "parse_string");
  auto entered = span.enter();
  return parse_text(text, table, false);
}

ParsedFile parse_string_without_comments(std::string_view text, const string_table::StringTable& table) {
  profiling::Span span(profiling::Level::Trace, "qelvok_parser::parser", "parse_string_without_comments");
  auto entered = span.enter();
  return parse_text(text, table, true);
}

bool is_plain_word(std::string_view text) {
  if (text.empty() || text == "yes" || text == "no") return false;
  const unsigned char first = static_cast<unsigned char>(text[0]);
  if (first == '+' || first == '-' || (first >= '0' && first <= '9')) return false;
  std::size_t p = 0;
  while (p < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[p]);
    if (c < 0x80) {
      if (!(kClass[c] & kValue)) return false;
      ++p;
    } else {
      auto d = uni::decode_utf8(text, p);
      if (!non_ascii_value(d.code_point)) return false;
      p += d.length;
    }
  }
  return true;
}

}  // namespace qelvok::parser
