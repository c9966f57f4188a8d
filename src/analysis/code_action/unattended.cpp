/*
 * Judges what a fix would take with it or leave behind, in two separate ways. Marking works on
 * line and column positions: it sorts the starts of findings and parse errors, then sets
 * `cursor_only` on fixes whose edits cover foreign ones. The two text checks work on byte offsets,
 * change nothing and keep no state between calls.
 */
#include "analysis/code_action/unattended.hpp"

#include <algorithm>
#include <numeric>
#include <tuple>
#include <vector>

namespace qelvok::analysis::code_action {

namespace {

using validation::Position;

struct Range {
  Position start;
  Position end;
  // Strictly inside: a finding at the start is about the statement the fix names and removes.
  bool holds_after_start(Position p) const noexcept { return start < p && p < end; }
  bool contains(const Range& other) const noexcept { return start <= other.start && other.end <= end; }
};

Range range_of(const validation::QuickFixEdit& edit) {
  return Range{Position{edit.start_line, edit.start_col}, Position{edit.end_line, edit.end_col}};
}

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A fix that a fix-all may apply, whose edits all remove text inside `outer`.
bool removed_within(const validation::QuickFix& fix, const Range& outer) {
  // The test for no edits matters because `all_of` is true for an empty list, which would pass a
  // fix that removes nothing.
  if (fix.suggestion || fix.cursor_only || fix.edits.empty()) return false;
  return std::all_of(fix.edits.begin(), fix.edits.end(), [&outer](const validation::QuickFixEdit& edit) {
    return edit.replacement.empty() && outer.contains(range_of(edit));
  });
}

}  // namespace

void mark_fixes_over_findings(validation::Diagnostics& findings, std::span<const parser::ParseError> errors) {
  // The starts of every finding and parse error, sorted: the findings a range holds are found by
  // a binary search. A finding without a line (line 0) stands nowhere.
  struct Start {
    Position at;
    std::size_t finding;  // findings.size() for a parse error
  };
  std::vector<Start> starts;
  // Indices of the findings whose fix may still be marked; each has at least one edit, which
  // `extent` relies on when it takes the front one.
  std::vector<std::size_t> fixed;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    if (findings[i].start.line != 0) starts.push_back(Start{findings[i].start, i});
    const auto& fix = findings[i].fix;
    if (fix && !fix->suggestion && !fix->cursor_only && !fix->edits.empty()) fixed.push_back(i);
  }
  if (fixed.empty()) return;
  for (const auto& error : errors) {
    if (error.line != 0) starts.push_back(Start{Position{error.line, error.column}, findings.size()});
  }
  std::sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) { return a.at < b.at; });

  // A fix inside another is decided first: later starts first, and of one start the shorter range.
  const auto extent = [&findings](std::size_t i) {
    const auto& edits = findings[i].fix->edits;
    Range r = range_of(edits.front());
    for (const auto& edit : edits) {
      const Range e = range_of(edit);
      r.start = std::min(r.start, e.start);
      r.end = std::max(r.end, e.end);
    }
    return r;
  };
  // The order matters because `removed_within` reads `cursor_only` of the inner fix, which must be
  // settled by then; a marked inner fix also marks the outer one. On one line, ranges 5-20, 5-9
  // and 8-9 are handled as 8-9, 5-9, 5-20.
  std::sort(fixed.begin(), fixed.end(), [&extent](std::size_t a, std::size_t b) {
    const Range ra = extent(a);
    const Range rb = extent(b);
    return std::tie(rb.start, ra.end) < std::tie(ra.start, rb.end);
  });
  for (const std::size_t i : fixed) {
    auto& fix = *findings[i].fix;
    for (const auto& edit : fix.edits) {
      const Range removed = range_of(edit);
      // The search skips starts equal to the range's start, and the loop stops at the first start
      // not before its end. For columns 1 to 10 of a line and starts at 1, 4 and 10, only 4 is
      // examined.
      auto it = std::upper_bound(starts.begin(), starts.end(), removed.start,
                                 [](Position p, const Start& s) { return p < s.at; });
      for (; it != starts.end() && removed.holds_after_start(it->at); ++it) {
        if (it->finding == i) continue;
        // A parse error carries the index `findings.size()`, so this test keeps it from indexing
        // `findings`; having no fix, it always marks.
        const bool other_finding = it->finding < findings.size();
        if (other_finding && findings[it->finding].fix && removed_within(*findings[it->finding].fix, removed)) continue;
        fix.cursor_only = true;
        break;
      }
      if (fix.cursor_only) break;
    }
  }
}

bool removes_comment(std::string_view text, std::size_t begin, std::size_t end) {
  end = std::min(end, text.size());
  // The scan assumes that `begin` lies outside a quoted string. In `"a#b" # c` the first "#" is
  // passed over as quoted and the second one counts.
  bool quoted = false;
  for (std::size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\') {
        // Skipping the next character keeps an escaped quote from ending the string.
        ++i;
      } else if (c == '"' || c == '\n') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '#') {
      return true;
    }
  }
  return false;
}

bool joins_at(std::string_view text, std::size_t point) {
  point = std::min(point, text.size());
  std::size_t before = point;
  while (before > 0 && is_space(text[before - 1])) --before;
  std::size_t after = point;
  while (after < text.size() && is_space(text[after])) ++after;
  // '\0' stands for the edge of the text on either side.
  const char prev = before > 0 ? text[before - 1] : '\0';
  const char next = after < text.size() ? text[after] : '\0';
  // This comes before the checks on `next`, so an operator left in front of "}", a comment or the
  // end of the text still counts as joining.
  if (prev == '=' || prev == '<' || prev == '>') return true;
  if (next == '\0' || next == '}' || next == '#') return false;
  if (prev == '\0' || prev == '{' || prev == '}') return false;
  if (next == '=' || next == '<' || next == '>' || next == '!' || next == '?' || next == '{') return true;
  // Equal offsets mean no white space on either side of `point`: "ab" at 1 joins, while "a b" at 1
  // gives 1 and 2 and does not.
  return before == after;
}

}  // namespace qelvok::analysis::code_action
