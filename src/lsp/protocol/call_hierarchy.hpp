#pragma once
// The parameters and results of textDocument/prepareCallHierarchy, callHierarchy/incomingCalls
// and callHierarchy/outgoingCalls: the items (kind Function, the defining type as detail, and a
// `data` object that names the definition again) and the calls with their ranges.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

#include "lsp/protocol/basic.hpp"

namespace qelvok::lsp::protocol {

// What an item's `data` holds: the definition's file text (as the index keys it, not the item's
// possibly substituted `uri`), its type and its start (1-based line, column in characters).
struct CallHierarchyItemData {
  std::string uri;
  std::string type_name;  // "typeName"
  std::uint32_t line = 0;
  std::uint16_t column = 0;
  friend bool operator==(const CallHierarchyItemData&, const CallHierarchyItemData&) = default;
};

struct CallHierarchyItem {
  std::string name;
  std::string detail;
  std::string uri;
  Range range;
  Range selection_range;
  CallHierarchyItemData data;
};

struct CallHierarchyIncomingCall {
  CallHierarchyItem from;
  std::vector<Range> from_ranges;
};

struct CallHierarchyOutgoingCall {
  CallHierarchyItem to;
  std::vector<Range> from_ranges;
};

// The item of a calls request as far as the server reads it back: its `name` and `data` (absent
// when either is missing or malformed), and its `uri` text when it is a string.
struct CallHierarchyCallsParams {
  std::optional<std::string> name;
  std::optional<CallHierarchyItemData> data;
  std::optional<std::string> uri;
};

// The data object read defensively: members by key, unknown ones ignored; none when a member is
// missing, of another JSON type, negative, fractional or out of range.
std::optional<CallHierarchyItemData> read_call_hierarchy_item_data(const boost::json::value& data);

// Throws (invalid params) only when the parameters hold no "item" object.
CallHierarchyCallsParams tag_invoke(boost::json::value_to_tag<CallHierarchyCallsParams>, const boost::json::value& v);

// The item's `data` is written with its keys in ascending byte order.
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const CallHierarchyItem& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const CallHierarchyIncomingCall& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const CallHierarchyOutgoingCall& v);

// The JSON text of an incoming- or outgoing-calls answer: the same bytes as serializing the
// JSON array of the calls, written directly (an answer can hold tens of thousands of calls).
std::string incoming_calls_json(const std::vector<CallHierarchyIncomingCall>& calls);
std::string outgoing_calls_json(const std::vector<CallHierarchyOutgoingCall>& calls);

}  // namespace qelvok::lsp::protocol
