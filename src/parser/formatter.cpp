#include "parser/formatter.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cmath>
#include <deque>
#include <optional>
#include <span>

#include "parser/line_index.hpp"
#include "parser/parser.hpp"
#include "support/parallel.hpp"
#include "support/unicode.hpp"

namespace qelvok::parser {

std::string display_parse_failure(const ParseFailure& failure) {
  if (failure.kind == ParseFailure::Kind::UnclosedQuote) {
    return "unclosed quote on line " + std::to_string(failure.line);
  }
  return "parse errors";
}

namespace format {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool has_bom(std::string_view text) { return text.size() >= 3 && text.substr(0, 3) == kBom; }

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

void trim_spaces_and_tabs(std::string& out) {
  while (!out.empty() && is_space_or_tab(out.back())) out.pop_back();
}

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim_ascii_white_space(std::string_view s) {
  while (!s.empty() && is_ascii_white_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_ascii_white_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool is_scalar(const Value& value) { return value_tag(value) != ValueTag::Block; }

// Why the tree of a document cannot be rewritten, if it cannot.
// A line with more columns than a position can hold: its columns saturate, so the text could not
// be formatted again. Carriage returns take no column.
bool has_line_past_last_column(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* p = begin; p < end;) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* const stop = hit == nullptr ? end : static_cast<const char*>(hit);
    if (static_cast<std::size_t>(stop - p) > kMaxColumn) {
      const std::string_view line(p, static_cast<std::size_t>(stop - p));
      std::size_t columns = 0;
      for (std::size_t at = 0; at < line.size();) {
        const auto c = support::unicode::decode_utf8(line, at);
        if (c.code_point != '\r') ++columns;
        at += c.length;
      }
      if (columns > kMaxColumn) return true;
    }
    p = stop + 1;
  }
  return false;
}

std::optional<ParseFailure> refusal_of(const ParsedFile& file) {
  if (!file.errors.empty()) return ParseFailure::parse_errors();
  if (file.unclosed_quote_line) return ParseFailure::unclosed_quote(*file.unclosed_quote_line);
  // Text held by no record would be lost, and saturated columns would cut values and misplace
  // edits: such documents are not formatted.
  if (file.skipped_text || file.columns_saturated) return ParseFailure::parse_errors();
  return std::nullopt;
}

ByteSpan child_bytes(const ParsedFile& file, ChildRef ref) {
  switch (ref.kind) {
    case ChildKind::Entry: {
      const Entry& e = file.entry(ref);
      return {e.key_bytes.begin, e.value_bytes.end};
    }
    case ChildKind::BareValue: return file.bare_value(ref).bytes;
    case ChildKind::Comment: return file.comment(ref).bytes;
  }
  return {};
}

Position child_start(const ParsedFile& file, ChildRef ref) {
  switch (ref.kind) {
    case ChildKind::Entry: return file.entry(ref).start;
    case ChildKind::BareValue: return file.bare_value(ref).start;
    case ChildKind::Comment: return file.comment(ref).start;
  }
  return {};
}

Position child_end(const ParsedFile& file, ChildRef ref) {
  switch (ref.kind) {
    case ChildKind::Entry: return file.entry(ref).value_end;
    case ChildKind::BareValue: return file.bare_value(ref).end;
    case ChildKind::Comment: return file.comment(ref).end;
  }
  return {};
}

// The text of a scalar as the tree holds it, for a value without source text.
std::string scalar_from_tree(const Value& value, const string_table::StringTable& table) {
  switch (value_tag(value)) {
    case ValueTag::Token:
      return string_table::resolve(table, std::get<Token>(value).text.exact).value_or(std::string());
    case ValueTag::Quoted:
      return string_table::resolve(table, std::get<Quoted>(value).text.exact).value_or(std::string());
    case ValueTag::Int:
      return std::to_string(std::get<Int>(value).value);
    case ValueTag::Float: {
      const double v = std::get<Float>(value).value;
      if (std::isnan(v)) return "NaN";
      if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
      char buf[400];
      const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
      std::string text(buf, res.ptr);
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return text;
    }
    case ValueTag::Bool:
      return std::get<Bool>(value).value ? "yes" : "no";
    case ValueTag::Block:
      return "{ }";
  }
  return std::string();
}

class Writer {
 public:
  Writer(std::string_view source, const ParsedFile& file, const string_table::StringTable& table,
         const FormatOptions& options, std::uint32_t depth)
      : source_(source),
        file_(file),
        table_(table),
        options_(options),
        tab_width_(clamp_indent_size(options.indent_size)),
        line_break_(detect_line_ending(source)),
        depth_(depth) {}

  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  // The first child of the list gets no indentation when `indent_first` is off (its line already
  // holds text before it).
  void write_children(std::span<const ChildRef> children, bool indent_first = true) {
    std::uint64_t previous_end_line = 0;
    bool first = true;
    const ChildRef* previous = nullptr;
    for (const ChildRef& ref : children) {
      const std::uint32_t start_line = child_start(file_, ref).line;
      const bool glued = previous != nullptr && glued_marker(*previous, ref);
      previous = &ref;
      if (glued) {
        write_child(ref);
        previous_end_line = child_end(file_, ref).line;
        continue;
      }
      if (!first) {
        if (ref.kind == ChildKind::Comment && start_line == previous_end_line) {
          append(" ");
          write_comment(ref);
          previous_end_line = child_end(file_, ref).line;
          continue;
        }
        write_line_break();
        if (previous_end_line + 1 < start_line) {
          if (!options_.trim_trailing_whitespace) write_indent();
          write_line_break();
        }
      }
      if (!first || indent_first) write_indent();
      write_child(ref);
      previous_end_line = child_end(file_, ref).line;
      first = false;
    }
  }

