#include "lsp/protocol/commands.hpp"

#include <boost/json.hpp>

namespace qelvok::lsp::protocol {

namespace json = boost::json;

ExecuteCommandParams tag_invoke(json::value_to_tag<ExecuteCommandParams>, const json::value& v) {
  const auto& object = v.as_object();
  ExecuteCommandParams params;
  params.command = json::value_to<std::string>(object.at("command"));
  if (const auto* arguments = object.if_contains("arguments");
      arguments != nullptr && !arguments->is_null()) {
    params.arguments = arguments->as_array();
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
  if (v.arguments) o["arguments"] = *v.arguments;
  if (v.work_done_token) o["workDoneToken"] = json::value_from(*v.work_done_token);
  out = std::move(o);
}

}  // namespace qelvok::lsp::protocol
