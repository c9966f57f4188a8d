#pragma once

// Parameters and results of the document-feature requests: hover, inlay hints and semantic
// tokens (whole document, range and delta), with their JSON forms. Readers throw
// boost::system::system_error for parameters of another shape.

#include <boost/json/fwd.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lsp/protocol/basic.hpp"
#include "lsp/protocol/text_document.hpp"

namespace qelvok::lsp::protocol {

// textDocument/semanticTokens/full.
struct SemanticTokensParams {
  TextDocumentIdentifier text_document;  // "textDocument"
};

// textDocument/semanticTokens/range and textDocument/inlayHint.
struct TextDocumentRangeParams {
  TextDocumentIdentifier text_document;  // "textDocument"
  Range range;
};

// textDocument/semanticTokens/full/delta.
struct SemanticTokensDeltaParams {
  TextDocumentIdentifier text_document;  // "textDocument"
  std::string previous_result_id;        // "previousResultId"
};

// Semantic tokens: five values per token. "resultId" is omitted when absent.
struct SemanticTokens {
  std::optional<std::string> result_id;
  std::vector<std::uint32_t> data;
};

// One edit of a semantic-token delta; "data" is omitted when nothing is inserted.
struct SemanticTokensEdit {
  std::uint32_t start = 0;
  std::uint32_t delete_count = 0;  // "deleteCount"
  std::vector<std::uint32_t> data;
};

struct SemanticTokensDelta {
  std::string result_id;
  std::vector<SemanticTokensEdit> edits;
};

// A hover with Markdown contents; "range" is omitted when absent.
struct Hover {
  std::string markdown;
  std::optional<Range> range;
};

SemanticTokensParams tag_invoke(boost::json::value_to_tag<SemanticTokensParams>, const boost::json::value& v);
TextDocumentRangeParams tag_invoke(boost::json::value_to_tag<TextDocumentRangeParams>, const boost::json::value& v);
SemanticTokensDeltaParams tag_invoke(boost::json::value_to_tag<SemanticTokensDeltaParams>,
                                     const boost::json::value& v);

void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const SemanticTokens& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const SemanticTokensEdit& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const SemanticTokensDelta& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const Hover& v);

}  // namespace qelvok::lsp::protocol