  std::string take() { return std::move(out_); }

 private:
  std::string_view source_of(ByteSpan span) const {
    const std::size_t begin = std::min<std::size_t>(span.begin, source_.size());
    const std::size_t end = std::min<std::size_t>(std::max(span.begin, span.end), source_.size());
    return source_.substr(begin, end - begin);
  }

  // A conditional parameter block's marker (`[[p]` or `]`) written against its neighbour
  // (`[[p]key = value`, `value]`, `}]`, `[[RE]]`, `][[!p]`) stays so: the two are written as one.
  bool glued_marker(ChildRef before, ChildRef after) const {
    const ByteSpan first = child_bytes(file_, before);
    const ByteSpan second = child_bytes(file_, after);
    if (first.begin >= first.end || first.end != second.begin || second.begin >= source_.size()) return false;
    const auto marker = [&](ChildRef ref, ByteSpan bytes) {
      const std::string_view text = source_of(bytes);
      return ref.kind == ChildKind::BareValue && (text.starts_with("[[") || text == "]");
    };
    return marker(before, first) || marker(after, second);
  }

  void write_child(ChildRef ref) {
    switch (ref.kind) {
      case ChildKind::Entry: {
        const Entry& entry = file_.entry(ref);
        append(source_of(entry.key_bytes));
        append(" ");
        append(operator_spelling(entry.op));
        append(" ");
        write_value(entry.value, entry.colour, entry.value_bytes);
        break;
      }
      case ChildKind::BareValue: {
        const BareValue& bare = file_.bare_value(ref);
        write_value(bare.value, bare.colour, bare.bytes);
        break;
      }
      case ChildKind::Comment:
        write_comment(ref);
        break;
    }
  }

  // A comment's text, without carriage returns in its trailing white space: before the line
  // break written after the comment they would form a CR LF pair, changing the document's line
  // ending the next time it is formatted.
  void write_comment(ChildRef ref) {
    const std::string_view text = file_.comment_text_of(file_.comment(ref));
    std::size_t tail = text.size();
    while (tail > 0 && (is_space_or_tab(text[tail - 1]) || text[tail - 1] == '\r')) --tail;
    append(text.substr(0, tail));
    for (const char c : text.substr(tail)) {
      if (c != '\r') append(std::string_view(&c, 1));
    }
  }

  void write_value(const Value& value, std::uint8_t colour, ByteSpan bytes) {
    if (value_tag(value) == ValueTag::Block) {
      write_block(value, colour, bytes);
    } else {
      write_scalar(value, bytes);
    }
  }

  // A scalar's source text, trimmed; the tree's text when the source holds none.
  std::string_view scalar_text(const Value& value, ByteSpan bytes) {
    const std::string_view text = trim_ascii_white_space(source_of(bytes));
    if (!text.empty()) return text;
    fallback_ = scalar_from_tree(value, table_);
    return fallback_;
  }

  void write_scalar(const Value& value, ByteSpan bytes) { append(scalar_text(value, bytes)); }

