// Script text: the parser (with and without comments) never fails and builds a sound tree, and
// its syntax check finds what the parse finds; the formatter (from the text or from its tree),
// given fuzzed options, either refuses or writes a text that parses to the same tokens and
// comments (trailing white space of a comment aside) and that it leaves unchanged when asked
// again. A range format is asked of a fuzzed range as well: its edit, applied where the editor
// places it, keeps every token and comment.
#include "fuzz_target.hpp"
#include "parser/formatter.hpp"
#include "parser/line_index.hpp"
#include "parser/parser.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"

namespace {

namespace parser = qelvok::parser;
namespace st = qelvok::string_table;
using qelvok::fuzz::check;

void describe_children(const parser::ParsedFile& f, const st::StringTable& t,
                       std::span<const parser::ChildRef> list, std::string& out);

void describe_value(const parser::ParsedFile& f, const st::StringTable& t, const parser::Value& v,
                    std::uint8_t colour, std::string& out) {
  auto text = [&](parser::InternedText id) { return st::resolve(t, id.exact).value_or("<?>"); };
  out += std::to_string(v.index()) + ':';
  if (const auto* w = std::get_if<parser::Token>(&v)) out += text(w->text);
  if (const auto* q = std::get_if<parser::Quoted>(&v)) out += text(q->text);
  if (const auto* x = std::get_if<parser::Float>(&v)) out += std::to_string(x->value);
  if (const auto* i = std::get_if<parser::Int>(&v)) out += std::to_string(i->value);
  if (const auto* b = std::get_if<parser::Bool>(&v)) out += b->value ? "yes" : "no";
  if (std::holds_alternative<parser::Block>(v)) {
    out += std::to_string(colour) + '{';
    describe_children(f, t, f.block(v), out);
    out += '}';
  }
}

void describe_children(const parser::ParsedFile& f, const st::StringTable& t,
                       std::span<const parser::ChildRef> list, std::string& out) {
  for (const parser::ChildRef& ref : list) {
    out += '\n';
    switch (ref.kind) {
      case parser::ChildKind::Entry: {
        const parser::Entry& e = f.entry(ref);
        out += st::resolve(t, e.key.exact).value_or("<?>");
        out += parser::operator_spelling(e.op);
        describe_value(f, t, e.value, e.colour, out);
        break;
      }
      case parser::ChildKind::BareValue: {
        const parser::BareValue& b = f.bare_value(ref);
        describe_value(f, t, b.value, b.colour, out);
        break;
      }
      case parser::ChildKind::Comment: {
        std::string_view c = f.comment_text_of(f.comment(ref));
        while (!c.empty() && (c.back() == ' ' || c.back() == '\t' || c.back() == '\r')) c.remove_suffix(1);
        out += c;
        break;
      }
    }
  }
}

// A carriage return not followed by a line feed (inside a line or at the end of the text).
bool has_lone_carriage_return(std::string_view text) {
  for (std::size_t i = text.find('\r'); i != std::string_view::npos; i = text.find('\r', i + 1)) {
    if (i + 1 == text.size() || text[i + 1] != '\n') return true;
  }
  return false;
}

// Every record's positions and byte spans name the same bytes (unless columns saturated). The
// parser's columns do not count a carriage return while the line index counts it as a character,
// so the two agree only where every carriage return ends a line.
void check_spans(std::string_view text, const parser::ParsedFile& f) {
  if (f.columns_saturated || has_lone_carriage_return(text)) return;
  parser::LineIndex index(text, parser::fix::line_starts(text));
  auto at = [&](parser::Position p) { return index.offset_at(p.line, p.column); };
  for (const auto& e : f.entries) {
    check(at(e.start) == e.key_bytes.begin, "an entry's start and key bytes disagree");
    check(at(e.value_start) == e.value_bytes.begin, "an entry's value start and value bytes disagree");
    check(at(e.value_end) == e.value_bytes.end, "an entry's value end and value bytes disagree");
  }
  for (const auto& b : f.bare_values) {
    check(at(b.start) == b.bytes.begin && at(b.end) == b.bytes.end, "a bare value's positions and bytes disagree");
  }
  for (const auto& c : f.comments) {
    check(at(c.start) == c.bytes.begin && at(c.end) == c.bytes.end, "a comment's positions and bytes disagree");
  }
}

// The byte offset of a parser position as the editor's side places it: the line cut at line
// feeds, the column turned into position units (as a range's end when `end`) and those into bytes
// (the end of the text for the (0, 0) end of a whole-document edit).
std::size_t editor_offset(std::string_view text, parser::Position at, bool end = false) {
  if (at.line == 0) return text.size();
  const auto starts = parser::fix::line_starts(text);
  if (at.line > starts.size()) return text.size();
  const std::string_view line = qelvok::support::paths::line_at(text, at.line - 1);
  const std::uint32_t units = end ? qelvok::support::paths::column_end_to_position_units(line, at.column, "utf-16")
                                 : qelvok::support::paths::columns_to_position_units(line, at.column, "utf-16");
  return starts[at.line - 1] + qelvok::support::paths::position_units_to_byte_offset(line, units, "utf-16");
}

std::string describe(std::string_view text, const st::StringTable& t) {
  const parser::ParsedFile f = parser::parse_string(text, t);
  std::string out;
  describe_children(f, t, f.children, out);
  return out;
}

}  // namespace

