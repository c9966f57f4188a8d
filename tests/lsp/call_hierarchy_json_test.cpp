// Incoming- and outgoing-calls answers are written as JSON text directly; the text must be byte
// for byte the serialization of the calls' JSON values, texts that need escapes included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>

#include "lsp/protocol/call_hierarchy.hpp"

namespace qelvok::lsp::protocol {
namespace {

CallHierarchyItem written_item(std::string name, std::string type, std::string uri, std::uint32_t line,
                               std::uint16_t column) {
  CallHierarchyItem item;
  item.name = name;
  item.detail = type;
  item.uri = uri;
  // The largest line used is 4294967290, so adding 3 gives 4294967293 and still fits in 32 bits.
  item.range = {{line, column}, {line + 3, 1}};
  item.selection_range = {{line, column}, {line, column + static_cast<std::uint32_t>(name.size())}};
  // An empty uri is fine: substr(0) of an empty string is valid and gives an empty tail.
  item.data = {"file:///mod/events/" + uri.substr(uri.size() / 2), type, line + 1, column};
  return item;
}

TEST(CallHierarchyJson, DirectTextEqualsTheSerializedValues) {
  const std::vector<CallHierarchyItem> items = {
      written_item("ev_a", "event", "file:///mod/events/a.txt", 0, 0),
      written_item("quoted \"name\" \\ back", "scripted_effect", "file:///mod/events/%C3%A9.txt", 4294967290u, 65535),
      written_item("tab\there\nnew\x01\x1f\x7f", "type\r\f\b", "file:///mod/\xC3\xA9v\xC3\xA8nements/b.txt", 12, 3),
      written_item("", "", "", 0, 0),
  };
  // Paired with the items by index, so there must be at least as many sets as items.
  const std::vector<std::vector<Range>> range_sets = {
      {{{1, 12}, {1, 20}}},
      {{{1, 12}, {1, 20}}, {{3, 0}, {3, 4294967295u}}, {{7, 2}, {8, 0}}},
      {},
      {{{0, 0}, {0, 0}}},
  };
  std::vector<CallHierarchyIncomingCall> incoming;
  std::vector<CallHierarchyOutgoingCall> outgoing;
  for (std::size_t i = 0; i < items.size(); ++i) {
    incoming.push_back({items[i], range_sets[i]});
    outgoing.push_back({items[i], range_sets[i]});
  }
  // Tries each prefix from 0 to 4 calls, which covers the empty array and the commas between
  // elements.
  for (std::size_t n = 0; n <= items.size(); ++n) {
    const std::vector<CallHierarchyIncomingCall> in(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<CallHierarchyOutgoingCall> out(outgoing.begin(), outgoing.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(incoming_calls_json(in), boost::json::serialize(boost::json::value_from(in))) << n;
    EXPECT_EQ(outgoing_calls_json(out), boost::json::serialize(boost::json::value_from(out))) << n;
  }
}

}  // namespace
}  // namespace qelvok::lsp::protocol
