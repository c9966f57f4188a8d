#pragma once

// Completion: the request's parameters, and the JSON forms of completion items and lists.
// Absent members of an item are omitted.

#include <boost/json/fwd.hpp>
#include <boost/json/value.hpp>

#include "analysis/completion/items.hpp"
#include "lsp/protocol/text_document.hpp"

namespace qelvok::lsp::protocol {

// textDocument/completion: the document and the cursor (the completion context is not read).
struct CompletionParams {
  TextDocumentPositionParams position;
};

CompletionParams tag_invoke(boost::json::value_to_tag<CompletionParams>, const boost::json::value& v);

// An item as the editor receives it; the resolve key goes into "data" as a JSON string.
boost::json::value completion_item_json(const analysis::completion::CompletionItem& item);

// {"isIncomplete", "items"}.
boost::json::value completion_list_json(const analysis::completion::Items& items, bool incomplete);

}  // namespace qelvok::lsp::protocol