  // The colour keyword as written ("rgb", "HSV", "rgb 360", "hsv360", "rgb =", ...), its white
  // space runs made single spaces.
  void write_colour_prefix(std::uint8_t colour, ByteSpan bytes) {
    const std::string_view source = source_of(bytes);
    const std::size_t brace = source.find('{');
    const std::string_view keyword =
        brace == std::string_view::npos ? std::string_view() : trim_ascii_white_space(source.substr(0, brace));
    if (keyword.empty()) {
      append(colour == kColourRgb ? "rgb " : colour == kColourHsv ? "hsv " : "hsv360 ");
      return;
    }
    bool in_space = false;
    std::size_t run = 0;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
      if (is_ascii_white_space(static_cast<unsigned char>(keyword[i]))) {
        if (!in_space) append(keyword.substr(run, i - run));
        in_space = true;
      } else if (in_space) {
        append(" ");
        in_space = false;
        run = i;
      }
    }
    append(keyword.substr(run));
    append(" ");
  }

  bool is_plain_value(ChildRef ref) const {
    return ref.kind == ChildKind::BareValue && is_scalar(file_.bare_value(ref).value);
  }

  void write_block(const Value& value, std::uint8_t colour, ByteSpan bytes) {
    if (colour == kColourRgb || colour == kColourHsv || colour == kColourHsv360) {
      write_colour_prefix(colour, bytes);
    }
    append("{");
    const std::span<const ChildRef> children = file_.block(value);
    if (children.empty()) {
      append(" }");
      return;
    }
    bool multi_line = false;
    for (std::size_t i = 0; i < children.size() && !multi_line; ++i) {
      if (!is_plain_value(children[i])) multi_line = true;
      if (i > 0 && std::uint64_t{child_end(file_, children[i - 1]).line} + 1 < child_start(file_, children[i]).line) {
        multi_line = true;
      }
    }
    if (multi_line) {
      write_line_break();
      ++depth_;
      write_children(children);
      --depth_;
      write_line_break();
      write_indent();
      append("}");
      return;
    }

    // Plain values only: on one line when it fits, else packed over indented lines.
    // (No block lies below plain values, so the member lists are not reused while in use.)
    texts_.clear();
    fallbacks_.clear();
    for (std::size_t i = 0; i < children.size(); ++i) {
      const ChildRef& ref = children[i];
      const BareValue& bare = file_.bare_value(ref);
      const std::string_view text = trim_ascii_white_space(source_of(bare.bytes));
      if (i > 0 && glued_marker(children[i - 1], ref)) {
        // Adjacent in the source: the two texts are one view of it.
        const std::string_view last = texts_.back();
        texts_.back() = std::string_view(last.data(), static_cast<std::size_t>(text.data() + text.size() - last.data()));
      } else if (!text.empty()) {
        texts_.push_back(text);
      } else {
        texts_.push_back(fallbacks_.emplace_back(scalar_from_tree(bare.value, table_)));
      }
    }
    std::uint64_t column = current_column();
    for (const std::string_view text : texts_) column = advance(advance(column, " "), text);
    column = advance(column, " }");
    if (column <= options_.max_line_width) {
      for (const std::string_view text : texts_) {
        append(" ");
        append(text);
      }
      append(" }");
      return;
    }
    const std::vector<std::string_view>& texts = texts_;
    write_line_break();
    ++depth_;
    write_indent();
    append(texts.front());
    column = current_column();
    for (std::size_t i = 1; i < texts.size(); ++i) {
      const std::uint64_t after = advance(advance(column, " "), texts[i]);
      if (after <= options_.max_line_width) {
        append(" ");
        column = after;
      } else {
        write_line_break();
        write_indent();
        column = advance(current_column(), texts[i]);
      }
      append(texts[i]);
    }
    --depth_;
    write_line_break();
    write_indent();
    append("}");
  }

  void write_line_break() {
    if (options_.trim_trailing_whitespace) trim_spaces_and_tabs(out_);
    out_ += line_break_;
  }

  void write_indent() {
    if (options_.indent_style == IndentStyle::Tab) {
      for (std::uint32_t i = 0; i < depth_; ++i) append("\t");
    } else {
      out_.append(static_cast<std::size_t>(depth_) * tab_width_, ' ');
    }
  }

