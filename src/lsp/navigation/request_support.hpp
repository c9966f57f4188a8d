#pragma once
// What every navigation handler does first and last: decode its parameters (a bad request is an
// "invalid params" answer), wait at the request gate, use the canonical form of a file URI, and
// turn results into JSON.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include "jsonrpc/message.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/navigation/text_snapshot.hpp"

namespace qelvok::lsp::navigation {

// The parameters, or the error answer.
template <class Params>
std::variant<Params, jsonrpc::ResponseError> decode_params(const boost::json::value& params, std::string_view what) {
  try {
    return boost::json::value_to<Params>(params);
  } catch (const std::exception& e) {
    return jsonrpc::invalid_params(what, e);
  }
}

// The canonical text of a document URI (a "file" URI re-serialised from its path).
inline std::string canonical_uri_text(std::string_view uri) { return paths::normalize_uri_string(uri); }

// A list answer, or null when it is empty.
template <class T>
boost::json::value list_or_null(const std::vector<T>& items) {
  if (items.empty()) return boost::json::value(nullptr);
  return boost::json::value_from(items);
}

inline jsonrpc::ResponseError to_response(const NavigationError& error) {
  return jsonrpc::make_error(error.code, error.message);
}

}  // namespace qelvok::lsp::navigation
