/*
 * Decodes the parameters of semantic token, range and hover-related requests and encodes their
 * results. Each reader first checks that it has an object, then converts the members it requires.
 * On the way out a delta converts its edits one by one, and number lists share one helper.
 */
#include "lsp/protocol/doc_features.hpp"

#include <boost/json.hpp>

#include "lsp/protocol/json_read.hpp"

namespace qelvok::lsp::protocol {

namespace json = boost::json;

namespace {

// Built in one go from the range: a push per number costs most of a cached answer's time.
json::array numbers(const std::vector<std::uint32_t>& data) { return json::array(data.begin(), data.end()); }

}  // namespace

SemanticTokensParams tag_invoke(json::value_to_tag<SemanticTokensParams>, const json::value& v) {
  const auto& o = required_object(v, "parameters");
  return {json::value_to<TextDocumentIdentifier>(required_member(o, "textDocument"))};
}

TextDocumentRangeParams tag_invoke(json::value_to_tag<TextDocumentRangeParams>, const json::value& v) {
  const auto& o = required_object(v, "parameters");
  // Braced initializers run left to right, so when both members are bad the error concerns
  // "textDocument".
  return {json::value_to<TextDocumentIdentifier>(required_member(o, "textDocument")),
          json::value_to<Range>(required_member(o, "range"))};
}

SemanticTokensDeltaParams tag_invoke(json::value_to_tag<SemanticTokensDeltaParams>, const json::value& v) {
  const auto& o = required_object(v, "parameters");
  return {json::value_to<TextDocumentIdentifier>(required_member(o, "textDocument")),
          required_string(o, "previousResultId")};
}

void tag_invoke(json::value_from_tag, json::value& out, const SemanticTokens& v) {
  json::object o;
  if (v.result_id) o["resultId"] = *v.result_id;
  // Written even when empty, as [], whereas an edit drops the key in that case.
  o["data"] = numbers(v.data);
  out = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& out, const SemanticTokensEdit& v) {
  json::object o;
  o["start"] = v.start;
  o["deleteCount"] = v.delete_count;
  // A pure deletion has no data: start 10 with a delete count of 5 and nothing inserted removes
  // the third token and writes just those two numbers.
  if (!v.data.empty()) o["data"] = numbers(v.data);
  out = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& out, const SemanticTokensDelta& v) {
  json::object o;
  o["resultId"] = v.result_id;
  json::array edits;
  for (const auto& edit : v.edits) edits.push_back(json::value_from(edit));
  // A delta without edits still carries "edits" as an empty array.
  o["edits"] = std::move(edits);
  out = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& out, const Hover& v) {
  json::object o;
  // The kind is fixed, so callers must supply text that is already Markdown.
  o["contents"] = json::object{{"kind", "markdown"}, {"value", v.markdown}};
  if (v.range) o["range"] = json::value_from(*v.range);
  out = std::move(o);
}

}  // namespace qelvok::lsp::protocol
