/*
 * Decodes code action parameters, requiring the document URI and leaving other unreadable parts
 * empty. The tag_invoke form copies its const input and hands the copy to the reader that consumes
 * it. That reader moves each diagnostic out of the tree, and the diagnostic keeps its whole JSON
 * value next to the few fields extracted from it.
 */
#include "lsp/protocol/code_action.hpp"

#include <stdexcept>

#include <boost/json.hpp>

#include "lsp/protocol/json_read.hpp"

namespace qelvok::lsp::protocol {

namespace json = boost::json;

const json::value* ContextDiagnostic::data() const noexcept {
  const auto* object = raw.if_object();
  if (object == nullptr) return nullptr;
  const auto* data = object->if_contains("data");
  return data == nullptr || data->is_null() ? nullptr : data;
}

ContextDiagnostic read_context_diagnostic(json::value v) {
  // The value moves into raw first, so everything below reads from d.raw; v no longer holds the
  // diagnostic.
  ContextDiagnostic d{std::move(v), std::nullopt, std::nullopt};
  const auto* object = d.raw.if_object();
  if (object == nullptr) return d;
  if (const auto* code = object->if_contains("code"); code != nullptr && code->is_string()) {
    d.code = std::string(code->get_string());
  }
  if (const auto* range = object->if_contains("range"); range != nullptr && range->is_object()) {
    if (const auto* start = range->get_object().if_contains("start"); start != nullptr && start->is_object()) {
      if (const auto* line = start->get_object().if_contains("line"); line != nullptr) {
        // Both integer kinds are taken up to 4294967295; -1, 4294967296 and 3.0 leave start_line
        // empty.
        if (line->is_uint64() && line->get_uint64() <= 0xFFFFFFFFu) {
          d.start_line = static_cast<std::uint32_t>(line->get_uint64());
        } else if (line->is_int64() && line->get_int64() >= 0 && line->get_int64() <= 0xFFFFFFFF) {
          d.start_line = static_cast<std::uint32_t>(line->get_int64());
        }
      }
    }
  }
  return d;
}

CodeActionParams tag_invoke(json::value_to_tag<CodeActionParams>, const json::value& v) {
  return read_code_action_params(v);
}

CodeActionParams read_code_action_params(json::value v) {
  // Has to come before get_object, which expects the value to be an object already.
  required_object(v, "parameters");  // throws unless it is one
  auto& object = v.get_object();
  CodeActionParams params;
  params.uri = required_string(required_object_member(object, "textDocument"), "uri");
  auto* context = object.if_contains("context");
  if (context == nullptr || !context->is_object()) return params;
  if (auto* diagnostics = context->get_object().if_contains("diagnostics");
      diagnostics != nullptr && diagnostics->is_array()) {
    params.diagnostics.reserve(diagnostics->get_array().size());
    for (auto& d : diagnostics->get_array()) params.diagnostics.push_back(read_context_diagnostic(std::move(d)));
  }
  if (const auto* only = context->get_object().if_contains("only"); only != nullptr && only->is_array()) {
    // An array without strings still sets the filter: [] and [5] both give a present but empty
    // list, while a missing "only" stays absent.
    std::vector<std::string> kinds;
    for (const auto& kind : only->get_array()) {
      if (kind.is_string()) kinds.emplace_back(kind.get_string());
    }
    params.only = std::move(kinds);
  }
  return params;
}

}  // namespace qelvok::lsp::protocol
