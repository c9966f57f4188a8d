#include "lsp/protocol/basic.hpp"

#include <boost/json.hpp>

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

Location tag_invoke(json::value_to_tag<Location>, const json::value& v) {
  const auto& o = v.as_object();
  return Location{json::value_to<std::string>(o.at("uri")), json::value_to<Range>(o.at("range"))};
}

}  // namespace qelvok::lsp::protocol
