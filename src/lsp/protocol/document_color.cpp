/*
 * Converts colours between their structs and Boost.JSON values. Outgoing colours, places and
 * presentations become objects whose nested parts go through json::value_from. Incoming
 * presentation parameters take the opposite way through the required readers, which throw
 * InvalidParams at the first member found missing or of the wrong type.
 */
#include "lsp/protocol/document_color.hpp"

#include <algorithm>
#include <limits>

#include <boost/json.hpp>

#include "lsp/protocol/json_read.hpp"

namespace qelvok::lsp::protocol {

namespace json = boost::json;

namespace {

float component(const json::object& o, std::string_view key) {
  const auto& v = required_member(o, key);
  if (!v.is_number()) invalid_params("\"" + std::string(key) + "\" must be a number");
  // A double beyond a float's range has no float value; the colour's components are clamped
  // to 0..1 later, so the range's ends stand in for it.
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  // Integers and doubles both pass the check above, so 1 and 1.0 give the same component. The
  // clamp must come before the cast: 1e300 becomes about 3.4e38.
  return static_cast<float>(std::clamp(v.to_number<double>(), -kFloatMax, kFloatMax));
}

}  // namespace

void tag_invoke(json::value_from_tag, json::value& out, const Color& v) {
  out = json::object{{"red", v.red}, {"green", v.green}, {"blue", v.blue}, {"alpha", v.alpha}};
}

void tag_invoke(json::value_from_tag, json::value& out, const ColorInformation& v) {
  out = json::object{{"range", json::value_from(v.range)}, {"color", json::value_from(v.color)}};
}

void tag_invoke(json::value_from_tag, json::value& out, const ColorPresentation& v) {
  out = json::object{{"label", v.label}, {"textEdit", json::value_from(v.text_edit)}};
}

ColorPresentationParams tag_invoke(json::value_to_tag<ColorPresentationParams>, const json::value& v) {
  const auto& o = required_object(v, "parameters");
  ColorPresentationParams out;
  out.uri = required_string(required_object_member(o, "textDocument"), "uri");
  const auto& color = required_object_member(o, "color");
  // Braces evaluate left to right, so the error names the first bad component in this order. Alpha
  // must be sent; the struct's default of 1 does not apply here.
  out.color = {component(color, "red"), component(color, "green"), component(color, "blue"),
               component(color, "alpha")};
  out.range = json::value_to<Range>(required_member(o, "range"));
  return out;
}

}  // namespace qelvok::lsp::protocol
