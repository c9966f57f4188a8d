#pragma once
// The edits of a rename, computed from plain texts: one document's list of replacements, the
// error that refuses a rename, the range of a name on a line (quotes included when the name is
// written between them), the whole-word occurrences of an @constant, and the merge of the edit
// lists of several producers into one list per document.
//
// Ranges are 0-based lines and columns in the position units of the negotiated encoding.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/edit_range.hpp"
#include "support/position_units.hpp"

namespace qelvok::analysis::navigation {
class LineChars;
}  // namespace qelvok::analysis::navigation

namespace qelvok::analysis::rename {

using EditRange = analysis::EditRange;

struct RenameEdit {
  EditRange range;
  std::string new_text;
  friend bool operator==(const RenameEdit&, const RenameEdit&) = default;
};

// The edits of one document; `uri` is the URI text exactly as the indexes and snapshots key it.
struct FileEdits {
  std::string uri;
  std::vector<RenameEdit> edits;
  friend bool operator==(const FileEdits&, const FileEdits&) = default;
};

// A refused rename: code -32803 (request failed) with a "Rename cancelled: " message, or -32801
// (content modified) when documents changed while the edits were collected.
struct RenameError {
  std::int64_t code = -32803;
  std::string message;
  friend bool operator==(const RenameError&, const RenameError&) = default;
};
inline constexpr std::int64_t kRequestFailed = -32803;
inline constexpr std::int64_t kContentModified = -32801;

// "Rename cancelled: {reason}" with code -32803.
RenameError cancelled_error(std::string_view reason);
// "Rename cancelled: {what} '{name}' already exists" with code -32803: the new name is taken.
RenameError already_exists_error(std::string_view what, std::string_view name);
// -32801 "Rename cancelled: documents changed while rename edits were being collected; try again".
RenameError documents_changed_error();

// The range of `name` at a column of a 0-based line, counted as the parser counts them (a carriage
// return takes none). When the name stands between double quotes there (the column on the opening
// quote or on the first letter), the range holds both quotes; otherwise it runs from the column's
// character over the name's characters. A line past the last keeps the columns unconverted.
// `source`: the lines are an open document's or a file's read from disk (support/position_units.hpp).
EditRange name_range_in_line(std::span<const std::string_view> lines, std::string_view encoding, std::uint32_t line,
                             std::uint32_t column, std::string_view name,
                             support::paths::TextSource source);
// The same over lines decoded one at a time, for many names on the same lines.
EditRange name_range_in_line(navigation::LineChars& lines, std::uint32_t line, std::uint32_t column,
                             std::string_view name);

// The range of `name` on a 1-based line (0 reads as 1) at a parser column, starting one character
// later when a double quote stands at the column; no closing quote is looked for.
EditRange quoted_name_range(std::span<const std::string_view> lines, std::string_view encoding, std::uint32_t line,
                            std::uint32_t column, std::string_view name,
                            support::paths::TextSource source);

// One edit per whole-word, case-sensitive occurrence of `word` replaced by `replacement`, in line
// then column order. A double quote toggles a quoted state (occurrences inside quotes count); a
// '#' outside quotes ends the line. Letters, digits (Unicode ones too), '.' and '_' right before
// or after an occurrence make it part of a longer word.
std::vector<RenameEdit> word_occurrence_edits(std::span<const std::string_view> lines, std::string_view encoding,
                                              std::string_view word, std::string_view replacement,
                                              support::paths::TextSource source);

// One entry per URI text (compared byte for byte), each document's edits sorted by range (equal
// ranges keep their order), exact duplicates dropped. Two different edits that overlap refuse
// the rename with "coupled symbols produce overlapping edits"; edits that only touch do not
// overlap. The order of the entries carries no meaning.
std::variant<std::vector<FileEdits>, RenameError> merge_rename_edits(std::vector<FileEdits> input);

}  // namespace qelvok::analysis::rename
