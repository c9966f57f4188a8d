/*
 * Turns the small protocol structures into JSON by two routes and reads locations back. The
 * `tag_invoke` overloads build Boost.JSON values, converting nested structures through
 * `value_from`, while the text writers append straight to a string without building values. Both
 * routes must keep the same keys in the same order.
 */
#include "lsp/protocol/basic.hpp"

#include <boost/json.hpp>

#include "jsonrpc/json_text.hpp"
#include "lsp/protocol/json_read.hpp"

namespace qelvok::lsp::protocol {

namespace json = boost::json;

void tag_invoke(json::value_from_tag, json::value& out, const Position& v) {
  out = json::object{{"line", v.line}, {"character", v.character}};
}

void tag_invoke(json::value_from_tag, json::value& out, const Range& v) {
  out = json::object{{"start", json::value_from(v.start)}, {"end", json::value_from(v.end)}};
}

void tag_invoke(json::value_from_tag, json::value& out, const Location& v) {
  out = json::object{{"uri", v.uri}, {"range", json::value_from(v.range)}};
}

void tag_invoke(json::value_from_tag, json::value& out, const TextEdit& v) {
  out = json::object{{"range", json::value_from(v.range)}, {"newText", v.new_text}};
}

// Keeps what `out` already holds. A range from 0:4 to 0:9 adds
// {"start":{"line":0,"character":4},"end":{"line":0,"character":9}}.
void append_range_json(std::string& out, const Range& range) {
  out += R"({"start":{"line":)";
  jsonrpc::append_json_number(out, range.start.line);
  out += R"(,"character":)";
  jsonrpc::append_json_number(out, range.start.character);
  out += R"(},"end":{"line":)";
  jsonrpc::append_json_number(out, range.end.line);
  out += R"(,"character":)";
  jsonrpc::append_json_number(out, range.end.character);
  out += "}}";
}

std::string locations_json(std::span<const Location> locations) {
  std::string out;
  std::string_view last_uri;
  std::string uri_json;  // the escaped text of `last_uri`
  // A guess at the size: a range takes about 70 bytes beside its URI.
  out.reserve(2 + locations.size() * (80 + (locations.empty() ? 0 : locations.front().uri.size())));
  out += '[';
  for (std::size_t i = 0; i < locations.size(); ++i) {
    const Location& location = locations[i];
    // The index test matters when the first URI is empty: it equals the initial `last_uri`, and
    // without the test no value would follow the `uri` key. Only the previous URI is remembered,
    // so A, A, B, A is escaped three times.
    if (i == 0 || location.uri != last_uri) {
      last_uri = location.uri;
      uri_json.clear();
      jsonrpc::append_json_string(uri_json, location.uri);
    }
    if (i > 0) out += ',';
    out += R"({"uri":)";
    out += uri_json;
    out += R"(,"range":)";
    append_range_json(out, location.range);
    out += '}';
  }
  out += ']';
  return out;
}

Location tag_invoke(json::value_to_tag<Location>, const json::value& v) {
  const auto& o = required_object(v, "a location");
  // Braces evaluate left to right, so a bad `uri` is reported before a bad `range`.
  return Location{required_string(o, "uri"), json::value_to<Range>(required_member(o, "range"))};
}

}  // namespace qelvok::lsp::protocol
