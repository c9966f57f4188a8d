#pragma once
// The parameters and results of the navigation requests: references, highlight, document and
// workspace symbols, folding and selection ranges (definition uses TextDocumentPositionParams).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "lsp/protocol/basic.hpp"
#include "lsp/protocol/text_document.hpp"

namespace qelvok::lsp::protocol {

// textDocument/references: the position and "context"."includeDeclaration".
struct ReferenceParams {
  TextDocumentPositionParams position;
  bool include_declaration = false;
};

// textDocument/selectionRange: the document and its positions.
struct SelectionRangeParams {
  TextDocumentIdentifier text_document;
  std::vector<Position> positions;
};

// workspace/symbol: the query text.
struct WorkspaceSymbolParams {
  std::string query;
};

struct DocumentHighlight {
  Range range;
  std::uint8_t kind = 2;  // 2 Read, 3 Write
};

// The LSP symbol kinds the server uses.
inline constexpr std::uint32_t kSymbolConstant = 14;
inline constexpr std::uint32_t kSymbolKey = 20;
inline constexpr std::uint32_t kSymbolStruct = 23;

struct DocumentSymbol {
  std::string name;
  std::optional<std::string> detail;
  std::uint32_t kind = kSymbolStruct;
  Range range;
  Range selection_range;
  std::vector<DocumentSymbol> children;  // omitted when empty
};

// One symbol of a hierarchical outline written straight as JSON text: the symbols are in source
// order, each followed by the `descendants` symbols inside it (its children and theirs).
struct FlatDocumentSymbol {
  std::string_view name;
  std::optional<std::string_view> detail;
  std::uint32_t kind = kSymbolStruct;
  Range range;
  Range selection_range;
  std::uint32_t descendants = 0;
};

struct SymbolInformation {
  std::string name;
  std::uint32_t kind = kSymbolStruct;
  Location location;
  std::optional<std::string> container_name;
};

struct FoldingRange {
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
  std::string kind;  // "comment" or "region"
};

// A selection range with its parents: `chain[0]` is the range, `chain[1]` its parent, and so on.
struct SelectionRange {
  std::vector<Range> chain;
};

ReferenceParams tag_invoke(boost::json::value_to_tag<ReferenceParams>, const boost::json::value& v);
SelectionRangeParams tag_invoke(boost::json::value_to_tag<SelectionRangeParams>, const boost::json::value& v);
WorkspaceSymbolParams tag_invoke(boost::json::value_to_tag<WorkspaceSymbolParams>, const boost::json::value& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const DocumentHighlight& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const DocumentSymbol& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const SymbolInformation& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const FoldingRange& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const SelectionRange& v);

// The JSON text of the list of DocumentSymbol values the flat outline stands for, byte for byte
// their serialization.
std::string document_symbols_json(std::span<const FlatDocumentSymbol> symbols);

}  // namespace qelvok::lsp::protocol
