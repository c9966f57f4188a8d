/*
 * Turns formatted text into edits that may be written, or into a refusal. format_files takes the
 * targets in order, looks up each snapshot, parses it, formats the tree and passes the result to
 * guard_formatted, which checks the size limit and the lost bytes. A target ends as an edit, as a
 * line in one of the lists or as a count; one that formatting does not change leaves no trace.
 * guard_edits puts edits made elsewhere through the same checks and falls back on guard_formatted
 * when the finished text has to be known.
 */
#include "analysis/format/workspace_pass.hpp"

#include <utility>
#include <variant>

#include "parser/parser.hpp"

namespace qelvok::analysis::format {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kMark = "\xEF\xBB\xBF";

// Whether U+FFFD in the text may stand for bytes of the file that had no character.
bool may_hold_lost_bytes(std::string_view text, bool from_disk) {
  return from_disk && !text.starts_with(kMark) && text.find(kReplacement) != std::string_view::npos;
}

}  // namespace

GuardedEdits guard_formatted(std::string_view text, std::string formatted, bool from_disk, std::uint64_t max_bytes) {
  // An empty list means nothing to write; format_files leaves such a target out of its outcome.
  if (formatted == text) return std::vector<parser::FormatEdit>{};
  if (max_bytes != 0 && formatted.size() > max_bytes) {
    return Refusal{Refusal::Kind::OverLimit, "formatted it would be " + std::to_string(formatted.size()) +
                                                 " bytes, over the " + std::to_string(max_bytes) +
                                                 "-byte limit of a listed script file"};
  }
  if (may_hold_lost_bytes(text, from_disk)) {
    auto kept = parser::format::edits_keeping_lines_with(text, formatted, kReplacement);
    if (auto* edits = std::get_if<std::vector<parser::FormatEdit>>(&kept)) return std::move(*edits);
    return Refusal{Refusal::Kind::LostBytes,
                   "line " + std::to_string(std::get<parser::format::KeptLineConflict>(kept).line) +
                       " holds bytes that its code page gives no character, which an edit cannot write back"};
  }
  return parser::format::whole_document_edit(text, std::move(formatted));
}

GuardedEdits guard_edits(std::string_view text, std::vector<parser::FormatEdit> edits, bool from_disk,
                         std::uint64_t max_bytes) {
  if (edits.empty()) return edits;
  // An edit from {1, 0} to {0, 0}, its end before its start, stands for the whole document, so its
  // new text is already the full result.
  const bool whole = edits.size() == 1 && edits.front().start == parser::Position{1, 0} &&
                     edits.front().end == parser::Position{0, 0};
  if (whole) return guard_formatted(text, std::move(edits.front().new_text), from_disk, max_bytes);
  // Only a text that may grow past the limit or may hold lost bytes needs the result.
  std::uint64_t added = 0;
  // The sum ignores what the edits remove, so it gives an upper bound: with 900 bytes of text, 50
  // added and a limit of 1000, 950 fits and the result need not be built; with 150 added it is
  // built and measured.
  for (const auto& edit : edits) added += edit.new_text.size();
  if ((max_bytes == 0 || text.size() + added <= max_bytes) && !may_hold_lost_bytes(text, from_disk)) return edits;
  auto guarded = guard_formatted(text, parser::format::apply_edits(text, edits), from_disk, max_bytes);
  // With lost bytes in play the edits that keep the affected lines are returned; otherwise guarded
  // has served only as a size check and the caller's own edits stand.
  if (std::holds_alternative<Refusal>(guarded) || may_hold_lost_bytes(text, from_disk)) return guarded;
  return edits;
}

