#pragma once
// The entity graph's queries against the server state: instances from the type index, use sites
// from the open documents' trees and the workspace info's reference maps, and localised labels,
// each under its own lock.
#include <vector>

#include "analysis/graph/entity_graph.hpp"

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::graph {

inline constexpr std::string_view kTarget = "qelvok_lsp::graph";

analysis::graph::GraphSources graph_sources(ServerState& state, std::shared_ptr<const std::string> root);

std::vector<analysis::graph::GraphInstance> file_instances(ServerState& state, std::string_view file);

// Sets each node's name from the first candidate key with a live localisation entry.
void localised_node_labels(ServerState& state, std::vector<analysis::graph::GraphNode>& nodes);

}  // namespace qelvok::lsp::graph
