// A list of locations is written as JSON text directly; the text must be byte for byte the
// serialization of the Location values, escapes included, whether or not neighbours share a URI.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>

#include "lsp/protocol/basic.hpp"

namespace qelvok::lsp::protocol {
namespace {

Location at(std::string uri, std::uint32_t line, std::uint32_t start, std::uint32_t end) {
  return Location{std::move(uri), Range{{line, start}, {line, end}}};
}

TEST(LocationsJson, DirectTextEqualsTheSerializedValues) {
  const std::string plain = "file:///w/mod/common/scripted_effects/a.txt";
  const std::string odd = "file:///w/mod/\"quoted\"\\back\tslash\x01/\xC3\xA9t\xC3\xA9.txt";
  const std::vector<std::vector<Location>> cases = {
      {},
      {at(plain, 0, 0, 0)},
      // Runs of one URI, a URI coming back after another, and the largest numbers.
      {at(plain, 3, 4, 9), at(plain, 7, 1, 6), at(odd, 0, 2, 4), at(odd, 1, 0, 1), at(plain, 9, 0, 5),
       Location{odd, Range{{4294967295u, 4294967295u}, {4294967295u, 4294967295u}}}},
      {at("", 1, 2, 3), at("file:///x\r\n\f\b", 1, 2, 3), at("", 4, 5, 6)},
  };
  for (const auto& list : cases) {
    EXPECT_EQ(locations_json(list), boost::json::serialize(boost::json::value_from(list)));
  }
}

}  // namespace
}  // namespace qelvok::lsp::protocol
