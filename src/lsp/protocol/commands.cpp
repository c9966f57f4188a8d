/*
 * Converts between the JSON parameters and their struct, requiring only the command and reading
 * null optional members as missing ones.
 */
#include "lsp/protocol/commands.hpp"

#include <boost/json.hpp>

#include "lsp/protocol/json_read.hpp"

namespace qelvok::lsp::protocol {

namespace json = boost::json;

ExecuteCommandParams tag_invoke(json::value_to_tag<ExecuteCommandParams>, const json::value& v) {
  const auto& object = required_object(v, "parameters");
  ExecuteCommandParams params;
  params.command = required_string(object, "command");
  // Null is filtered out here so that it does not reach required_array.
  if (const auto* arguments = object.if_contains("arguments");
      arguments != nullptr && !arguments->is_null()) {
    params.arguments = required_array(object, "arguments");
  }
  if (const auto* token = object.if_contains("workDoneToken");
      token != nullptr && !token->is_null()) {
    params.work_done_token = progress_token_from_json(*token);
  }
  return params;
}

void tag_invoke(json::value_from_tag, json::value& out, const ExecuteCommandParams& v) {
  json::object o;
  o["command"] = v.command;
  // A present but empty list is written as [], which keeps it distinct from absent arguments in
  // both directions.
  if (v.arguments) o["arguments"] = *v.arguments;
  if (v.work_done_token) o["workDoneToken"] = json::value_from(*v.work_done_token);
  out = std::move(o);
}

}  // namespace qelvok::lsp::protocol
