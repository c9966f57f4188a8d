#pragma once

// Parameters of the text document notifications and requests, as the server uses them once
// decoded: the members of the "textDocument" object are lifted into the parameters. Decoding
// (boost::json::value_to) throws boost::system::system_error for parameters of another shape.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lsp/protocol/basic.hpp"

namespace qelvok::lsp::protocol {

struct TextDocumentIdentifier {
  std::string uri;
};

// The parameters of requests about one place in one document.
struct TextDocumentPositionParams {
  TextDocumentIdentifier text_document;  // "textDocument"
  Position position;
};

// textDocument/didOpen: the document's URI, version and text ("languageId" is not used).
struct DidOpenParams {
  std::string uri;
  std::int32_t version = 0;
  std::string text;
};

// One content change that carries a range: `text` replaces the range's text.
struct RangedChange {
  Range range;
  std::string text;
};

// textDocument/didChange. Changes apply in order; a change without a range replaces the whole
// text, so the changes before the last such change are dropped unread.
struct DidChangeParams {
  std::string uri;
  std::int32_t version = 0;
  // The text of the last change without a range; none when there is none.
  std::optional<std::string> text;
  // The ranged changes after it (after the document's present text without it), in order.
  std::vector<RangedChange> edits;
};

// textDocument/didSave (the text is not asked for).
struct DidSaveParams {
  std::string uri;
};

// textDocument/didClose.
struct DidCloseParams {
  std::string uri;
};

TextDocumentIdentifier tag_invoke(boost::json::value_to_tag<TextDocumentIdentifier>,
                                  const boost::json::value& v);
TextDocumentPositionParams tag_invoke(boost::json::value_to_tag<TextDocumentPositionParams>,
                                      const boost::json::value& v);
DidOpenParams tag_invoke(boost::json::value_to_tag<DidOpenParams>, const boost::json::value& v);
DidChangeParams tag_invoke(boost::json::value_to_tag<DidChangeParams>, const boost::json::value& v);
DidSaveParams tag_invoke(boost::json::value_to_tag<DidSaveParams>, const boost::json::value& v);
DidCloseParams tag_invoke(boost::json::value_to_tag<DidCloseParams>, const boost::json::value& v);

}  // namespace qelvok::lsp::protocol
