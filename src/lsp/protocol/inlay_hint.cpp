/*
 * Writes an inlay hint as a JSON object, where a padding set to false still appears and only an
 * unset one is left out.
 */
#include "lsp/protocol/inlay_hint.hpp"

#include <boost/json.hpp>

namespace qelvok::lsp::protocol {

namespace json = boost::json;

void tag_invoke(json::value_from_tag, json::value& out, const InlayHint& v) {
  json::object o;
  o["position"] = json::value_from(v.position);
  o["label"] = v.label;
  if (v.kind) o["kind"] = *v.kind;
  if (v.padding_left) o["paddingLeft"] = *v.padding_left;
  if (v.padding_right) o["paddingRight"] = *v.padding_right;
  out = std::move(o);
}

}  // namespace qelvok::lsp::protocol
