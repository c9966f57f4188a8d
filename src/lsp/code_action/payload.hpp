#pragma once
// The fix payload: how a finding of validation becomes the published diagnostic with its quick
// fix in `data`, and how that payload is read back when the editor returns the diagnostic.
//
// `data` is a sorted JSON object: "baselineLine": 0 when the finding has no line (line 0), and
// "qelvokFix": {"createLocKey"?, "cursorOnly"?: true, "edits": [{"endCol", "endLine", "replacement",
// "startCol", "startLine"}...], "suggestion"?: true, "title"} when it carries a quick fix.
// "suggestion" marks a guess and "cursorOnly" a removal that would take other findings' text with
// it: both are offered only as the quick fix of their own diagnostic, and fix-all leaves them out. Fix positions stay in the finding's
// numbering (1-based lines, columns in characters) until an edit is handed to the editor.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/fwd.hpp>

#include "lsp/code_action/fix_edit.hpp"
#include "lsp/documents/line_starts_view.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/protocol/basic.hpp"
#include "lsp/protocol/diagnostics.hpp"
#include "validation/diagnostic.hpp"

namespace qelvok::lsp::code_action {

// One create-localisation-key fix found in a list of diagnostics.
struct CreateLocKeyFix {
  std::string title;
  const protocol::Diagnostic* diagnostic = nullptr;  // into the list given
  std::string key;
};

}  // namespace qelvok::lsp::code_action

namespace qelvok::lsp::code_action::payload {

// The published form of one finding: `validate::make_diagnostic` at (start line - 1, start
// column) with severity + 1, source "qelvok" and the finding's code; an end position, when the
// finding has one and the document has lines, ends the range (pulled back over white space);
// related notes become related information when the finding's file text is a URI; `data` as
// described above (absent when the finding has neither a fix nor line 0).
protocol::Diagnostic to_lsp_diagnostic(const validation::ValidationDiagnostic& finding,
                                       const lines::DocumentLines& lines);

// The payload of a diagnostic's `data`; none when it is missing or any required member is absent
// or mistyped (numbers must be non-negative integers that fit their field: 32 bits for lines,
// 16 for columns).
// A "createLocKey" that is not a string is ignored; a "suggestion" or "cursorOnly" that is not a
// boolean makes the payload unreadable (whether fix-all may apply it cannot be told).
std::optional<FixPayload> read_fix_payload(const boost::json::value& data);

// Every edit of the diagnostic's payload paired with its code, when the fix is one that fix-all
// applies; empty without data, without a readable payload, for a suggestion, for a cursor-only fix
// or without a string
// code.
std::vector<std::pair<std::string, FixEdit>> auto_fix_edits_of(const protocol::Diagnostic& diagnostic);

// For every diagnostic, in order, whose payload names a localisation key: its title, the
// diagnostic and the key.
std::vector<CreateLocKeyFix> create_loc_key_fixes(const std::vector<protocol::Diagnostic>& diagnostics);

// The LSP edit of one fix edit on the document's lines: each end at (line - 1, 0 for 0; the
// column in position units of that line when it exists, else unchanged), never past the line.
protocol::TextEdit to_text_edit(const FixEdit& edit, const lines::DocumentLines& lines);
protocol::TextEdit to_text_edit(const FixEdit& edit, const lines::LineStartsView& lines);

}  // namespace qelvok::lsp::code_action::payload
