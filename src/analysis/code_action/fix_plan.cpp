#include "analysis/code_action/fix_plan.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <tuple>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/code_action/unattended.hpp"
#include "parser/line_index.hpp"

namespace qelvok::analysis::code_action {

namespace {

// The text the accepted edits make, and for each accepted removal the offset in it where its
// text was.
struct Applied {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> removal_points;  // (candidate, offset)
};

template <class Spans>
Applied apply_accepted(std::string_view text, const Spans& spans, std::span<const FixCandidate> candidates,
                       const std::vector<std::size_t>& accepted) {
  Applied out;
  out.text.reserve(text.size());
  std::size_t copied = 0;
  for (const auto i : accepted) {
    const std::size_t start = std::min(spans[i].start, text.size());
    const std::size_t end = std::min(std::max(spans[i].end, start), text.size());
    if (start > copied) out.text.append(text.substr(copied, start - copied));
    copied = std::max(copied, end);
    const auto& replacement = candidates[i].edit.replacement;
    if (replacement.empty() && end > start) out.removal_points.emplace_back(i, out.text.size());
    out.text += replacement;
  }
  if (copied < text.size()) out.text.append(text.substr(copied));
  return out;
}

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
};

bool blank(char c) noexcept { return c == ' ' || c == '\t'; }
bool white(char c) noexcept { return blank(c) || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The 1-based line that holds byte `offset`.
std::uint32_t line_of(const parser::LineIndex& index, std::size_t offset) {
  const auto& starts = index.line_starts();
  return static_cast<std::uint32_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin());
}

// The column of byte `offset` on `line`, if a column names it.
std::optional<std::uint16_t> column_of(parser::LineIndex& index, std::uint32_t line, std::size_t offset) {
  // A character takes a byte at least: the column is at most the bytes before it on its line.
  const std::size_t line_start = line == 0 || line > index.line_starts().size() ? 0 : index.line_starts()[line - 1];
  std::uint32_t low = 0;
  std::uint32_t high = static_cast<std::uint32_t>(
      std::min<std::size_t>(std::numeric_limits<std::uint16_t>::max(), offset - std::min(offset, line_start)));
  while (low < high) {
    const std::uint32_t mid = (low + high) / 2;
    if (index.offset_at(line, static_cast<std::uint16_t>(mid)) >= offset) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  const auto column = static_cast<std::uint16_t>(low);
  if (index.offset_at(line, column) != offset) return std::nullopt;
  return column;
}

// A removal as it is applied: where the removed text ends its line, the removal stops at the line
// break rather than reaching into the next line (which would join the text around it onto one
// line, `} }`), and takes the blanks before it too; where it also starts its line, the removal
// takes the whole lines, indentation and line break. A removal of blanks alone stays as it is.
struct Removal {
  Span span;
  bool widened = false;
};

Removal widen_removal(std::string_view text, Span span) {
  Removal out{span, false};
  std::size_t last = span.end;  // just past the removed text
  while (last > span.start && white(text[last - 1])) --last;
  if (last == span.start) return out;
  std::size_t line_end = last;
  while (line_end < text.size() && blank(text[line_end])) ++line_end;
  const bool crlf = line_end + 1 < text.size() && text[line_end] == '\r' && text[line_end + 1] == '\n';
  if (!crlf && line_end < text.size() && text[line_end] != '\n') return out;
  std::size_t first = span.start;
  while (first > 0 && blank(text[first - 1])) --first;
  out.span.start = first;
  if (first == 0 || text[first - 1] == '\n') {
    out.span.end = std::min(text.size(), line_end + (crlf ? 2 : 1));
  } else {
    out.span.end = line_end;
  }
  out.widened = true;
  return out;
}

// The edit that makes `span`: the candidate's own edit unless the removal was widened (or when a
// position of the span cannot be named).
FixEdit edit_for(parser::LineIndex& index, const FixEdit& own, const Removal& removal, Span span) {
  if (!removal.widened) return own;
  const std::uint32_t start_line = line_of(index, span.start);
  const std::uint32_t end_line = line_of(index, span.end);
  const auto start_col = column_of(index, start_line, span.start);
  const auto end_col = column_of(index, end_line, span.end);
  if (!start_col || !end_col) return own;
  return FixEdit{start_line, *start_col, end_line, *end_col, own.replacement};
}

FixPlan plan_on_index(parser::LineIndex& index, std::string_view text, std::span<const FixCandidate> candidates,
                      Attendance attendance) {
  FixPlan plan;
  std::vector<Span> spans(candidates.size());
  std::uint32_t max_fix = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& edit = candidates[i].edit;
    spans[i].start = parser::fix::offset_at(index, edit.start_line, edit.start_col);
    spans[i].end = std::max(spans[i].start, parser::fix::offset_at(index, edit.end_line, edit.end_col));
    max_fix = std::max(max_fix, candidates[i].fix);
  }
  const std::size_t fixes = static_cast<std::size_t>(max_fix) + 1;
  plan.fix_dropped.assign(fixes, false);

  // A fix that makes exactly the edits of an earlier fix is that fix again (the branches of one
  // `if` chain offer one removal): it goes or stays with it, and its edits are counted once.
  std::vector<std::uint32_t> same_as(fixes);
  std::iota(same_as.begin(), same_as.end(), 0u);
  // Only fixes that share a span can be one: most plans have none, and skip the comparison.
  bool shared_span = false;
  {
    std::vector<std::tuple<std::size_t, std::size_t, std::uint32_t>> by_span;
    by_span.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i)
      by_span.emplace_back(spans[i].start, spans[i].end, candidates[i].fix);
    std::sort(by_span.begin(), by_span.end());
    for (std::size_t k = 1; k < by_span.size() && !shared_span; ++k) {
      const auto& [start, end, fix] = by_span[k];
      shared_span = start == std::get<0>(by_span[k - 1]) && end == std::get<1>(by_span[k - 1]) &&
                    fix != std::get<2>(by_span[k - 1]);
    }
  }
  if (shared_span) {
    std::vector<std::vector<std::size_t>> edits_of(fixes);
    for (std::size_t i = 0; i < candidates.size(); ++i) edits_of[candidates[i].fix].push_back(i);
    using Key = std::vector<std::tuple<std::size_t, std::size_t, std::string_view>>;
    std::map<Key, std::uint32_t> first_with;
    for (std::uint32_t fix = 0; fix < fixes; ++fix) {
      if (edits_of[fix].empty()) continue;
      Key key;
      for (const auto i : edits_of[fix]) key.emplace_back(spans[i].start, spans[i].end, candidates[i].edit.replacement);
      std::sort(key.begin(), key.end());
      same_as[fix] = first_with.try_emplace(std::move(key), fix).first->second;
    }
  }
  const auto repeated = [&](std::size_t i) { return same_as[candidates[i].fix] != candidates[i].fix; };