std::optional<WorkspaceFormatOutcome> format_files(std::vector<std::string> targets, EditSnapshots snapshots,
                                                   const parser::FormatOptions& options, std::uint64_t max_bytes,
                                                   const string_table::StringTable& table,
                                                   const std::atomic<bool>* cancel,
                                                   support::paths::UriToPathFn to_path) {
  WorkspaceFormatOutcome outcome;
  for (auto& uri : targets) {
    if (cancel != nullptr && cancel->load(std::memory_order_acquire)) return std::nullopt;
    const auto found = snapshots.find(uri);
    if (found == snapshots.end() || !found->second.text) {
      ++outcome.skipped;
      continue;
    }
    const auto& text = found->second.text;
    const parser::ParsedFile tree = parser::parse_string(*text, table);
    // A text that does not parse is refused below, an unclosed quote told as before.
    const bool clean = tree.errors.empty() && !tree.unclosed_quote_line;
    // Only a clean tree is judged as prose; a broken one goes on to the formatter so that it is
    // reported as a parse failure.
    if (clean && top_level_holds_words(tree)) {
      ++outcome.not_scripts;
      continue;
    }
    auto result = parser::format::format_parsed_text(*text, tree, table, options);
    if (const auto* failure = std::get_if<parser::ParseFailure>(&result)) {
      if (failure->kind == parser::ParseFailure::Kind::UnclosedQuote) {
        const auto path = to_path != nullptr ? to_path(uri) : uri;
        outcome.unclosed.push_back(path + ": " + parser::display_parse_failure(*failure));
      } else {
        ++outcome.skipped;
      }
      continue;
    }
    const bool from_disk = !found->second.version;
    auto guarded = guard_formatted(*text, std::get<std::string>(std::move(result)), from_disk, max_bytes);
    if (auto* refusal = std::get_if<Refusal>(&guarded)) {
      const auto path = to_path != nullptr ? to_path(uri) : uri;
      auto& list = refusal->kind == Refusal::Kind::OverLimit ? outcome.oversized : outcome.lost_bytes;
      list.push_back(path + ": " + refusal->reason);
      continue;
    }
    auto& edits = std::get<std::vector<parser::FormatEdit>>(guarded);
    if (edits.empty()) continue;
    // The URI is moved only here, after its last use, and the text pointer is copied, so the file
    // keeps the very text its edits were computed from.
    outcome.formatted.push_back(FormattedFile{std::move(uri), text, std::move(edits)});
  }
  // Moved after the loop, since found and text refer into the map while a target is handled.
  outcome.snapshots = std::move(snapshots);
  return outcome;
}

// Each part opens with its own separator, so the result can be appended to a summary: 2 skipped
// and 1 not_scripts give "; skipped 2 (parse errors); skipped 1 (not game scripts)".
std::string skipped_suffix(std::uint64_t skipped, std::uint64_t unclosed, std::uint64_t not_scripts,
                           std::uint64_t oversized, std::uint64_t lost_bytes) {
  std::string out;
  if (skipped != 0) out += "; skipped " + std::to_string(skipped) + " (parse errors)";
  if (unclosed != 0) out += "; skipped " + std::to_string(unclosed) + " (unclosed quotes, listed in the output)";
  if (not_scripts != 0) out += "; skipped " + std::to_string(not_scripts) + " (not game scripts)";
  if (oversized != 0) {
    out += "; skipped " + std::to_string(oversized) + " (over the size limit once formatted, listed in the output)";
  }
  if (lost_bytes != 0) {
    out += "; skipped " + std::to_string(lost_bytes) +
           " (bytes without a character in their code page, listed in the output)";
  }
  return out;
}

bool top_level_holds_words(const parser::ParsedFile& tree) {
  for (const parser::ChildRef child : tree.children) {
    if (child.kind != parser::ChildKind::BareValue) continue;
    // A block without a key is allowed at the top level; only a bare value of another kind marks
    // the text as words.
    if (!std::holds_alternative<parser::Block>(tree.bare_value(child).value)) return true;
  }
  return false;
}

parser::FormatOptions request_options(const parser::FormatOptions& settings, std::uint32_t tab_size,
                                      bool insert_spaces) {
  parser::FormatOptions out = settings;
  out.indent_size = parser::clamp_indent_size(tab_size);
  out.indent_style = insert_spaces ? parser::IndentStyle::Spaces : parser::IndentStyle::Tab;
  return out;
}

}  // namespace qelvok::analysis::format
