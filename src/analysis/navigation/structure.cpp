/*
 * Derives brace pairs, nested selections, folds and name positions directly from the text, without
 * a parsed tree. scan_braces feeds both brace_pairs and brace_folding_ranges, which match braces
 * with a stack of open ones. selection_chain takes ready-made pairs and converts their character
 * columns to position units, while find_name_in_block computes the pairs itself. Comment and
 * region folds come from a separate pass over whole lines.
 */
#include "analysis/navigation/structure.hpp"

#include <algorithm>

#include "analysis/navigation/scanners.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/unicode.hpp"

namespace qelvok::analysis::navigation {

namespace unicode = support::unicode;

namespace {

// Feeds every character with its (line, column) to `visit`, skipping strings and comments as the
// brace scans do; `visit` sees only '{' and '}' outside them.
template <class Visit>
void scan_braces(std::string_view text, Visit visit) {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool in_string = false;
  bool in_comment = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = unicode::decode_utf8(text, i);
    i += decoded.length;
    const char32_t c = decoded.code_point;
    // Strings end with the line here just as comments do, so an unclosed quote hides braces only
    // up to the end of its own line.
    if (c == '\n') {
      ++line;
      column = 0;
      in_string = false;
      in_comment = false;
      continue;
    }
    if (c == '\r') continue;  // takes no column
    const std::uint32_t at = column++;
    if (in_comment) continue;
    if (in_string) {
      if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '#') {
      in_comment = true;
    } else if (c == '{' || c == '}') {
      visit(c, line, at);
    }
  }
}

std::string_view trim_leading_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto decoded = unicode::decode_utf8(text, i);
    if (!unicode::is_white_space(decoded.code_point)) break;
    i += decoded.length;
  }
  return text.substr(i);
}

}  // namespace

// Pairs come out in the order they close, inner before outer: `{ { } }` gives columns 2 and 4
// first, then 0 and 6. A '}' with nothing open is ignored, and a '{' that is never closed yields
// no pair.
std::vector<BracePair> brace_pairs(std::string_view text) {
  std::vector<BracePair> out;
  std::vector<CharPosition> open;
  scan_braces(text, [&](char32_t c, std::uint32_t line, std::uint32_t column) {
    if (c == '{') {
      open.push_back(CharPosition{line, column});
    } else if (!open.empty()) {
      out.push_back(BracePair{open.back().line, open.back().column, line, column});
      open.pop_back();
    }
  });
  return out;
}

std::vector<CharRange> selection_chain(std::span<const std::string_view> lines, std::span<const BracePair> pairs,
                                       std::uint32_t line, std::uint32_t character, std::string_view encoding) {
  const CharPosition at{line, character};
  std::vector<CharRange> candidates;
  if (line < lines.size()) {
    // The word is scanned over the line's characters, carriage returns included: they take no
    // column but still part the words on either side of them.
    const std::string_view text = lines[line];
    const std::vector<char32_t> chars = characters(text);
    const std::vector<std::uint32_t> units = support::paths::position_unit_offsets(text, encoding);
    // The cursor arrives in position units but the word scan indexes characters, so it is
    // converted through a byte offset. An `i` equal to chars.size() is the line's end, where only
    // the backward walk can find a word.
    const std::size_t i = std::min<std::size_t>(
        support::paths::char_count(text.substr(0, support::paths::position_units_to_byte_offset(text, character, encoding))),
        chars.size());
    // On a brace the block is what is selected, not a word that ends at it.
    const bool on_brace = i < chars.size() && (chars[i] == '{' || chars[i] == '}');
    std::size_t start = i;
    while (!on_brace && start > 0 && is_identifier_char(chars[start - 1])) --start;
    std::size_t end = i;
    while (!on_brace && end < chars.size() && is_identifier_char(chars[end])) ++end;
    if (start != end) candidates.push_back(CharRange{{line, units[start]}, {line, units[end]}});
  }
  // A brace's own place in position units: past the carriage returns that belong to it. The
  // cursor's line, where every brace of a long one-line text may stand, is converted once.
  std::vector<std::uint32_t> cursor_line_units;
  if (line < lines.size()) {
    support::paths::column_unit_offsets(lines[line], support::paths::counts_characters(encoding), cursor_line_units);
  }
  const auto brace_units = [&](std::uint32_t l, std::uint32_t column) -> std::uint32_t {
    // The column leaves out carriage returns, so it is looked up in the offset table, clamped to
    // its last entry. A line outside `lines` keeps the plain column.
    if (l == line && !cursor_line_units.empty()) {
      return cursor_line_units[std::min<std::size_t>(column, cursor_line_units.size() - 1)];
    }
    return l < lines.size() ? support::paths::columns_to_position_units(lines[l], column, encoding) : column;
  };
  std::vector<const BracePair*> enclosing;
  for (const auto& pair : pairs) {
    // Both ends count as inside: with braces at units 4 and 9 of the cursor's line, positions 4 to
    // 9 are enclosed and 10 is not.
    if (pair.open_line > line || pair.close_line < line) continue;
    if (pair.open_line == line && brace_units(line, pair.open_column) > character) continue;
    if (pair.close_line == line && brace_units(line, pair.close_column) < character) continue;
    enclosing.push_back(&pair);
  }
  // The pair that opens last is the innermost, so this puts the candidates in the inside-out order
  // that the final filter relies on.
  std::stable_sort(enclosing.begin(), enclosing.end(), [](const BracePair* a, const BracePair* b) {
    return CharPosition{a->open_line, a->open_column} > CharPosition{b->open_line, b->open_column};
  });
  for (const BracePair* pair : enclosing) {
    const std::uint32_t open = brace_units(pair->open_line, pair->open_column);
    const std::uint32_t close = brace_units(pair->close_line, pair->close_column);
    // `{}` at columns 4 and 5 has no content to select (5 <= 4 + 1), so only the range with the
    // braces, 4 to 6, is offered.
    const bool inside_empty = pair->open_line == pair->close_line && pair->close_column <= pair->open_column + 1;
    if (!inside_empty) candidates.push_back(CharRange{{pair->open_line, open + 1}, {pair->close_line, close}});
    candidates.push_back(CharRange{{pair->open_line, open}, {pair->close_line, close + 1}});
  }
  // Every range holds the cursor (its end included) and the range before it.
  std::vector<CharRange> out;
  for (const CharRange& range : candidates) {
    // With braces at 4 and 9 and the cursor at 4, the inside range 5 to 9 does not hold the cursor
    // and is dropped, while the whole range 4 to 10 stays.
    if (at < range.start || range.end < at) continue;
    if (!out.empty() && (out.back().start < range.start || range.end < out.back().end)) continue;
    out.push_back(range);
  }
  return out;
}

