// Navigation structure over outside script text: folding ranges, selection chains and the tree
// outline. Every range lies inside the text and starts before it ends; selection chains hold the
// cursor and grow outward; outline children lie inside their parent and siblings do not overlap;
// a quoted key's selection ends at its closing quote.
#include <span>
#include <string>

#include "analysis/navigation/document_symbols.hpp"
#include "analysis/navigation/structure.hpp"
#include "fuzz_target.hpp"
#include "parser/parser.hpp"
#include "string_table/string_table.hpp"
#include "support/line_text.hpp"
#include "support/unicode.hpp"

namespace {

namespace anav = qelvok::analysis::navigation;
using qelvok::fuzz::check;

bool inside(const anav::CharRange& inner, const anav::CharRange& outer) {
  return !(inner.start < outer.start) && !(outer.end < inner.end);
}

// The characters of a line as the parser counts columns (a carriage return takes none).
std::u32string columns_of(std::string_view line) {
  std::u32string out;
  for (std::size_t at = 0; at < line.size();) {
    const auto c = qelvok::support::unicode::decode_utf8(line, at);
    if (c.code_point != '\r') out.push_back(c.code_point);
    at += c.length;
  }
  return out;
}

void check_outline(const anav::Outline& outline, std::span<const std::string_view> lines) {
  const auto line_count = static_cast<std::uint32_t>(lines.size());
  const auto& symbols = outline.symbols;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const auto& s = symbols[i];
    // A quoted key's selection runs to its closing quote, escapes included.
    if (s.selection.start.line < line_count && s.selection.start.line == s.selection.end.line) {
      const std::u32string chars = columns_of(lines[s.selection.start.line]);
      const std::uint32_t a = s.selection.start.column;
      const std::uint32_t b = s.selection.end.column;
      if (a < chars.size() && chars[a] == '"' && b <= chars.size() && b > a + 1) {
        check(chars[b - 1] == '"', "a quoted key's selection stops before its closing quote");
      }
    }
    check(!(s.range.end < s.range.start), "a symbol ends before it starts");
    check(s.range.start.line < line_count + 1 && s.range.end.line < line_count + 1, "a symbol lies past the text");
    check(s.descendants < symbols.size() - i, "a symbol's children run past the outline");
    const anav::CharRange* previous = nullptr;
    anav::for_each_child(symbols, i, [&](std::size_t child) {
      check(inside(symbols[child].range, s.range), "a child lies outside its parent");
      if (previous) check(!(symbols[child].range.start < previous->end), "siblings overlap");
      previous = &symbols[child].range;
    });
  }
  const anav::CharRange* previous = nullptr;
  anav::for_each_child(symbols, symbols.size(), [&](std::size_t top) {
    if (previous) check(!(symbols[top].range.start < previous->end), "siblings overlap");
    previous = &symbols[top].range;
  });
}

}  // namespace

QELVOK_FUZZ_TARGET(navigation) {
  qelvok::fuzz::Reader in(data);
  const std::uint32_t line = in.byte() % 16;
  const std::uint32_t column = in.byte() % 64;
  const std::string text(in.rest());
  const auto lines = qelvok::support::paths::split_lines(text);
  const auto count = static_cast<std::uint32_t>(lines.size());

  for (const auto& r : anav::brace_folding_ranges(text)) {
    check(r.start_line < r.end_line && r.end_line < count + 1, "a brace fold is empty or past the text");
  }
  for (const auto& r : anav::comment_and_region_folding_ranges(text)) {
    check(r.start_line < r.end_line && r.end_line < count, "a comment or region fold is empty or past the text");
  }
  const auto pairs = anav::brace_pairs(text);
  const auto chain = anav::selection_chain(lines, pairs, line, column, "utf-16");
  for (std::size_t i = 0; i < chain.size(); ++i) {
    check(!(chain[i].end < chain[i].start), "a selection range ends before it starts");
    if (i > 0) check(inside(chain[i - 1], chain[i]), "a selection range does not enclose the one before");
    const anav::CharPosition cursor{line, column};
    check(!(cursor < chain[i].start) && !(chain[i].end < cursor), "a selection range does not hold the cursor");
  }

  const auto table = qelvok::string_table::new_table();
  const auto tree = qelvok::parser::parse_string(text, table);
  check_outline(anav::block_outline(tree.children, tree, table), lines);
}
