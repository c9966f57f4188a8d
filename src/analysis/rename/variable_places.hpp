#pragma once
// The places of a scripted variable ('@' and its name) in one document, computed from its text:
// what renaming it edits and what navigation on it lists. Names compare ignoring ASCII case, as
// the index compares variable names, so every spelling of the variable is one variable.
//
// Ranges are 0-based lines and columns in the position units of the negotiated encoding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/edit_range.hpp"
#include "analysis/rename/rename_edits.hpp"
#include "support/position_units.hpp"

namespace qelvok::analysis::rename {

enum class VariablePlaceKind : std::uint8_t {
  Use,         // '@name' anywhere else
  Definition,  // '@name = value' as a statement of the file's top level
  Inline,      // the bare name inside an inline expression '@[ ... ]'
};

struct VariablePlace {
  EditRange range;
  VariablePlaceKind kind = VariablePlaceKind::Use;
  std::string value;  // a definition's value as written (a quoted one with its quotes), else empty
  std::string name;   // a definition's '@' and name as written, else empty
  friend bool operator==(const VariablePlace&, const VariablePlace&) = default;
};

// Whether the text may hold a place of the variable: it holds '@' and the name (ASCII case
// ignored), or the bare name and "@[". A cheap test to run before a text is split into lines.
bool may_hold_variable(std::string_view text, std::string_view variable);

// The variable's places in a document's lines, in line then column order, each range once:
// - every whole-word occurrence of '@name' (ASCII case ignored); a double quote toggles a quoted
//   state (occurrences inside quotes count), a '#' outside quotes ends the line. Letters, digits
//   (Unicode ones too), '.' and '_' right before the '@' or right after the name make it part of
//   a longer word;
// - inside an inline expression '@[ ... ]' outside quotes and before the line's comment, every
//   whole-word occurrence of the bare name. The expression runs to its ']', to the line's end or
//   to a '#', a '"', a '{' or a '}', which are read there as everywhere else (a comment, a quote,
//   a block), as the parser reads them;
// - an occurrence outside quotes, outside every '{ }' block and followed by '=' (not "==") is a
//   definition, its value the token after the '='.
// `source`: the lines are an open document's or a file's read from disk (support/position_units.hpp).
std::vector<VariablePlace> variable_places(std::span<const std::string_view> lines, std::string_view encoding,
                                           std::string_view variable,
                                           support::paths::TextSource source);

// The bare name under the character index `column` of one line (or ending right before it) when
// `variable_places` reads it as a place inside an inline expression: the variable ('@' and the
// name as written) and the name's first and past-the-end character indexes. None elsewhere (an
// '@name' and a word that starts like a number, with a digit or a '.', included).
struct InlineVariableName {
  std::string variable;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};
std::optional<InlineVariableName> inline_variable_at(std::span<const char32_t> line, std::size_t column);

// The edits of renaming the places to `replacement` ('@' and the new name): the bare new name
// inside inline expressions, the whole replacement elsewhere.
std::vector<RenameEdit> variable_place_edits(std::span<const VariablePlace> places, std::string_view replacement);

// The places' edits straight from the lines (an open document's or a file's read from disk).
std::vector<RenameEdit> variable_occurrence_edits(std::span<const std::string_view> lines, std::string_view encoding,
                                                  std::string_view variable, std::string_view replacement,
                                                  support::paths::TextSource source);

// "Rename cancelled: scripted variable '{new name}' already exists" when `defined` (a variable
// of the new name is known) and the new name is not the old one in another letter case.
std::optional<RenameError> variable_name_taken(bool defined, std::string_view old_name, std::string_view new_name);

}  // namespace qelvok::analysis::rename
