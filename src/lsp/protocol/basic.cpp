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

Location tag_invoke(json::value_to_tag<Location>, const json::value& v) {
  const auto& o = required_object(v, "a location");
  return Location{required_string(o, "uri"), json::value_to<Range>(required_member(o, "range"))};
}

}  // namespace qelvok::lsp::protocol
