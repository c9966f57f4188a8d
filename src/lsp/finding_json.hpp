#pragma once
// The protocol form of what a document's validation found: findings of the rule engine and
// parse errors as textDocument/publishDiagnostics entries, and the inline-ignore filter over a
// finished list. Columns are converted to the negotiated position units against the document's
// own lines; a range ends at the end of its start line unless the finding gives its end.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "lsp/document_store.hpp"
#include "parser/tree.hpp"
#include "validation/diagnostic.hpp"
#include "validation/inline_ignore.hpp"

namespace qelvok::lsp::validate {

// The lines of one document text in one position encoding.
class LineTable {
 public:
  LineTable(std::string_view text, std::string_view encoding);
  // The text of a 0-based line without its line ending; empty past the end.
  std::string_view line(std::uint32_t line) const;
  bool has_line(std::uint32_t line) const { return line < starts_->size(); }
  // A column in characters as position units of the line (unchanged past the end).
  std::uint32_t units(std::uint32_t line, std::uint32_t column) const;
  std::uint32_t line_units(std::uint32_t line) const;

 private:
  std::string_view text_;
  std::string_view encoding_;
  SharedLineStarts starts_;
};

// One finding as a diagnostic: source "qelvok", severity + 1, its code, its related notes and,
// with a quick fix, {"qelvokFix": {...}} in `data`.
boost::json::object finding_diagnostic(const validation::ValidationDiagnostic& finding, const LineTable& lines);

// The first 100 parse errors as error diagnostics, then one information entry at 0:0 "...
// {n} additional errors truncated" when there were more.
boost::json::array parse_error_list(std::span<const parser::ParseError> errors, const LineTable& lines);

// Removes the diagnostics that the document's inline ignore comments silence; diagnostics
// without a code stay.
void apply_inline_ignores(boost::json::array& diagnostics, const validation::inline_ignore::InlineIgnores& ignores);

}  // namespace qelvok::lsp::validate
