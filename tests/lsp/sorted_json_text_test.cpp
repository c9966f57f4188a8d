// The sorted JSON written directly is the text of the sorted value as the encoders write it:
// nested objects and arrays, escapes, numbers of every kind, non-finite numbers and deep nesting.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <boost/json.hpp>

#include "jsonrpc/message.hpp"
#include "lsp/protocol/sorted_json.hpp"

namespace {

namespace json = boost::json;
using qelvok::lsp::protocol::append_sorted_json;
using qelvok::lsp::protocol::sorted_json;

std::string sorted_text(const json::value& v) {
  std::string out = "prefix";
  append_sorted_json(out, v);
  return out.substr(6);
}

TEST(SortedJsonText, IsTheEncodedSortedValue) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<json::value> cases = {
      json::parse(R"({"b":[{"z":1,"a":2},[],{}],"a":{"y":0,"x":{"d":1,"c":2}},"":null,"B":true})"),
      json::parse(R"(["\u0001\t\"\\/é😀", -7, 18446744073709551615, 1.5, 1e300, false, {"é":1,"e":2,"z":3}])"),
      json::value{{"n", inf}, {"m", json::array{-inf, std::nan(""), 0.0, -0.0}}},
      json::value(nullptr),
      json::value("plain"),
      json::object{},
      json::array{},
  };
  // Nesting deeper than any decoder limit.
  json::value deep = json::array{};
  for (int i = 0; i < 300; ++i) deep = json::object{{"k" + std::to_string(i % 3), json::array{std::move(deep), i}}};
  cases.push_back(std::move(deep));
  for (const auto& c : cases) {
    EXPECT_EQ(sorted_text(c), qelvok::jsonrpc::encode_params(sorted_json(c))) << json::serialize(c).substr(0, 200);
  }
}

}  // namespace