  // The output column after `text` written from `column`: a tab moves to the next tab stop, a
  // line feed starts a new line, every other character counts one.
  std::uint64_t advance(std::uint64_t column, std::string_view text) const {
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c & 0xC0) == 0x80) continue;
      if (c == '\n') {
        column = 0;
      } else if (c == '\t') {
        column = (column / tab_width_ + 1) * tab_width_;
      } else {
        ++column;
      }
    }
    return column;
  }

  void append(std::string_view text) { out_ += text; }

  // The output column at the end of the output. Only blocks of plain values ask, and an output
  // line holds at most one of them, so the scan back to the line's start stays linear overall.
  std::uint64_t current_column() const {
    const std::size_t lf = out_.rfind('\n');
    return advance(0, std::string_view(out_).substr(lf == std::string::npos ? 0 : lf + 1));
  }

  std::string_view source_;
  const ParsedFile& file_;
  const string_table::StringTable& table_;
  const FormatOptions& options_;
  std::uint32_t tab_width_;
  std::string_view line_break_;
  std::uint32_t depth_;
  std::string out_;
  std::string fallback_;
  std::vector<std::string_view> texts_;
  std::deque<std::string> fallbacks_;
};

// ---------------------------------------------------------------------------------------------
// Significant text: the tokens and comments of a text, white space aside.

// Byte classes of the significant-text scanner.
enum ByteClass : std::uint8_t {
  kRun = 0,          // part of a run of other characters
  kSpace = 1,        // ASCII white space
  kPunctuation = 2,  // { } = < > ! ?: a unit of its own
  kHash = 3,         // starts a comment
  kQuote = 4,        // starts a quoted string
  kMaybeSpace = 5,   // lead byte of a multi-byte white-space character
};

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (const unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) classes[c] = kSpace;
  for (const unsigned char c : {'{', '}', '=', '<', '>', '!', '?'}) classes[c] = kPunctuation;
  classes['#'] = kHash;
  classes['"'] = kQuote;
  for (const unsigned char c : {0xC2, 0xE1, 0xE2, 0xE3}) classes[c] = kMaybeSpace;
  return classes;
}
constexpr std::array<std::uint8_t, 256> kByteClasses = make_byte_classes();

// A cursor over one text for the significant-text comparison.
class SignificantCursor {
 public:
  explicit SignificantCursor(std::string_view text) : text_(text) {}

  bool at_end() const { return at_ >= text_.size(); }
  char byte() const { return text_[at_]; }
  std::uint8_t byte_class() const { return class_at(at_); }
  void step() { ++at_; }

  void skip_white_space() {
    while (at_ < text_.size()) {
      const std::uint8_t c = class_at(at_);
      if (c == kSpace) {
        ++at_;
      } else if (c == kMaybeSpace) {
        const std::size_t width = white_space_width(at_);
        if (width == 0) return;
        at_ += width;
      } else {
        return;
      }
    }
  }

  // Moves both cursors over the plain run bytes they share.
  void skip_equal_run_bytes(SignificantCursor& other) {
    const std::size_t n = std::min(text_.size() - at_, other.text_.size() - other.at_);
    const char* p = text_.data() + at_;
    const char* q = other.text_.data() + other.at_;
    std::size_t k = 0;
    while (k < n && p[k] == q[k] && kByteClasses[static_cast<unsigned char>(p[k])] == kRun) ++k;
    at_ += k;
    other.at_ += k;
  }

  // Whether the byte under the cursor continues a run of other characters.
  bool in_run() const {
    if (at_ >= text_.size()) return false;
    const std::uint8_t c = class_at(at_);
    return c == kRun || (c == kMaybeSpace && white_space_width(at_) == 0);
  }

  // The comment under the cursor, up to its line's end, trailing white space aside.
  std::string_view take_comment() {
    const std::size_t begin = at_;
    const std::size_t lf = text_.find('\n', at_);
    at_ = lf == std::string_view::npos ? text_.size() : lf;
    std::string_view unit = text_.substr(begin, at_ - begin);
    while (!unit.empty() && (is_space_or_tab(unit.back()) || unit.back() == '\r')) unit.remove_suffix(1);
    return unit;
  }

  // The quoted string under the cursor, up to its closing quote or its line's end.
  std::string_view take_quoted() {
    const std::size_t begin = at_++;
    while (at_ < text_.size()) {
      const char d = text_[at_];
      if (d == '\\' && at_ + 1 < text_.size() && (text_[at_ + 1] == '\\' || text_[at_ + 1] == '"')) {
        at_ += 2;
      } else if (d == '"') {
        ++at_;
        break;
      } else if (d == '\n') {
        break;
      } else {
        ++at_;
      }
    }
    return text_.substr(begin, at_ - begin);
  }

