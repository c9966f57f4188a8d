#pragma once
// Formatter edits as LSP text edits, the workspace edit of a formatting command, and the
// parameters of the request that sends it to the editor.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "analysis/edit_snapshot.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/protocol/formatting.hpp"
#include "parser/formatter.hpp"
#include "support/position_units.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp::format {

// One formatter edit in LSP positions of the document `lines` was built from. Lines become
// 0-based (0 stays 0); columns are converted on their line when it exists, else kept; an end of
// (0, 0) is the end of the document: (line count, 0) after a final line feed, else the end of the
// last line, (0, 0) for an empty text. Positions are counted as `lines` counts them: an open
// document's text with its byte-order mark, a file read from disk without it (as the editor shows
// that file), and a whole-document edit of such a file leaves the mark out of its new text (the
// formatter puts it back in front; the editor keeps the file's own).
protocol::TextEdit to_lsp_edit(const parser::FormatEdit& edit, const lines::DocumentLines& lines);

// Every edit converted against the text (an open document's or a file's read from disk), its new
// text moved over; none when there are no edits.
std::optional<std::vector<protocol::TextEdit>> to_lsp_edits(
    std::vector<parser::FormatEdit> edits, std::string_view text, std::string_view encoding,
    support::paths::TextSource source);

// The edits as the JSON text of a list of text edits, byte for byte what serialising them gives
// (a whole-document edit carries the formatted document, written without a copy in between).
std::string text_edits_json(const std::vector<protocol::TextEdit>& edits);

// Document URI text -> its edits, in insertion order; a second insert of one URI replaces the
// first's edits in place.
class EditMap {
 public:
  void insert(std::string uri, std::vector<protocol::TextEdit> edits);
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  std::vector<std::pair<std::string, std::vector<protocol::TextEdit>>> take() && { return std::move(entries_); }

 private:
  std::vector<std::pair<std::string, std::vector<protocol::TextEdit>>> entries_;
  support::TextMap<std::size_t> index_;
};

// "documentChanges" with the snapshot versions (null for a document read from disk) when the
// editor supports them, else "changes".
protocol::WorkspaceEdit build_workspace_edit(EditMap edits, const analysis::EditSnapshots& snapshots,
                                             bool document_changes);

// The parameters of the workspace/applyEdit request that carries the edit (no label). The edit is
// taken and freed here, so that only its JSON is left to send.
boost::json::value apply_edit_params(protocol::WorkspaceEdit edit);

}  // namespace qelvok::lsp::format
