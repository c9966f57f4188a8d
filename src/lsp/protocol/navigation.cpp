/*
 * Decodes the parameters of navigation requests and encodes their results. Most results become
 * Boost.JSON values, one object per struct. Document symbols have two routes: the nested
 * DocumentSymbol goes through a JSON value, while document_symbols_json writes a flat,
 * source-ordered list straight to text and must give the same bytes.
 */
#include "lsp/protocol/navigation.hpp"

#include <algorithm>

#include <boost/json.hpp>

#include "jsonrpc/json_text.hpp"
#include "lsp/protocol/json_read.hpp"

namespace qelvok::lsp::protocol {

namespace json = boost::json;

ReferenceParams tag_invoke(json::value_to_tag<ReferenceParams>, const json::value& v) {
  ReferenceParams out;
  out.position = json::value_to<TextDocumentPositionParams>(v);
  // A missing context or flag reads as false and does not fail the request.
  out.include_declaration = true_at(v, {"context", "includeDeclaration"});
  return out;
}

SelectionRangeParams tag_invoke(json::value_to_tag<SelectionRangeParams>, const json::value& v) {
  const auto& o = required_object(v, "parameters");
  SelectionRangeParams out;
  out.text_document = json::value_to<TextDocumentIdentifier>(required_member(o, "textDocument"));
  // The order is kept because the protocol matches selection ranges to positions by index.
  for (const auto& position : required_array(o, "positions")) out.positions.push_back(json::value_to<Position>(position));
  return out;
}

WorkspaceSymbolParams tag_invoke(json::value_to_tag<WorkspaceSymbolParams>, const json::value& v) {
  const auto& o = required_object(v, "parameters");
  return WorkspaceSymbolParams{required_string(o, "query")};
}

void tag_invoke(json::value_from_tag, json::value& out, const DocumentHighlight& v) {
  out = json::object{{"range", json::value_from(v.range)}, {"kind", v.kind}};
}

// The order in which members are added is the order they are serialized in, so a change here must
// be repeated in document_symbols_json.
void tag_invoke(json::value_from_tag, json::value& out, const DocumentSymbol& v) {
  json::object o;
  o["name"] = v.name;
  if (v.detail) o["detail"] = *v.detail;
  o["kind"] = v.kind;
  o["range"] = json::value_from(v.range);
  o["selectionRange"] = json::value_from(v.selection_range);
  if (!v.children.empty()) {
    json::array children;
    children.reserve(v.children.size());
    // Comes back to this overload for each child, so the stack grows with the depth of the
    // nesting.
    for (const auto& child : v.children) children.push_back(json::value_from(child));
    o["children"] = std::move(children);
  }
  out = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& out, const SymbolInformation& v) {
  json::object o;
  o["name"] = v.name;
  o["kind"] = v.kind;
  o["location"] = json::value_from(v.location);
  if (v.container_name) o["containerName"] = *v.container_name;
  out = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& out, const FoldingRange& v) {
  out = json::object{{"startLine", v.start_line}, {"endLine", v.end_line}, {"kind", v.kind}};
}

void tag_invoke(json::value_from_tag, json::value& out, const SelectionRange& v) {
  // Built from the outermost range inward, without recursion.
  json::value built;
  // The test reads i before lowering it, so the unsigned index stops after 0 without wrapping. For
  // a chain of a and b, the first pass builds b, the second a with b as its parent. An empty chain
  // gives null.
  for (std::size_t i = v.chain.size(); i-- > 0;) {
    json::object o;
    o["range"] = json::value_from(v.chain[i]);
    if (!built.is_null()) o["parent"] = std::move(built);
    built = std::move(o);
  }
  out = std::move(built);
}

std::string document_symbols_json(std::span<const FlatDocumentSymbol> symbols) {
  std::string out;
  // About 200 bytes a symbol with short names; growing past it costs a few copies at most.
  out.reserve(2 + symbols.size() * 200);
  out += '[';
  // Where each children list being written ends, innermost last.
  std::vector<std::size_t> open_ends;
  bool first = true;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const FlatDocumentSymbol& symbol = symbols[i];
    if (!first) out += ',';
    first = false;
    // Member for member the order of the value form above.
    out += R"({"name":)";
    jsonrpc::append_json_string(out, symbol.name);
    if (symbol.detail) {
      out += R"(,"detail":)";
      jsonrpc::append_json_string(out, *symbol.detail);
    }
    out += R"(,"kind":)";
    jsonrpc::append_json_number(out, symbol.kind);
    out += R"(,"range":)";
    append_range_json(out, symbol.range);
    out += R"(,"selectionRange":)";
    append_range_json(out, symbol.selection_range);
    if (symbol.descendants > 0) {
      out += R"(,"children":[)";
      // The end is the index just past the last descendant, capped at the list's size. A symbol's
      // descendants must lie within its parent's, because only the innermost end is tested when
      // closing.
      open_ends.push_back(std::min(symbols.size(), i + 1 + symbol.descendants));
      // The object stays open for its children, so the closing brace is skipped and the first
      // child gets no comma.
      first = true;
      continue;
    }
    out += '}';
    // One symbol can close several lists. With descendant counts 2, 1, 0, 0, both open ends are 3,
    // so the third symbol closes two lists and the fourth follows as a sibling of the first.
    while (!open_ends.empty() && open_ends.back() <= i + 1) {
      out += "]}";
      open_ends.pop_back();
    }
  }
  out += ']';
  return out;
}

}  // namespace qelvok::lsp::protocol
