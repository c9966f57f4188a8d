/*
 * Decodes the parameters of text document notifications and position requests;
 * boost::json::value_to finds these tag_invoke overloads by argument-dependent lookup. Larger
 * shapes are built from smaller ones: a range from two positions, a position request from an
 * identifier and a position. The open, change, save and close decoders go through text_document,
 * which fills in the URI and hands back the inner object for further reads.
 */
#include "lsp/protocol/text_document.hpp"

#include <boost/json.hpp>

#include "lsp/protocol/json_read.hpp"

namespace qelvok::lsp::protocol {

namespace json = boost::json;

namespace {

std::uint32_t required_u32(const json::object& o, std::string_view key) {
  const auto n = required_i32(o, key);
  // Without this test the cast below would turn -1 into 4294967295.
  if (n < 0) invalid_params("\"" + std::string(key) + "\" must not be negative");
  return static_cast<std::uint32_t>(n);
}

// The "textDocument" object of the parameters, with its "uri".
const json::object& text_document(const json::value& params, std::string& uri) {
  // The result refers into `params`, so it must not outlive that value.
  const auto& doc = required_object_member(required_object(params, "parameters"), "textDocument");
  uri = required_string(doc, "uri");
  return doc;
}

}  // namespace

Position tag_invoke(json::value_to_tag<Position>, const json::value& v) {
  const auto& o = required_object(v, "a position");
  return {required_u32(o, "line"), required_u32(o, "character")};
}

Range tag_invoke(json::value_to_tag<Range>, const json::value& v) {
  const auto& o = required_object(v, "a range");
  return {json::value_to<Position>(required_member(o, "start")),
          json::value_to<Position>(required_member(o, "end"))};
}

TextDocumentIdentifier tag_invoke(json::value_to_tag<TextDocumentIdentifier>, const json::value& v) {
  return {required_string(required_object(v, "a text document"), "uri")};
}

TextDocumentPositionParams tag_invoke(json::value_to_tag<TextDocumentPositionParams>,
                                      const json::value& v) {
  const auto& o = required_object(v, "parameters");
  return {json::value_to<TextDocumentIdentifier>(required_member(o, "textDocument")),
          json::value_to<Position>(required_member(o, "position"))};
}

DidOpenParams tag_invoke(json::value_to_tag<DidOpenParams>, const json::value& v) {
  DidOpenParams out;
  const auto& doc = text_document(v, out.uri);
  out.version = required_i32(doc, "version");
  out.text = required_string(doc, "text");
  return out;
}

DidChangeParams tag_invoke(json::value_to_tag<DidChangeParams>, const json::value& v) {
  DidChangeParams out;
  const auto& doc = text_document(v, out.uri);
  out.version = required_i32(doc, "version");
  // get_object() requires an object; text_document has already checked that, so it has to run
  // first.
  const auto& changes = required_array(v.get_object(), "contentChanges");
  // Walks back from the end to just after the last change without a range. For ranged, full,
  // ranged, ranged, `first` goes from 4 to 2: the text comes from index 1, the edits from 2 and 3.
  std::size_t first = changes.size();
  while (first > 0) {
    const auto& change = required_object(changes[first - 1], "a content change");
    const auto* range = change.if_contains("range");
    if (range == nullptr || range->is_null()) break;
    --first;
  }
  if (first > 0) out.text = required_string(required_object(changes[first - 1], "a content change"), "text");
  out.edits.reserve(changes.size() - first);
  for (std::size_t i = first; i < changes.size(); ++i) {
    // The walk above already established that these entries are objects holding a non-null
    // "range".
    const auto& change = changes[i].get_object();
    out.edits.push_back(RangedChange{json::value_to<Range>(change.at("range")), required_string(change, "text")});
  }
  return out;
}

DidSaveParams tag_invoke(json::value_to_tag<DidSaveParams>, const json::value& v) {
  DidSaveParams out;
  text_document(v, out.uri);
  return out;
}

DidCloseParams tag_invoke(json::value_to_tag<DidCloseParams>, const json::value& v) {
  DidCloseParams out;
  text_document(v, out.uri);
  return out;
}

}  // namespace qelvok::lsp::protocol
