#pragma once
// Decoding the parameters of a document-feature request: parameters of another shape are answered
// with "Invalid params" (-32602) naming what was expected.
#include <exception>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include "jsonrpc/message.hpp"

namespace qelvok::lsp::doc_features {

template <class Params>
std::variant<Params, jsonrpc::ResponseError> decode_request(const boost::json::value& params, std::string_view what) {
  try {
    return boost::json::value_to<Params>(params);
  } catch (const std::exception& e) {
    return jsonrpc::invalid_params(what, e);
  }
}

}  // namespace qelvok::lsp::doc_features
