#pragma once

// The one place where the parameters of a notification are decoded into their protocol type:
// parameters that cannot be decoded are logged (with the method and what was wrong) and the
// notification is ignored.

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include "jsonrpc/message.hpp"

#include <exception>
#include <optional>
#include <string_view>

namespace qelvok::lsp::protocol {

void log_invalid_params(std::string_view method, std::string_view error);

template <class Params>
std::optional<Params> bind_params(std::string_view method, const boost::json::value& params) {
  try {
    return boost::json::value_to<Params>(params);
  } catch (const std::exception& e) {
    log_invalid_params(method, jsonrpc::decode_error_text(e));
    return std::nullopt;
  }
}

}  // namespace qelvok::lsp::protocol
