#pragma once
// Fix-all planning: the edits of many fixes of one document put in order and thinned out so that
// no two accepted edits overlap, for the fix-all action of one document and for the workspace
// fix-all. Positions become byte offsets of the document text only to order and compare edits.
//
// A fix is applied whole or not at all: when one edit of a fix overlaps an edit accepted before
// it, every edit of that fix is dropped, so a document never receives half of a fix. A fix-all
// also leaves to the quick fix at the cursor every fix whose edits replace a comment, and no plan
// keeps a removal that joins the text around it into another statement (analysis/code_action/
// unattended).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/code_action/fix_edit.hpp"

namespace qelvok::analysis::code_action {

// One edit of one fix; `fix` tells the fixes apart (the edits of one fix share it).
struct FixCandidate {
  std::uint32_t fix = 0;
  FixEdit edit;
};

enum class Attendance : std::uint8_t {
  Cursor,      // one fix applied at the cursor, where the modder sees what it removes
  Unattended,  // a fix-all
};

struct FixPlan {
  // Indices into the candidates of the accepted edits, ordered by start offset (ties keep the
  // candidates' order).
  std::vector<std::size_t> accepted;
  // The accepted edits as they are applied, one per index of `accepted`: a removal of text that
  // ends its line stops at the line break and takes the blanks before it, and one that stands on
  // lines of its own takes those whole lines.
  std::vector<FixEdit> edits;
  // Per fix number (up to the highest one given): whether any of its edits was dropped.
  std::vector<bool> fix_dropped;
  // Edits dropped: those that overlapped, and the other edits of their fixes. A fix that makes
  // exactly the edits of another is planned as that fix (dropped, withheld or applied with it),
  // and its edits are counted nowhere.
  std::uint64_t dropped = 0;
  // Edits of the fixes left to the cursor: they replace a comment or join the text around them.
  std::uint64_t withheld = 0;
};

// Unattended, first withholds every fix one of whose edits replaces a comment. Then orders the
// candidates by the byte offset of their start in `text` (stable), widens removals to their line's
// blanks and line break as `edits` tells, and accepts each whose start is not before the end of
// the last accepted edit (touching edits and insertions at one point are all accepted; a removal
// whose blanks only meet that edit starts at its end); then withdraws the edits of every fix that
// lost one. Last, on the text the accepted edits make, withholds every fix one of whose removals
// joins the text at its place, until none does. A position at line 0 counts as line 1, so an edit
// at (0, 0) sorts at the start of the text, where it applies.
FixPlan plan_fixes(std::string_view text, std::span<const FixCandidate> candidates,
                   Attendance attendance = Attendance::Unattended);
// The same with the text's line starts at hand (0, then one past every '\n'), so that a large
// text is not scanned again.
FixPlan plan_fixes(std::string_view text, std::span<const std::uint32_t> line_starts,
                   std::span<const FixCandidate> candidates, Attendance attendance = Attendance::Unattended);

// The fixes of one registry entry of the workspace fix-all. Entries with the same `key` (URIs
// that name one file) are planned together on the text of that key.
struct FileFixes {
  std::string key;  // the resolved URI text
  std::vector<FixCandidate> fixes;
};

struct FileFixPlan {
  std::string key;
  std::vector<FixEdit> edits;  // accepted, in order
  std::uint64_t overlapping = 0;
  std::uint64_t withheld = 0;  // edits left to the quick fix at the cursor
};

// Plans every key of `files` that `text_of` answers a text for (others get no plan), keys in
// order of first appearance. Fix numbers of different entries never meet.
template <class TextOf>
std::vector<FileFixPlan> plan_file_fixes(std::span<const FileFixes> files, TextOf&& text_of);

// "Applied {} fix(es) across {} file(s)", then "; {} skipped ({})" when edits were stale or
// overlapping, then "; {} file(s) skipped (outside workspace)"; no final period.
std::string summary_message(std::uint64_t applied, std::uint64_t files, std::uint64_t stale,
                            std::uint64_t overlapping, std::uint64_t outside);

// ---- implementation of the template ---------------------------------------------------------

namespace detail {
// Merges entries by key, keeping first-appearance order and renumbering fixes apart.
std::vector<FileFixes> merge_by_key(std::span<const FileFixes> files);
FileFixPlan plan_one(FileFixes merged, std::string_view text);
}  // namespace detail

template <class TextOf>
std::vector<FileFixPlan> plan_file_fixes(std::span<const FileFixes> files, TextOf&& text_of) {
  std::vector<FileFixPlan> plans;
  for (auto& merged : detail::merge_by_key(files)) {
    const std::string* text = text_of(merged.key);
    if (text == nullptr) continue;
    plans.push_back(detail::plan_one(std::move(merged), *text));
  }
  return plans;
}

}  // namespace qelvok::analysis::code_action
