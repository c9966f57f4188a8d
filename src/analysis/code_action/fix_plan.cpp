#include "analysis/code_action/fix_plan.hpp"

#include <algorithm>
#include <numeric>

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

FixPlan plan_on_index(parser::LineIndex& index, std::string_view text, std::span<const FixCandidate> candidates,
                      Attendance attendance) {
  FixPlan plan;
  struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
  };
  std::vector<Span> spans(candidates.size());
  std::uint32_t max_fix = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& edit = candidates[i].edit;
    spans[i].start = parser::fix::offset_at(index, edit.start_line, edit.start_col);
    spans[i].end = std::max(spans[i].start, parser::fix::offset_at(index, edit.end_line, edit.end_col));
    max_fix = std::max(max_fix, candidates[i].fix);
  }
  plan.fix_dropped.assign(static_cast<std::size_t>(max_fix) + 1, false);
  // Fixes left to the cursor; they take no part in the overlap test.
  std::vector<bool> withheld(plan.fix_dropped.size(), false);
  if (attendance == Attendance::Unattended) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (removes_comment(text, spans[i].start, spans[i].end)) withheld[candidates[i].fix] = true;
    }
  }
  std::vector<std::size_t> order;
  order.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!withheld[candidates[i].fix]) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&spans](std::size_t a, std::size_t b) { return spans[a].start < spans[b].start; });

  std::vector<std::size_t> kept;
  kept.reserve(order.size());
  std::size_t last_end = 0;
  bool any = false;
  for (const auto i : order) {
    if (!any || spans[i].start >= last_end) {
      kept.push_back(i);
      last_end = spans[i].end;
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
    const Applied applied = apply_accepted(text, spans, candidates, plan.accepted);
    for (const auto& [i, point] : applied.removal_points) {
      if (!joins_at(applied.text, point)) continue;
      withheld[candidates[i].fix] = true;
      changed = true;
    }
    if (changed) {
      std::erase_if(plan.accepted, [&](std::size_t i) { return withheld[candidates[i].fix]; });
    }
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (withheld[candidates[i].fix]) ++plan.withheld;
  }
  for (std::size_t fix = 0; fix < withheld.size(); ++fix) {
    if (withheld[fix]) plan.fix_dropped[fix] = true;
  }
  plan.dropped = candidates.size() - plan.accepted.size() - plan.withheld;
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
  const auto plan = plan_fixes(text, merged.fixes);
  FileFixPlan out;
  out.key = std::move(merged.key);
  out.overlapping = plan.dropped;
  out.withheld = plan.withheld;
  out.edits.reserve(plan.accepted.size());
  for (const auto i : plan.accepted) out.edits.push_back(std::move(merged.fixes[i].edit));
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
