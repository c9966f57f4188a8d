// "getGraphData": the entity graph of one entity type (or one named instance of it) as an array of
// node objects, after checks of the arguments and of the workspace state.
#include <charconv>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include <boost/json.hpp>

#include "lsp/commands/commands.hpp"
#include "lsp/commands/graph_sources.hpp"
#include "lsp/core/state.hpp"
#include "profiling/log.hpp"
#include "support/text.hpp"

namespace qelvok::lsp::commands {

namespace json = boost::json;
using analysis::graph::GraphNode;

namespace {

// A value of another type and a blank string both give nullopt, so callers report them with the
// same message. The result is a copy, since the trimmed view points into v.
std::optional<std::string> trimmed_text(const json::value& v) {
  if (!v.is_string()) return std::nullopt;
  auto trimmed = support::trim_white_space(std::string_view(v.get_string()));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// An integral depth: integers as they are; a float with no fractional part, saturating to the
// signed 64-bit range; an unsigned integer above that range saturates likewise.
std::optional<std::int64_t> integral(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The JSON parser picks the unsigned kind only for integers too large for the signed one, so the
  // maximum is the nearest value.
  if (v.is_uint64()) return kMax;
  if (v.is_double()) {
    const double d = v.get_double();
    // 2.0 passes and becomes 2; 2.5, infinities and NaN are refused.
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    // The constant is 2^63, one more than the largest int64. Casting a double at or above it would
    // be undefined behaviour, so both ends are tested before the cast.
    if (d >= 9.2233720368547758e18) return kMax;
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// An argument as the error texts show it: a number in its shortest round-trip form ("2.5", not the
// serialiser's "2.5E0"), anything else as JSON.
std::string argument_text(const json::value& v) {
  if (!v.is_double()) return json::serialize(v);
  char digits[64];
  // Without a precision, to_chars writes the shortest form that reads back to the same double,
  // which fits easily in 64 characters. It writes no terminator, hence the end pointer.
  const auto end = std::to_chars(digits, digits + sizeof digits, v.get_double()).ptr;
  return std::string(digits, end);
}

// Optional fields that are unset are left out instead of written as null, and details are left out
// when empty. "references" is present even when it is an empty array.
json::value node_json(const GraphNode& node) {
  json::object o;
  if (node.abbreviation) o["abbreviation"] = *node.abbreviation;
  if (!node.details.empty()) {
    json::array details;
    for (const auto& detail : node.details) {
      json::array values;
      for (const auto& value : detail.values) values.emplace_back(value);
      details.push_back(json::object{{"key", detail.key}, {"values", std::move(values)}});
    }
    o["details"] = std::move(details);
  }
  o["entityType"] = node.entity_type;
  if (node.entity_type_display_name) o["entityTypeDisplayName"] = *node.entity_type_display_name;
  o["id"] = node.id;
  o["isPrimary"] = node.is_primary;
  if (node.location) {
    o["location"] = json::object{{"column", node.location->column},
                                 {"filename", node.location->filename},
                                 {"line", node.location->line}};
  }
  if (node.name) o["name"] = *node.name;
  json::array references;
  for (const auto& reference : node.references) {
    json::object r{{"isOutgoing", reference.is_outgoing}, {"key", reference.key}};
    if (reference.label) r["label"] = *reference.label;
    references.push_back(std::move(r));
  }
  o["references"] = std::move(references);
  return o;
}

}  // namespace

// GCC 12 takes the coroutine frame's own sized delete for a mismatch with its own operator new
// (a false positive of -Wmismatched-new-delete on Asio's awaitable frames).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Result get_graph_data(Handle handle, json::array args) {
  // Arguments are checked before any server state is read, so a malformed call gets the same error
  // whether or not the index is ready. After that the type name is resolved, the graph built, the
  // nodes labelled and the result turned into JSON. Each lock is confined to a block that ends
  // before the first co_await.
  auto& state = *handle->state;
  const auto type_argument = args.empty() ? std::nullopt : trimmed_text(args[0]);
  if (!type_argument) co_return jsonrpc::invalid_params("getGraphData: first argument must be a non-empty entity type name");
  if (args.size() < 2) co_return jsonrpc::invalid_params("getGraphData: missing depth argument");
  const auto depth = integral(args[1]);
  if (!depth) co_return jsonrpc::invalid_params("getGraphData: depth must be an integer, got " + argument_text(args[1]));
  if (*depth < 1) co_return jsonrpc::invalid_params("getGraphData: depth must be at least 1, got " + std::to_string(*depth));
  std::optional<std::string> root;
  if (args.size() > 2) {
    root = trimmed_text(args[2]);
    if (!root) co_return jsonrpc::invalid_params("getGraphData: root instance must be a non-empty string");
  }
  if (!state.workspace_index_ready.load(std::memory_order_acquire)) {
    co_return request_failed("getGraphData: the workspace index is still building; try again once the initial scan finishes");
  }
  analysis::graph::GraphRequest request;
  bool found = false;
  {
    std::shared_lock lock(state.rules_mutex);
    if (!state.rule_set) co_return request_failed("getGraphData: no rules config is loaded, so no entity types are known");
    const auto& types = state.rule_set->types;
    const rules::TypeDefinition* definition = nullptr;
    // An exact match wins over one that differs only in ASCII case; among the latter, the first in
    // rule-set order is taken.
    if (auto it = state.rule_set->type_indices.find(*type_argument); it != state.rule_set->type_indices.end()) {
      definition = &types[it->second];
    } else {
      for (const auto& type : types) {
        if (support::ascii_iequals(type.name, *type_argument)) {
          definition = &type;
          break;
        }
      }
    }
    if (definition != nullptr) {
      // The request takes the spelling from the rules, not the caller's, and copies the related
      // types so that nothing points into the rule set once the lock is gone.
      request.entity_type = definition->name;
      request.related_types = definition->graph_related_types;
      found = true;
    }
  }
  {
    std::shared_lock lock(state.workspace_info_mutex);
    const auto& instances = state.workspace_info.type_index.get().instances;
    // A key may be present with an empty list, so the map having entries does not prove that
    // anything was indexed.
    bool any = false;
    for (const auto& [key, list] : instances) {
      if (!list.empty()) {
        any = true;
        break;
      }
    }
    if (!any) co_return request_failed("getGraphData: the workspace index is empty; no entities have been indexed");
    // A type the rules do not define can still be found by its key in the index. It then has no
    // related types, and the key's own spelling is used.
    if (!found) {
      for (const auto& [key, list] : instances) {
        if (support::ascii_iequals(key, *type_argument)) {
          request.entity_type = key;
          found = true;
          break;
        }
      }
    }
  }
  if (!found) {
    co_return jsonrpc::invalid_params("getGraphData: unknown entity type '" + *type_argument +
                                      "' (not defined by the loaded rules and not present in the workspace index)");
  }
  request.root_instance = root;
  {
    std::shared_lock lock(state.settings_mutex);
    request.workspace_root = state.settings.roots.root_key;
  }
  // A depth beyond 32 bits is capped: 5000000000 becomes 4294967295. Values below 1 were refused
  // above, so the cast never meets a negative number.
  request.max_depth = *depth > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(*depth);
  auto shared = handle->state;
  // The lambda holds its own copies of the state pointer and the request, so it does not depend on
  // this coroutine's locals. No lock may be held here, because the graph queries take the
  // workspace info lock themselves and a shared_mutex must not be locked twice by one thread.
  auto blocking_task0 = rt::block_in_place([shared, request]() {
    return analysis::graph::build_entity_graph(graph::graph_sources(*shared, request.workspace_root), request);
  });
  auto result = co_await std::move(blocking_task0);
  // An empty graph is answered as an invalid parameter; the text depends on whether a root
  // instance was asked for.
  if (result.nodes.empty()) {
    if (!root) {
      co_return jsonrpc::invalid_params("getGraphData: no instances of entity type '" + request.entity_type +
                                        "' in the workspace");
    }
    co_return jsonrpc::invalid_params("getGraphData: no instance named '" + *root + "' of entity type '" +
                                      request.entity_type + "' in the workspace");
  }
  // Labels have to be in place before node_json copies the names out.
  graph::localised_node_labels(state, result.nodes);
  analysis::graph::truncation_notes(result, request.entity_type);
  // Truncation is not an error: the client still gets the shortened graph, plus a log message with
  // the counts.
  if (result.omitted_nodes > 0 || result.omitted_use_sites > 0 || result.edge_cap_reached) {
    const std::string message = "getGraphData(" + request.entity_type + ", depth " + std::to_string(request.max_depth) +
                                "): truncated: " + std::to_string(result.omitted_nodes) + " node(s) omitted, " +
                                std::to_string(result.omitted_use_sites) + " use site(s) omitted, edge cap " +
                                std::to_string(result.edge_cap) + " reached: " +
                                (result.edge_cap_reached ? "true" : "false");
    json::object params;
    // In the language server protocol, message type 2 is a warning.
    params["type"] = 2;
    params["message"] = message;
    std::string method = "window/logMessage";
    co_await handle->client.send_notification(std::move(method), json::value(std::move(params)));
  }
  QELVOK_INFO(graph::kTarget, "getGraphData", {"entity_type", request.entity_type}, {"depth", request.max_depth},
              {"nodes", result.nodes.size()}, {"omitted", result.omitted_nodes},
              {"omitted_use_sites", result.omitted_use_sites}, {"edge_cap_reached", result.edge_cap_reached});
  json::array nodes;
  nodes.reserve(result.nodes.size());
  for (const auto& node : result.nodes) nodes.push_back(node_json(node));
  co_return json::value(std::move(nodes));
}

#pragma GCC diagnostic pop

}  // namespace qelvok::lsp::commands