QELVOK_FUZZ_TARGET(parser) {
  // The options and the range come from a hash of the text, so that script files serve as
  // seeds unchanged.
  const std::string_view text = qelvok::fuzz::as_text(data);
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
  parser::FormatOptions options;
  options.indent_size = 1 + (h & 15);
  options.indent_style = (h & 16) ? parser::IndentStyle::Tab : parser::IndentStyle::Spaces;
  options.trim_trailing_whitespace = (h & 32) != 0;
  options.insert_final_newline = (h & 64) != 0;
  options.max_line_width = (h >> 8) & 255;
  parser::Position range_start, range_end;
  range_start.line = 1 + ((h >> 16) & 7);
  range_start.column = static_cast<std::uint16_t>((h >> 20) & 15);
  range_end.line = range_start.line + ((h >> 24) & 7);
  range_end.column = static_cast<std::uint16_t>((h >> 28) & 15);

  const st::StringTable table = st::new_table();
  const parser::ParsedFile file = parser::parse_string(text, table);
  const auto broken = parser::ast::check_invariants(file);
  check(!broken, broken.value_or(""));
  check_spans(text, file);
  const parser::ParsedFile bare = parser::parse_string_without_comments(text, table);
  check(!parser::ast::check_invariants(bare), "the tree without comments is not sound");
  check(bare.entries.size() == file.entries.size() && bare.bare_values.size() == file.bare_values.size(),
        "dropping comments changed the tree");
  const parser::SyntaxCheck syntax = parser::check_syntax(text);
  check(syntax.has_errors == !bare.errors.empty() && syntax.unclosed_quote_line == bare.unclosed_quote_line,
        "the syntax check and the parse disagree");

  const auto formatted = parser::format::format_text(text, table, options);
  if (const auto* out = std::get_if<std::string>(&formatted)) {
    check(describe(*out, table) == describe(text, table), "formatting changed tokens or comments");
    const auto again = parser::format::format_text(*out, table, options);
    const auto* second = std::get_if<std::string>(&again);
    check(second != nullptr, "the formatter refuses its own output");
    check(*second == *out, "formatting is not idempotent");
  }
  // Formatting from the document's own tree (interned through an overlay) gives the same result.
  const parser::ParsedFile own = parser::parse_string(text, st::with_overlay(table));
  check(parser::format::format_parsed_text(text, own, table, options) == formatted,
        "formatting from the document's tree differs");
  // A range edit applied where the editor places it keeps every token and comment.
  const auto ranged = parser::format::format_range(text, table, options, range_start, range_end);
  if (const auto* edits = std::get_if<std::vector<parser::FormatEdit>>(&ranged); edits && !edits->empty()) {
    const auto& edit = edits->front();
    const std::size_t begin = edit.start == parser::Position{1, 0} ? 0 : editor_offset(text, edit.start);
    const std::size_t end = edit.end == edit.start ? begin : editor_offset(text, edit.end, true);
    check(begin <= end, "a range edit ends before it starts");
    std::string applied(text);
    applied.replace(begin, end - begin, edit.new_text);
    check(describe(applied, table) == describe(text, table), "range formatting changed tokens or comments");
  }
}