  // Fixes left to the cursor; they take no part in the overlap test.
  std::vector<bool> withheld(fixes, false);
  if (attendance == Attendance::Unattended) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (removes_comment(text, spans[i].start, spans[i].end)) withheld[candidates[i].fix] = true;
    }
  }
  std::vector<std::size_t> order;
  order.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!withheld[candidates[i].fix] && !repeated(i)) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&spans](std::size_t a, std::size_t b) { return spans[a].start < spans[b].start; });

  // Removals take their blanks and line breaks; the overlap test and the join test see the spans
  // as they are applied.
  std::vector<Removal> removals(candidates.size());
  std::vector<Span> applied_spans = spans;
  for (const auto i : order) {
    if (!candidates[i].edit.replacement.empty()) continue;
    removals[i] = widen_removal(text, spans[i]);
    applied_spans[i] = removals[i].span;
  }

  std::vector<std::size_t> kept;
  kept.reserve(order.size());
  std::size_t last_end = 0;
  bool any = false;
  for (const auto i : order) {
    Span& span = applied_spans[i];
    // An edit just before may end among the blanks a removal would take: it takes the rest.
    if (any && span.start < last_end && spans[i].start >= last_end && removals[i].widened) span.start = last_end;
    if (!any || span.start >= last_end) {
      kept.push_back(i);
      last_end = span.end;
      any = true;
    } else {
      plan.fix_dropped[candidates[i].fix] = true;
    }
  }
  // Withdrawing edits only removes intervals, so what remains still does not overlap.
  for (const auto i : kept) {
    if (plan.fix_dropped[candidates[i].fix]) continue;
    plan.accepted.push_back(i);
  }
  // Removals that join the text around them, judged on the text all accepted edits make (two
  // removals side by side may join what neither joins alone); withdrawing one fix changes the
  // text, so the test runs again until every removal keeps the text apart.
  for (bool changed = true; changed && !plan.accepted.empty();) {
    changed = false;
    const Applied applied = apply_accepted(text, applied_spans, candidates, plan.accepted);
    for (const auto& [i, point] : applied.removal_points) {
      if (!joins_at(applied.text, point)) continue;
      withheld[candidates[i].fix] = true;
      changed = true;
    }
    if (changed) {
      std::erase_if(plan.accepted, [&](std::size_t i) { return withheld[candidates[i].fix]; });
    }
  }
  std::uint64_t repeats = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (repeated(i)) {
      ++repeats;
    } else if (withheld[candidates[i].fix]) {
      ++plan.withheld;
    }
  }
  for (std::size_t fix = 0; fix < fixes; ++fix) {
    if (withheld[fix]) plan.fix_dropped[fix] = true;
  }
  for (std::size_t fix = 0; fix < fixes; ++fix) plan.fix_dropped[fix] = plan.fix_dropped[same_as[fix]];
  plan.dropped = candidates.size() - plan.accepted.size() - plan.withheld - repeats;
  plan.edits.reserve(plan.accepted.size());
  for (const auto i : plan.accepted)
    plan.edits.push_back(edit_for(index, candidates[i].edit, removals[i], applied_spans[i]));
  return plan;
}

}  // namespace