 private:
  std::uint8_t class_at(std::size_t at) const { return kByteClasses[static_cast<unsigned char>(text_[at])]; }

  // Byte length of the multi-byte white-space character at `at`, 0 when it is none.
  std::size_t white_space_width(std::size_t at) const {
    const support::unicode::Decoded d = support::unicode::decode_utf8(text_, at);
    return support::unicode::is_white_space(d.code_point) ? d.length : 0;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// Units: a comment (to its line's end, trailing white space aside), a quoted string, one
// punctuation character, or a run of other characters; white space separates them.
bool same_significant_text(std::string_view input, std::string_view output) {
  SignificantCursor a(input);
  SignificantCursor b(output);
  while (true) {
    a.skip_white_space();
    b.skip_white_space();
    if (a.at_end() || b.at_end()) return a.at_end() && b.at_end();
    // A key written directly before its block gains the "=" it stands for.
    if (a.byte() == '{' && b.byte() == '=') {
      b.step();
      continue;
    }
    if (a.byte() != b.byte()) return false;
    switch (a.byte_class()) {
      case kPunctuation:
        a.step();
        b.step();
        break;
      case kHash:
        if (a.take_comment() != b.take_comment()) return false;
        break;
      case kQuote:
        if (a.take_quoted() != b.take_quoted()) return false;
        break;
      default:  // a run: equal byte for byte, and ending at the same place in both
        a.step();
        b.step();
        while (true) {
          a.skip_equal_run_bytes(b);
          const bool more_a = a.in_run();
          const bool more_b = b.in_run();
          if (more_a != more_b) return false;
          if (!more_a) break;
          if (a.byte() != b.byte()) return false;  // a multi-byte character that is no white space
          a.step();
          b.step();
        }
        break;
    }
  }
}

std::string_view detect_line_ending(std::string_view text) noexcept {
  return text.find("\r\n") == std::string_view::npos ? "\n" : "\r\n";
}

namespace {

// Outputs from this size on are checked on two threads.
constexpr std::size_t kSideBySideBytes = std::size_t{1} << 20;

// The whole document formatted from `file`, the tree of `source`: the text itself or, after a
// byte-order mark, the text from the mark on or the text after it (byte spans index `source`).
FormatTextResult format_tree(std::string_view text, std::string_view source, const ParsedFile& file,
                             const string_table::StringTable& table, const FormatOptions& options) {
  const bool bom = has_bom(text);
  const std::string_view body = bom ? text.substr(kBom.size()) : text;
  if (std::optional<ParseFailure> refusal = refusal_of(file)) return *refusal;

  Writer writer(source, file, table, options, 0);
  writer.reserve(body.size() + body.size() / 4 + 16);
  writer.write_children(file.children);
  std::string out = writer.take();
  if (options.trim_trailing_whitespace) trim_spaces_and_tabs(out);
  if (!options.insert_final_newline) {
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  } else if (out.empty() || out.back() != '\n') {
    out += detect_line_ending(body);
  }

  // The output must parse cleanly (errors and unclosed quotes do not depend on comments, which
  // this check leaves out), its lines must stay within the last column, and nothing may be lost
  // or added on the way: the same tokens and comments in the same order. On a large document the
  // syntax check and the comparison run side by side.
  SyntaxCheck check;
  bool same = false;
  const auto run_check = [&](std::size_t part) {
    if (part == 0) {
      check = check_syntax(out);
    } else {
      same = !has_line_past_last_column(out) && same_significant_text(body, out);
    }
  };
  if (out.size() >= kSideBySideBytes) {
    support::parallel_for(std::size_t{0}, std::size_t{2}, std::size_t{1}, run_check);
  } else {
    run_check(0);
    run_check(1);
  }
  if (check.has_errors) return ParseFailure::parse_errors();
  if (check.unclosed_quote_line) return ParseFailure::unclosed_quote(*check.unclosed_quote_line);
  if (!same) return ParseFailure::parse_errors();

  if (bom) out.insert(0, kBom);
  return out;
}

}  // namespace

FormatTextResult format_text(std::string_view text, const string_table::StringTable& table,
                             const FormatOptions& options) {
  const std::string_view body = has_bom(text) ? text.substr(kBom.size()) : text;
  const ParsedFile file = parse_string(body, table);
  return format_tree(text, body, file, table, options);
}

FormatTextResult format_parsed_text(std::string_view text, const ParsedFile& tree,
                                    const string_table::StringTable& table, const FormatOptions& options) {
  if (has_bom(text)) {
    // The tree saw the mark and the body after it: the same records at the same byte offsets
    // plus three, on the same lines, one column further right on the first line only. Unless
    // the body starts with a second mark (the body's own parse skips that one) or the extra
    // column saturated a column the body's parse would not, the body's tree formats the same.
    const std::string_view body = text.substr(kBom.size());
    if (has_bom(body) || tree.columns_saturated) return format_text(text, table, options);
  }
  // Ids resolve through the overlay the tree was interned with.
  const string_table::StringTable own{table.shards, table.registry, tree.overlay};
  return format_tree(text, text, tree, own, options);
}

std::vector<FormatEdit> whole_document_edit(std::string_view old_text, std::string new_text) {
  if (old_text == new_text) return {};
  std::vector<FormatEdit> edits;
  edits.push_back(FormatEdit{std::move(new_text), Position{1, 0}, Position{0, 0}});
  return edits;
}

namespace {

// The offset where each line of the text begins (after every line feed), then the text's size
// when the last line has no line feed: line i is [begins[i], begins[i + 1]), line feed included.
std::vector<std::size_t> line_begins(std::string_view text) {
  std::vector<std::size_t> out{0};
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1)) {
    out.push_back(lf + 1);
  }
  if (out.back() != text.size()) out.push_back(text.size());
  return out;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The parser column after `prefix`, the start of a line: its characters, carriage returns aside;
// none past the last column.
std::optional<std::uint16_t> column_after(std::string_view prefix) {
  std::size_t columns = 0;
  for (const char c : prefix) columns += !is_continuation_byte(c) && c != '\r' ? 1 : 0;
  if (columns > kMaxColumn) return std::nullopt;
  return static_cast<std::uint16_t>(columns);
}

// One replacement of the bytes [begin, end) of the old text.
struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;
};

// The change of a kept line, `before` to `after` (each with its line feed), made before its first
// `kept`: the changed bytes of `before` as [begin, end) within the line and the text replacing
// them. None when the change reaches a `kept` or a carriage return lies before its end (positions
// cannot tell the two sides of a carriage return inside a line apart).
std::optional<Piece> change_before_kept(std::string_view before, std::string_view after, std::string_view kept) {
  std::size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  // Whole characters on both sides.
  while (prefix > 0 && prefix < before.size() && is_continuation_byte(before[prefix])) --prefix;
  while (suffix > 0 && is_continuation_byte(before[before.size() - suffix])) --suffix;
  const std::size_t before_end = before.size() - suffix;
  const std::size_t after_end = after.size() - suffix;
  if (before.find(kept) < before_end || after.find(kept) < after_end) return std::nullopt;
  if (before.substr(0, before_end).find('\r') != std::string_view::npos) return std::nullopt;
  return Piece{prefix, before_end, std::string(after.substr(prefix, after_end - prefix))};
}

}  // namespace

