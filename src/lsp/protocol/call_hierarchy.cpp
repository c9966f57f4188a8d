/*
 * Reads back the item that a calls request carries, and writes items and calls either as JSON
 * values or straight to text. Both text entry points run through one template, which appends each
 * call's item and then its ranges to a single string. The value writers and the text writers
 * describe the same shape separately, so a key added, renamed or moved in one has to change in the
 * other too. Once the item object is present, reading leaves unusable fields absent instead of
 * failing.
 */
#include "lsp/protocol/call_hierarchy.hpp"

#include <limits>

#include <boost/json.hpp>

#include "jsonrpc/json_text.hpp"
#include "lsp/protocol/json_read.hpp"

namespace qelvok::lsp::protocol {

namespace json = boost::json;

namespace {

// A JSON integer (not a double, even a whole one) in [0, limit].
std::optional<std::uint64_t> call_data_integer(const json::value& object, std::string_view key, std::uint64_t limit) {
  const json::value* v = member(object, key);
  if (v == nullptr) return std::nullopt;
  std::uint64_t n = 0;
  // The parser stores a non-negative integer as int64 and turns to uint64 only when it does not
  // fit, while values built from unsigned types hold uint64, so both kinds are accepted.
  if (v->is_uint64()) {
    n = v->get_uint64();
  } else if (v->is_int64() && v->get_int64() >= 0) {
    n = static_cast<std::uint64_t>(v->get_int64());
  } else {
    return std::nullopt;
  }
  // Checked before the caller narrows the result: with the column limit of 65535, an input of
  // 65536 gives nullopt instead of wrapping to 0.
  if (n > limit) return std::nullopt;
  return n;
}

json::array range_array(const std::vector<Range>& ranges) {
  json::array out;
  out.reserve(ranges.size());
  for (const auto& range : ranges) out.push_back(json::value_from(range));
  return out;
}

// The text writers below follow the key order of the value forms above member for member.
void append_call_item_json(std::string& out, const CallHierarchyItem& item) {
  out += R"({"name":)";
  jsonrpc::append_json_string(out, item.name);
  out += R"(,"kind":12,"detail":)";
  jsonrpc::append_json_string(out, item.detail);
  out += R"(,"uri":)";
  jsonrpc::append_json_string(out, item.uri);
  out += R"(,"range":)";
  append_range_json(out, item.range);
  out += R"(,"selectionRange":)";
  append_range_json(out, item.selection_range);
  out += R"(,"data":{"column":)";
  jsonrpc::append_json_number(out, item.data.column);
  out += R"(,"line":)";
  jsonrpc::append_json_number(out, item.data.line);
  out += R"(,"typeName":)";
  jsonrpc::append_json_string(out, item.data.type_name);
  out += R"(,"uri":)";
  jsonrpc::append_json_string(out, item.data.uri);
  // The first brace closes the data object, the second the item.
  out += "}}";
}

// `[{"<item_key>":item,"fromRanges":[...]},...]`; `item_of` picks a call's item.
template <class Call, class ItemOf>
std::string calls_json(const std::vector<Call>& calls, std::string_view item_key, ItemOf item_of) {
  std::string out;
  // About 400 bytes per call and 60 per range: one allocation for most answers.
  std::size_t ranges = 0;
  for (const auto& call : calls) ranges += call.from_ranges.size();
  // An estimate, not a limit: 2 calls with 3 ranges in total reserve 2 + 800 + 192 = 994 bytes,
  // and longer names or URIs only make the string grow.
  out.reserve(2 + calls.size() * 400 + ranges * 64);
  out += '[';
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The comma precedes each element but the first, so an empty list comes out as [].
    if (i != 0) out += ',';
    out += "{\"";
    // Written without escaping, so the key must be text that needs none, as "from" and "to" are.
    out += item_key;
    out += "\":";
    append_call_item_json(out, item_of(calls[i]));
    out += R"(,"fromRanges":[)";
    const auto& from_ranges = calls[i].from_ranges;
    for (std::size_t r = 0; r < from_ranges.size(); ++r) {
      if (r != 0) out += ',';
      append_range_json(out, from_ranges[r]);
    }
    out += "]}";
  }
  out += ']';
  return out;
}

}  // namespace

std::optional<CallHierarchyItemData> read_call_hierarchy_item_data(const json::value& data) {
  if (!data.is_object()) return std::nullopt;
  auto uri = string_member(data, "uri");
  auto type_name = string_member(data, "typeName");
  const auto line = call_data_integer(data, "line", std::numeric_limits<std::uint32_t>::max());
  const auto column = call_data_integer(data, "column", std::numeric_limits<std::uint16_t>::max());
  // All four members must be present before any is dereferenced; a partly readable record counts
  // as none.
  if (!uri || !type_name || !line || !column) return std::nullopt;
  return CallHierarchyItemData{std::move(*uri), std::move(*type_name), static_cast<std::uint32_t>(*line),
                               static_cast<std::uint16_t>(*column)};
}

CallHierarchyCallsParams tag_invoke(json::value_to_tag<CallHierarchyCallsParams>, const json::value& v) {
  // Called for its check alone: it throws unless "item" is an object, and the unchecked
  // dereference on the next line depends on that.
  required_object_member(required_object(v, "parameters"), "item");
  const json::value& item = *member(v, "item");
  CallHierarchyCallsParams out;
  // The three fields are read independently, so a malformed data object still leaves name and uri
  // usable.
  out.name = string_member(item, "name");
  out.uri = string_member(item, "uri");
  if (const json::value* data = member(item, "data")) out.data = read_call_hierarchy_item_data(*data);
  return out;
}

void tag_invoke(json::value_from_tag, json::value& out, const CallHierarchyItem& v) {
  // Inserted in ascending byte order of the keys: the data object is a sorted map.
  json::object data;
  // A JSON object keeps insertion order, so the order of these assignments is the order of the
  // keys in the output.
  data["column"] = v.data.column;
  data["line"] = v.data.line;
  data["typeName"] = v.data.type_name;
  data["uri"] = v.data.uri;
  out = json::object{{"name", v.name},
                     {"kind", 12},
                     {"detail", v.detail},
                     {"uri", v.uri},
                     {"range", json::value_from(v.range)},
                     {"selectionRange", json::value_from(v.selection_range)},
                     {"data", std::move(data)}};
}

void tag_invoke(json::value_from_tag, json::value& out, const CallHierarchyIncomingCall& v) {
  out = json::object{{"from", json::value_from(v.from)}, {"fromRanges", range_array(v.from_ranges)}};
}

void tag_invoke(json::value_from_tag, json::value& out, const CallHierarchyOutgoingCall& v) {
  out = json::object{{"to", json::value_from(v.to)}, {"fromRanges", range_array(v.from_ranges)}};
}

std::string incoming_calls_json(const std::vector<CallHierarchyIncomingCall>& calls) {
  // The explicit reference return type matters: with a deduced type the lambda would return the
  // item by value and copy its strings for each call.
  return calls_json(calls, "from", [](const CallHierarchyIncomingCall& call) -> const CallHierarchyItem& { return call.from; });
}

std::string outgoing_calls_json(const std::vector<CallHierarchyOutgoingCall>& calls) {
  return calls_json(calls, "to", [](const CallHierarchyOutgoingCall& call) -> const CallHierarchyItem& { return call.to; });
}

}  // namespace qelvok::lsp::protocol
