/*
 * Reads and writes progress tokens, and reads the cancel parameters that carry one. Both decoders
 * go through progress_token_from_json, so the same checks apply. The token's kind is kept: 7 and
 * "7" are different tokens.
 */
#include "lsp/protocol/progress.hpp"

#include <boost/json.hpp>

#include "lsp/protocol/json_read.hpp"

namespace qelvok::lsp::protocol {

namespace json = boost::json;


ProgressToken tag_invoke(json::value_to_tag<ProgressToken>, const json::value& v) {
  return progress_token_from_json(v);
}

ProgressToken progress_token_from_json(const json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  // Integers outside 32 bits, such as 3000000000, and doubles give none here and end in the error
  // below.
  if (auto n = as_i32(v)) return *n;
  invalid_params("progress token must be a 32-bit integer or a string");
}

void tag_invoke(json::value_from_tag, json::value& out, const ProgressToken& v) {
  if (const auto* n = std::get_if<std::int32_t>(&v)) {
    out = *n;
  } else {
    out = std::get<std::string>(v);
  }
}

WorkDoneProgressCancelParams tag_invoke(json::value_to_tag<WorkDoneProgressCancelParams>,
                                        const json::value& v) {
  const auto* object = v.if_object();
  if (object == nullptr) invalid_params("cancel parameters must be an object");
  // A token of null passes this lookup and is refused by progress_token_from_json instead.
  const auto* token = object->if_contains("token");
  if (token == nullptr) invalid_params("cancel parameters need a token");
  return {progress_token_from_json(*token)};
}

}  // namespace qelvok::lsp::protocol
