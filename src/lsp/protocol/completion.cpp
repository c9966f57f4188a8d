/*
 * Reads the position of a completion request and builds the JSON of its answer. A list converts
 * its items one by one in their given order, and an item's text edit passes its four flat range
 * numbers through a helper that nests them into start and end. Label and kind are written for each
 * item, the other keys only when set.
 */
#include "lsp/protocol/completion.hpp"

#include <boost/json.hpp>

namespace qelvok::lsp::protocol {

namespace json = boost::json;

CompletionParams tag_invoke(json::value_to_tag<CompletionParams>, const json::value& v) {
  return CompletionParams{json::value_to<TextDocumentPositionParams>(v)};
}

namespace {

json::object range_json(const analysis::completion::EditRange& r) {
  return json::object{
      {"start", json::object{{"line", r.start_line}, {"character", r.start_character}}},
      {"end", json::object{{"line", r.end_line}, {"character", r.end_character}}},
  };
}

}  // namespace

json::value completion_item_json(const analysis::completion::CompletionItem& item) {
  json::object o;
  o["label"] = item.label;
  if (item.label_description) o["labelDetails"] = json::object{{"description", *item.label_description}};
  o["kind"] = item.kind;
  if (item.detail) o["detail"] = *item.detail;
  if (item.documentation) o["documentation"] = *item.documentation;
  if (item.sort_text) o["sortText"] = *item.sort_text;
  if (item.filter_text) o["filterText"] = *item.filter_text;
  if (item.insert_text) o["insertText"] = *item.insert_text;
  // In the protocol 2 means snippet syntax; without this key the client inserts the text as plain
  // text.
  if (item.snippet) o["insertTextFormat"] = 2;
  if (item.text_edit) {
    o["textEdit"] = json::object{{"range", range_json(item.text_edit->range)}, {"newText", item.text_edit->new_text}};
  }
  if (item.data) o["data"] = *item.data;
  return o;
}

json::value completion_list_json(const analysis::completion::Items& items, bool incomplete) {
  json::array list;
  list.reserve(items.size());
  for (const auto& item : items) list.push_back(completion_item_json(item));
  // No items still gives an "items" key with an empty array.
  return json::object{{"isIncomplete", incomplete}, {"items", std::move(list)}};
}

}  // namespace qelvok::lsp::protocol
