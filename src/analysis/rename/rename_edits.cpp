/*
 * Builds the text replacements of a rename and the errors that refuse one. Ranges are worked out
 * in decoded characters first and turned into the position units of the encoding last, because
 * quote tests and name lengths count characters. The edit lists then meet in merge_rename_edits,
 * which groups them by URI, sorts them and looks for overlaps. Its result is either the whole
 * merged set or one error, so a caller never receives part of a refused rename.
 */
#include "analysis/rename/rename_edits.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "analysis/navigation/scanners.hpp"
#include "support/position_units.hpp"

namespace qelvok::analysis::rename {

namespace nav = analysis::navigation;

RenameError cancelled_error(std::string_view reason) {
  return RenameError{kRequestFailed, "Rename cancelled: " + std::string(reason)};
}

RenameError already_exists_error(std::string_view what, std::string_view name) {
  return cancelled_error(std::string(what) + " '" + std::string(name) + "' already exists");
}

RenameError documents_changed_error() {
  return RenameError{kContentModified,
                     "Rename cancelled: documents changed while rename edits were being collected; try again"};
}

namespace {

// Counts decoded characters, not bytes, so that the result can be added to a character index.
std::uint32_t char_count(std::string_view text) { return static_cast<std::uint32_t>(nav::characters(text).size()); }

}  // namespace

EditRange name_range_in_line(std::span<const std::string_view> lines, std::string_view encoding, std::uint32_t line,
                             std::uint32_t column, std::string_view name, support::paths::TextSource source) {
  nav::LineChars chars(lines, encoding, source);
  return name_range_in_line(chars, line, column, name);
}

EditRange name_range_in_line(nav::LineChars& lines, std::uint32_t line, std::uint32_t column, std::string_view name) {
  const auto chars = lines.of(line);
  // Held in 64 bits, so adding a column and a name length cannot wrap before the bounds are
  // tested.
  const std::uint64_t n = char_count(name);
  // An index past the end reads as 0, which is no quote, so a column beyond the line simply finds
  // none.
  const auto at = [&](std::uint64_t i) -> char32_t { return i < chars.size() ? chars[i] : 0; };
  // Past the last line the column is kept as it is; on a line it becomes a character index.
  const std::uint64_t index = line < lines.count() ? support::paths::column_char_index(chars, column) : column;
  // d is where the name's first letter would be, whether the column is on the opening quote or
  // already on the letter. For foo in the line a = "foo", columns 4 and 5 both give d = 5; quotes
  // at 4 and 8 then widen the range to 4..9. Without both quotes the range stays index..index + n.
  const std::uint64_t d = index + (at(index) == '"' ? 1 : 0);
  std::uint64_t start = index;
  std::uint64_t end = index + n;
  if (d > 0 && at(d - 1) == '"' && d + n < chars.size() && at(d + n) == '"') {
    start = d - 1;
    end = d + n + 1;
  }
  return EditRange{line, lines.units(line, static_cast<std::uint32_t>(start)), line,
                   lines.units(line, static_cast<std::uint32_t>(end))};
}

EditRange quoted_name_range(std::span<const std::string_view> lines, std::string_view encoding, std::uint32_t line,
                            std::uint32_t column, std::string_view name, support::paths::TextSource source) {
  const std::uint32_t index = line == 0 ? 0 : line - 1;
  // With no text to convert against, the column is taken as it is; this return also keeps the
  // reads of lines[index] and lines[0] below in bounds.
  if (index >= lines.size()) return EditRange{index, column, index, column + char_count(name)};
  const std::vector<char32_t> chars = nav::characters(lines[index]);
  std::size_t start = support::paths::column_char_index(chars, column);
  // Steps over the opening quote, so the range covers the name alone and the quotes survive the
  // edit.
  if (start < chars.size() && chars[start] == '"') ++start;
  const std::size_t end = start + char_count(name);
  // The editor shows a file read from disk without its mark.
  const bool mark = index == 0 && support::paths::hides_byte_order_mark(lines[0], source);
  const auto units = [&](std::size_t chars_before) {
    const std::uint32_t n =
        support::paths::chars_to_position_units(lines[index], static_cast<std::uint32_t>(chars_before), encoding);
    return mark ? support::paths::units_after_mark(n) : n;
  };
  return EditRange{index, units(start), index, units(end)};
}

std::vector<RenameEdit> word_occurrence_edits(std::span<const std::string_view> lines, std::string_view encoding,
                                              std::string_view word, std::string_view replacement,
                                              support::paths::TextSource source) {
  std::vector<RenameEdit> out;
  const std::uint32_t width = char_count(word);
  nav::LineChars chars(lines, encoding, source);
  for (std::uint32_t line = 0; line < lines.size(); ++line) {
    for (const std::uint32_t column : nav::find_word_occurrences(lines[line], word, false)) {
      // Start and end are converted separately from character positions, since a character can
      // take more than one unit, as some do in UTF-16.
      out.push_back(RenameEdit{EditRange{line, chars.units(line, column), line, chars.units(line, column + width)},
                               std::string(replacement)});
    }
  }
  return out;
}

namespace {

auto start_key(const EditRange& r) { return std::tie(r.start_line, r.start_character); }
auto full_key(const EditRange& r) { return std::tie(r.start_line, r.start_character, r.end_line, r.end_character); }

}  // namespace

std::variant<std::vector<FileEdits>, RenameError> merge_rename_edits(std::vector<FileEdits> input) {
  std::vector<FileEdits> merged;
  std::unordered_map<std::string, std::size_t> slot;
  for (auto& entry : input) {
    // The slot holds an index, not a pointer, because merged may reallocate as it grows.
    // try_emplace copies the URI into the map, so it can still be moved into merged on the next
    // line.
    auto [it, inserted] = slot.try_emplace(entry.uri, merged.size());
    if (inserted) merged.push_back(FileEdits{std::move(entry.uri), {}});
    auto& edits = merged[it->second].edits;
    edits.insert(edits.end(), std::make_move_iterator(entry.edits.begin()), std::make_move_iterator(entry.edits.end()));
  }
  for (auto& file : merged) {
    auto& edits = file.edits;
    if (edits.size() < 2) continue;
    std::stable_sort(edits.begin(), edits.end(),
                     [](const RenameEdit& a, const RenameEdit& b) { return full_key(a.range) < full_key(b.range); });
    // Comparing neighbours is enough: once sorted, if no edit reaches past the start of the next,
    // none reaches a later one. On one line, 4..7 and 7..9 only touch and pass, while 4..7 and
    // 6..9 refuse the rename. Identical edits are let through here and removed after the loop.
    for (std::size_t i = 0; i + 1 < edits.size(); ++i) {
      const EditRange& a = edits[i].range;
      const EditRange& b = edits[i + 1].range;
      const bool overlaps = std::tie(a.end_line, a.end_character) > start_key(b);
      if (overlaps && !(edits[i] == edits[i + 1])) return cancelled_error("coupled symbols produce overlapping edits");
    }
    edits.erase(std::unique(edits.begin(), edits.end()), edits.end());
  }
  return merged;
}

}  // namespace qelvok::analysis::rename
