#include "lsp/protocol/call_hierarchy.hpp"

#include <limits>

#include <boost/json.hpp>

#include "lsp/protocol/json_read.hpp"

namespace qelvok::lsp::protocol {

namespace json = boost::json;

namespace {

// A JSON integer (not a double, even a whole one) in [0, limit].
std::optional<std::uint64_t> call_data_integer(const json::value& object, std::string_view key, std::uint64_t limit) {
  const json::value* v = member(object, key);
  if (v == nullptr) return std::nullopt;
  std::uint64_t n = 0;
  if (v->is_uint64()) {
    n = v->get_uint64();
  } else if (v->is_int64() && v->get_int64() >= 0) {
    n = static_cast<std::uint64_t>(v->get_int64());
  } else {
    return std::nullopt;
  }
  if (n > limit) return std::nullopt;
  return n;
}

json::array range_array(const std::vector<Range>& ranges) {
  json::array out;
  out.reserve(ranges.size());
  for (const auto& range : ranges) out.push_back(json::value_from(range));
  return out;
}

}  // namespace

std::optional<CallHierarchyItemData> read_call_hierarchy_item_data(const json::value& data) {
  if (!data.is_object()) return std::nullopt;
  auto uri = string_member(data, "uri");
  auto type_name = string_member(data, "typeName");
  const auto line = call_data_integer(data, "line", std::numeric_limits<std::uint32_t>::max());
  const auto column = call_data_integer(data, "column", std::numeric_limits<std::uint16_t>::max());
  if (!uri || !type_name || !line || !column) return std::nullopt;
  return CallHierarchyItemData{std::move(*uri), std::move(*type_name), static_cast<std::uint32_t>(*line),
                               static_cast<std::uint16_t>(*column)};
}

CallHierarchyCallsParams tag_invoke(json::value_to_tag<CallHierarchyCallsParams>, const json::value& v) {
  required_object_member(required_object(v, "parameters"), "item");
  const json::value& item = *member(v, "item");
  CallHierarchyCallsParams out;
  out.name = string_member(item, "name");
  out.uri = string_member(item, "uri");
  if (const json::value* data = member(item, "data")) out.data = read_call_hierarchy_item_data(*data);
  return out;
}

void tag_invoke(json::value_from_tag, json::value& out, const CallHierarchyItem& v) {
  // Inserted in ascending byte order of the keys: the data object is a sorted map.
  json::object data;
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

}  // namespace qelvok::lsp::protocol
