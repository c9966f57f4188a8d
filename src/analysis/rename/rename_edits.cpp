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

RenameError documents_changed_error() {
  return RenameError{kContentModified,
                     "Rename cancelled: documents changed while rename edits were being collected; try again"};
}

namespace {

std::uint32_t char_count(std::string_view text) { return static_cast<std::uint32_t>(nav::characters(text).size()); }

// Both ends converted on the line when it exists; unchanged past the last line.
EditRange on_line(std::span<const std::string_view> lines, std::string_view encoding, std::uint32_t line,
                  std::uint32_t start, std::uint32_t end) {
  if (line < lines.size()) {
    start = support::paths::chars_to_position_units(lines[line], start, encoding);
    end = support::paths::chars_to_position_units(lines[line], end, encoding);
  }
  return EditRange{line, start, line, end};
}

}  // namespace

EditRange name_range_in_line(std::span<const std::string_view> lines, std::string_view encoding, std::uint32_t line,
                             std::uint32_t column, std::string_view name) {
  nav::LineChars chars(lines, encoding);
  return name_range_in_line(chars, line, column, name);
}

EditRange name_range_in_line(nav::LineChars& lines, std::uint32_t line, std::uint32_t column, std::string_view name) {
  const auto chars = lines.of(line);
  const std::uint64_t n = char_count(name);
  const auto at = [&](std::uint64_t i) -> char32_t { return i < chars.size() ? chars[i] : 0; };
  const std::uint64_t d = std::uint64_t{column} + (at(column) == '"' ? 1 : 0);
  std::uint32_t start = column;
  auto end = static_cast<std::uint32_t>(column + n);
  if (d > 0 && at(d - 1) == '"' && d + n < chars.size() && at(d + n) == '"') {
    start = static_cast<std::uint32_t>(d - 1);
    end = static_cast<std::uint32_t>(d + n + 1);
  }
  return EditRange{line, lines.units(line, start), line, lines.units(line, end)};
}

EditRange quoted_name_range(std::span<const std::string_view> lines, std::string_view encoding, std::uint32_t line,
                            std::uint32_t column, std::string_view name) {
  const std::uint32_t index = line == 0 ? 0 : line - 1;
  const std::vector<char32_t> chars = nav::characters(index < lines.size() ? lines[index] : std::string_view());
  const std::uint32_t start = column + (column < chars.size() && chars[column] == '"' ? 1 : 0);
  return on_line(lines, encoding, index, start, start + char_count(name));
}

std::vector<RenameEdit> word_occurrence_edits(std::span<const std::string_view> lines, std::string_view encoding,
                                              std::string_view word, std::string_view replacement) {
  std::vector<RenameEdit> out;
  const std::uint32_t width = char_count(word);
  nav::LineChars chars(lines, encoding);
  for (std::uint32_t line = 0; line < lines.size(); ++line) {
    for (const std::uint32_t column : nav::find_word_occurrences(lines[line], word, false)) {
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