KeepingEdits edits_keeping_lines_with(std::string_view old_text, std::string_view new_text, std::string_view kept) {
  const std::vector<std::size_t> old_begins = line_begins(old_text);
  const std::vector<std::size_t> new_begins = line_begins(new_text);
  const auto line_of = [](std::string_view text, const std::vector<std::size_t>& begins, std::size_t i) {
    return text.substr(begins[i], begins[i + 1] - begins[i]);
  };
  const auto kept_lines = [&](std::string_view text, const std::vector<std::size_t>& begins) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i + 1 < begins.size(); ++i) {
      if (line_of(text, begins, i).find(kept) != std::string_view::npos) out.push_back(i);
    }
    return out;
  };
  const std::vector<std::size_t> old_kept = kept_lines(old_text, old_begins);
  const std::vector<std::size_t> new_kept = kept_lines(new_text, new_begins);
  if (old_kept.size() != new_kept.size()) {
    const std::size_t at = std::min(old_kept.size(), new_kept.size());
    const std::size_t line = at < old_kept.size() ? old_kept[at] : old_kept.empty() ? 0 : old_kept.back();
    return KeptLineConflict{static_cast<std::uint32_t>(line + 1)};
  }

  std::vector<Piece> pieces;
  const std::size_t old_lines = old_begins.size() - 1;
  const std::size_t new_lines = new_begins.size() - 1;
  std::size_t old_from = 0;
  std::size_t new_from = 0;
  for (std::size_t k = 0; k <= old_kept.size(); ++k) {
    // The lines between two kept lines (or the text's ends): replaced where they differ.
    std::size_t old_to = k < old_kept.size() ? old_kept[k] : old_lines;
    std::size_t new_to = k < new_kept.size() ? new_kept[k] : new_lines;
    const std::size_t old_stop = old_to;
    while (old_from < old_to && new_from < new_to &&
           line_of(old_text, old_begins, old_from) == line_of(new_text, new_begins, new_from)) {
      ++old_from;
      ++new_from;
    }
    while (old_from < old_to && new_from < new_to &&
           line_of(old_text, old_begins, old_to - 1) == line_of(new_text, new_begins, new_to - 1)) {
      --old_to;
      --new_to;
    }
    if (old_from < old_to || new_from < new_to) {
      pieces.push_back(Piece{old_begins[old_from], old_begins[old_to],
                             std::string(new_text.substr(new_begins[new_from], new_begins[new_to] - new_begins[new_from]))});
    }
    if (k == old_kept.size()) break;
    const std::string_view before = line_of(old_text, old_begins, old_stop);
    const std::string_view after = line_of(new_text, new_begins, new_kept[k]);
    if (before != after) {
      auto change = change_before_kept(before, after, kept);
      if (!change) return KeptLineConflict{static_cast<std::uint32_t>(old_stop + 1)};
      change->begin += old_begins[old_stop];
      change->end += old_begins[old_stop];
      pieces.push_back(std::move(*change));
    }
    old_from = old_stop + 1;
    new_from = new_kept[k] + 1;
  }

  // Pieces that touch become one; then each as a parser position of the old text.
  std::vector<Piece> joined;
  for (auto& piece : pieces) {
    if (!joined.empty() && joined.back().end == piece.begin) {
      joined.back().end = piece.end;
      joined.back().text += piece.text;
    } else {
      joined.push_back(std::move(piece));
    }
  }
  std::vector<FormatEdit> edits;
  edits.reserve(joined.size());
  for (auto& piece : joined) {
    const auto position = [&](std::size_t offset) -> std::optional<Position> {
      const auto next = std::upper_bound(old_begins.begin(), old_begins.end(), offset);
      const auto line = static_cast<std::size_t>(next - old_begins.begin()) - 1;
      const auto column = column_after(old_text.substr(old_begins[line], offset - old_begins[line]));
      if (!column) return std::nullopt;
      return Position{static_cast<std::uint32_t>(line + 1), *column};
    };
    const auto start = position(piece.begin);
    const auto end = piece.end == old_text.size() ? std::optional<Position>(Position{0, 0}) : position(piece.end);
    if (!start || !end) {
      const auto line = std::upper_bound(old_begins.begin(), old_begins.end(), piece.begin) - old_begins.begin();
      return KeptLineConflict{static_cast<std::uint32_t>(line)};
    }
    edits.push_back(FormatEdit{std::move(piece.text), *start, *end});
  }
  return edits;
}