FixPlan plan_fixes(std::string_view text, std::span<const FixCandidate> candidates, Attendance attendance) {
  if (candidates.empty()) return {};
  auto index = parser::fix::new_line_index(text, parser::fix::line_starts(text));
  return plan_on_index(index, text, candidates, attendance);
}

FixPlan plan_fixes(std::string_view text, std::span<const std::uint32_t> line_starts,
                   std::span<const FixCandidate> candidates, Attendance attendance) {
  if (candidates.empty()) return {};
  auto index = parser::fix::new_line_index(text, std::vector<std::size_t>(line_starts.begin(), line_starts.end()));
  return plan_on_index(index, text, candidates, attendance);
}

namespace detail {

std::vector<FileFixes> merge_by_key(std::span<const FileFixes> files) {
  std::vector<FileFixes> merged;
  boost::unordered_flat_map<std::string_view, std::size_t> slot;
  std::vector<std::uint32_t> next_fix;
  for (const auto& entry : files) {
    auto [it, inserted] = slot.try_emplace(entry.key, merged.size());
    if (inserted) {
      merged.push_back(FileFixes{entry.key, {}});
      next_fix.push_back(0);
    }
    auto& target = merged[it->second];
    auto& base = next_fix[it->second];
    std::uint32_t highest = 0;
    for (const auto& candidate : entry.fixes) {
      target.fixes.push_back(FixCandidate{base + candidate.fix, candidate.edit});
      highest = std::max(highest, candidate.fix);
    }
    if (!entry.fixes.empty()) base += highest + 1;
  }
  return merged;
}

FileFixPlan plan_one(FileFixes merged, std::string_view text) {
  auto plan = plan_fixes(text, merged.fixes);
  FileFixPlan out;
  out.key = std::move(merged.key);
  out.overlapping = plan.dropped;
  out.withheld = plan.withheld;
  out.edits = std::move(plan.edits);
  return out;
}

}  // namespace detail

std::string summary_message(std::uint64_t applied, std::uint64_t files, std::uint64_t stale,
                            std::uint64_t overlapping, std::uint64_t outside) {
  std::string out = "Applied " + std::to_string(applied) + " fix(es) across " + std::to_string(files) + " file(s)";
  if (stale + overlapping > 0) {
    std::string reason;
    if (overlapping == 0) {
      reason = "stale";
    } else if (stale == 0) {
      reason = "overlapping";
    } else {
      reason = std::to_string(stale) + " stale, " + std::to_string(overlapping) + " overlapping";
    }
    out += "; " + std::to_string(stale + overlapping) + " skipped (" + reason + ")";
  }
  if (outside > 0) out += "; " + std::to_string(outside) + " file(s) skipped (outside workspace)";
  return out;
}

}  // namespace qelvok::analysis::code_action
