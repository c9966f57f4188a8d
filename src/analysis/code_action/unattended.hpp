#pragma once
// What a fix may do without the modder looking. A fix-all applies many fixes at once, unseen: it
// must not take the modder's words with it, and no fix, not even the one applied at the cursor,
// may leave text that reads differently around it.
// - A fix whose edits remove the text of another finding (a statement that a misplaced brace put
//   inside an empty-looking `limit`, a trigger with an unknown name) is marked `cursor_only` when
//   the file's findings are made: it stays the quick fix of its own finding.
// - An edit whose replaced text holds a comment is left out of a fix-all: the tree that validation
//   reads may have dropped the comments, so this is judged on the text when the fixes are applied.
// - A removal must not bring together text that then reads as one statement: removing the
//   `limit = { }` between a lone `x` and a stray `>` leaves `x >`, a key without a value.
#include <cstddef>
#include <span>
#include <string_view>

#include "parser/tree.hpp"
#include "validation/diagnostic.hpp"
#include "validation/entry.hpp"

namespace qelvok::analysis::code_action {

// Marks `cursor_only` every fix (other than a guess) one of whose edits replaces a range that
// holds, after its first character, the start of a parse error or of another finding (a finding
// at the range's start is about the statement that the fix names), unless that finding's own fix
// (itself not marked) only removes text inside the same range: removing an `if` whose only child
// is an empty `limit` takes the limit's finding with it, as its own fix would.
void mark_fixes_over_findings(validation::Diagnostics& findings, std::span<const parser::ParseError> errors);

// Whether the bytes [begin, end) of `text` hold a "#" comment: a "#" outside a quoted string (a
// quoted string ends at its closing quote or at the line's end; a backslash escapes the
// character after it).
bool removes_comment(std::string_view text, std::size_t begin, std::size_t end);

// Whether the text that a removal left at byte `point` of `text` (the text after the edits) reads
// into one statement what stood apart around the removed text: the last character before `point`
// that is not white space is an operator; or the first one from `point` on is an operator
// character or "{" following a word or a quoted string; or the two touch without white space
// between them. Nothing joins at the start or the end of the text, after "{" or "}", or before
// "}" or a comment.
bool joins_at(std::string_view text, std::size_t point);

}  // namespace qelvok::analysis::code_action