std::string apply_edits(std::string_view text, const std::vector<FormatEdit>& edits) {
  LineIndex index = fix::new_line_index(text, fix::line_starts(text));
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const FormatEdit& edit : edits) {
    const std::size_t begin = std::max(at, index.offset_at(edit.start.line, edit.start.column));
    const std::size_t end =
        edit.end == Position{0, 0} ? text.size() : std::max(begin, index.offset_at(edit.end.line, edit.end.column));
    out.append(text.substr(at, begin - at)).append(edit.new_text);
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

FormatRangeResult format_range(std::string_view text, const string_table::StringTable& table,
                               const FormatOptions& options, Position start, Position end) {
  const ParsedFile file = parse_string(text, table);
  if (!file.errors.empty()) return ParseFailure::parse_errors();
  if (file.unclosed_quote_line) return ParseFailure::unclosed_quote(*file.unclosed_quote_line);
  // Saturated columns would misplace the edit.
  if (file.columns_saturated) return ParseFailure::parse_errors();

  LineIndex index = fix::new_line_index(text, fix::line_starts(text));
  const std::size_t range_start = index.offset_at(start.line, start.column);
  const std::size_t range_end = index.offset_at(end.line, end.column);
  if (range_start == 0 && range_end >= text.size()) {
    FormatTextResult whole = format_text(text, table, options);
    if (auto* failure = std::get_if<ParseFailure>(&whole)) return *failure;
    return whole_document_edit(text, std::get<std::string>(std::move(whole)));
  }

  // The innermost block around the range.
  std::span<const ChildRef> list(file.children);
  std::uint32_t depth = 0;
  for (bool descended = true; descended;) {
    descended = false;
    for (const ChildRef& ref : list) {
      if (ref.kind != ChildKind::Entry) continue;
      const Entry& entry = file.entry(ref);
      if (value_tag(entry.value) != ValueTag::Block) continue;
      const std::size_t value_begin = std::min<std::size_t>(entry.value_bytes.begin, text.size());
      const std::size_t brace = text.substr(value_begin, entry.value_bytes.end - value_begin).find('{');
      if (brace == std::string_view::npos || value_begin + brace >= range_start) continue;
      if (index.offset_at(entry.after.line, entry.after.column) < range_end) continue;
      list = file.block(entry.value);
      ++depth;
      descended = true;
      break;
    }
  }

  // The children that overlap the range.
  std::size_t first = list.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ByteSpan bytes = child_bytes(file, list[i]);
    if (bytes.begin < range_end && bytes.end > range_start) {
      if (first == list.size()) first = i;
      last = i;
    }
  }
  if (first == list.size()) return std::vector<FormatEdit>{};
  // Statements that share the first child's line are taken in, so that the rewritten line loses
  // none of them.
  while (first > 0 && child_end(file, list[first - 1]).line == child_start(file, list[first]).line) {
    --first;
  }

  // The replaced span: from the start of the first child's line, or from the child itself when
  // other text (an opening brace, say) precedes it on that line.
  const bool bom = has_bom(text);
  const Position first_start = child_start(file, list[first]);
  const std::size_t child_begin = child_bytes(file, list[first]).begin;
  std::size_t line_begin = 0;
  if (child_begin > 0) {
    const std::size_t lf = text.rfind('\n', child_begin - 1);
    line_begin = lf == std::string_view::npos ? 0 : lf + 1;
  }
  if (line_begin == 0 && bom && child_begin >= kBom.size()) line_begin = kBom.size();
  const std::string_view before_child = text.substr(line_begin, child_begin - line_begin);
  const bool alone_on_line = trim_ascii_white_space(before_child).empty();
  const Position span_start =
      alone_on_line ? Position{first_start.line, static_cast<std::uint16_t>(first_start.line == 1 && bom ? 1 : 0)}
                    : first_start;
  const std::size_t span_begin = alone_on_line ? index.offset_at(span_start.line, span_start.column) : child_begin;
  const std::size_t span_end = std::min<std::size_t>(child_bytes(file, list[last]).end, text.size());
  const Position span_stop = child_end(file, list[last]);
  // Positions cannot tell the two sides of a carriage return inside a line apart (it takes no
  // column): an edit whose ends would not land where they were taken from is not made.
  if (span_begin > span_end || index.offset_at(span_start.line, span_start.column) != span_begin ||
      index.offset_at(span_stop.line, span_stop.column) != span_end) {
    return ParseFailure::parse_errors();
  }

  Writer writer(text, file, table, options, depth);
  writer.write_children(list.subspan(first, last - first + 1), alone_on_line);
  std::string result = writer.take();
  if (options.trim_trailing_whitespace) trim_spaces_and_tabs(result);

  const std::string_view old_span = text.substr(span_begin, span_end - span_begin);
  if (result == old_span) return std::vector<FormatEdit>{};
  if (!same_significant_text(old_span, result)) return ParseFailure::parse_errors();

  std::string new_text;
  new_text.reserve(text.size() + result.size());
  new_text.append(text.substr(0, span_begin)).append(result).append(text.substr(span_end));
  const SyntaxCheck check = check_syntax(new_text);
  if (check.has_errors || has_line_past_last_column(new_text)) return ParseFailure::parse_errors();
  if (check.unclosed_quote_line) return ParseFailure::unclosed_quote(*check.unclosed_quote_line);

  std::vector<FormatEdit> edits;
  edits.push_back(FormatEdit{std::move(result), span_start, span_stop});
  return edits;
}

}  // namespace format
}  // namespace qelvok::parser