std::vector<FoldRange> brace_folding_ranges(std::string_view text) {
  std::vector<FoldRange> out;
  std::vector<std::uint32_t> open;
  scan_braces(text, [&](char32_t c, std::uint32_t line, std::uint32_t) {
    if (c == '{') {
      open.push_back(line);
    } else if (!open.empty()) {
      const std::uint32_t start = open.back();
      // The opener is popped even when the pair sits on one line and gives no fold; left in place,
      // it would be matched with a later '}'.
      open.pop_back();
      if (start < line) out.push_back(FoldRange{start, line, FoldKind::Region});
    }
  });
  return out;
}

RegionMarker region_marker(std::string_view t) {
  auto marker_end_ok = [&](std::size_t length) {
    // A marker that fills the whole text is settled first, so the decoding below always has a byte
    // to read. `#region x` is a start, but `#regions` is no marker and counts as a comment for the
    // caller.
    if (t.size() == length) return true;
    return unicode::is_white_space(unicode::decode_utf8(t, length).code_point);
  };
  if (t.size() >= 10 && t.starts_with("#endregion")) return marker_end_ok(10) ? RegionMarker::End : RegionMarker::None;
  if (t.size() >= 7 && t.starts_with("#region")) return marker_end_ok(7) ? RegionMarker::Start : RegionMarker::None;
  return RegionMarker::None;
}

std::vector<FoldRange> comment_and_region_folding_ranges(std::string_view text) {
  std::vector<FoldRange> out;
  const auto lines = support::paths::split_lines(text);
  bool in_run = false;
  std::uint32_t run_start = 0;
  std::vector<std::uint32_t> regions;
  for (std::uint32_t a = 0; a < lines.size(); ++a) {
    const std::string_view t = trim_leading_white_space(lines[a]);
    const RegionMarker marker = region_marker(t);
    const bool comment = !t.empty() && t.front() == '#' && marker == RegionMarker::None;
    if (comment) {
      if (!in_run) {
        in_run = true;
        run_start = a;
      }
      continue;
    }
    if (in_run) {
      const std::uint32_t end = a == 0 ? 0 : a - 1;
      if (run_start < end) out.push_back(FoldRange{run_start, end, FoldKind::Comment});
      in_run = false;
    }
    if (marker == RegionMarker::Start) {
      regions.push_back(a);
    } else if (marker == RegionMarker::End && !regions.empty()) {
      const std::uint32_t start = regions.back();
      regions.pop_back();
      if (start < a) out.push_back(FoldRange{start, a, FoldKind::Region});
    }
  }
  // A run that reaches the last line meets no other line to close it, so it is closed here.
  if (in_run && !lines.empty()) {
    const auto last = static_cast<std::uint32_t>(lines.size() - 1);
    if (run_start < last) out.push_back(FoldRange{run_start, last, FoldKind::Comment});
  }
  return out;
}

std::optional<CharPosition> find_name_in_block(std::string_view text, std::uint32_t line, std::uint32_t column,
                                               std::string_view name) {
  const auto pairs = brace_pairs(text);
  const CharPosition from{line, column};
  const BracePair* block = nullptr;
  // Every pair has to be looked at because they are ordered by their closing brace: for `{ { } }`
  // searched from column 0, the inner pair at 2 is taken first and then replaced by the outer one
  // at 0.
  for (const auto& pair : pairs) {
    const CharPosition open{pair.open_line, pair.open_column};
    if (open < from) continue;
    if (!block) {
      block = &pair;
      continue;
    }
    const CharPosition best_open{block->open_line, block->open_column};
    const CharPosition close{pair.close_line, pair.close_column};
    const CharPosition best_close{block->close_line, block->close_column};
    if (open < best_open || (open == best_open && close < best_close)) block = &pair;
  }
  if (!block) return std::nullopt;
  const auto lines = support::paths::split_lines(text);
  for (std::uint32_t l = block->open_line; l <= block->close_line && l < lines.size(); ++l) {
    for (const std::uint32_t c : find_word_occurrences(lines[l], name, false)) {
      // On the block's first and last lines, text outside the braces is skipped. Blocks nested
      // inside are not, so the first occurrence may lie at any depth.
      if (l == block->open_line && c <= block->open_column) continue;
      if (l == block->close_line && c >= block->close_column) continue;
      return CharPosition{l, c};
    }
  }
  return std::nullopt;
}

}  // namespace qelvok::analysis::navigation
