/*
 * Lets the graph builder query live server state through a set of callbacks and copies what they
 * find into the graph's own types. The callbacks from graph_sources refer to the state by
 * reference, so it has to outlive them. They read it when called, not when created, and the
 * instance queries lock the workspace info for the length of one call; a caller must not hold that
 * lock already. localised_node_labels is a separate step, run on the nodes once the graph is
 * built.
 */
#include "lsp/commands/graph_sources.hpp"

#include <mutex>
#include <shared_mutex>

#include "info/workspace_info.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/loc/loc_text.hpp"
#include "lsp/navigation/sites.hpp"

namespace qelvok::lsp::graph {

using analysis::graph::GraphInstance;
using analysis::graph::GraphUseSite;
using analysis::graph::LinePos;

namespace {

GraphInstance to_graph(std::string_view type, const index::type_index::TypeInstance& instance, std::string_view file) {
  // The end position is passed before the start position. Both are LinePos, so swapping them would
  // still compile.
  return GraphInstance{std::string(type), instance.name, std::string(file),
                       LinePos{instance.end_line, instance.end_column}, LinePos{instance.line, instance.column}};
}

}  // namespace

std::vector<GraphInstance> file_instances(ServerState& state, std::string_view file) {
  std::vector<GraphInstance> out;
  // The lock covers the whole loop because each result points to an instance inside the index; the
  // copies in out remain usable after it is released.
  std::shared_lock lock(state.workspace_info_mutex);
  for (const auto& found : state.workspace_info.type_index.get().instances_in_file(file)) {
    out.push_back(to_graph(found.type_key, *found.instance, file));
  }
  return out;
}

analysis::graph::GraphSources graph_sources(ServerState& state, std::shared_ptr<const std::string> root) {
  analysis::graph::GraphSources sources;
  sources.instances_of_type = [&state](std::string_view type) {
    std::vector<GraphInstance> out;
    std::shared_lock lock(state.workspace_info_mutex);
    const auto& index = state.workspace_info.type_index.get();
    const auto found = index.instances.find(std::string(type));
    // A type without an entry in the index gives an empty list, not an error.
    if (found == index.instances.end()) return out;
    for (std::size_t i = 0; i < found->second.size(); ++i) {
      const auto& instance = found->second[i];
      out.push_back(to_graph(type, instance, instance.file.view()));
    }
    return out;
  };
  sources.file_instances = [&state](std::string_view file) { return file_instances(state, file); };
  // The open documents' current trees first, then the reference maps for the other files.
  sources.use_sites_of = [&state](std::string_view type, std::string_view name, std::uint64_t cap) {
    auto found = navigation::capped_entity_uses(state, type, name, cap);
    std::pair<std::vector<GraphUseSite>, std::uint64_t> out;
    out.first.reserve(found.sites.size());
    for (const auto& site : found.sites) {
      out.first.push_back(GraphUseSite{*site.file, LinePos{site.range.start.line, site.range.start.column}});
    }
    // The second half of the pair carries the number of use sites left out because of the cap.
    out.second = found.omitted;
    return out;
  };
  // The root is captured by value, so the callback shares ownership of its text.
  sources.relative_text = [root](std::string_view file) { return paths::root_relative_text(file, root); };
  sources.path_text = [](std::string_view file) { return paths::uri_to_path_string(file); };
  return sources;
}

void localised_node_labels(ServerState& state, std::vector<analysis::graph::GraphNode>& nodes) {
  // Locks are taken in the order rules, workspace info, localisation text, and are held to the end
  // because the loop reads all three in place. Without a rule set no node is relabelled.
  std::shared_lock rules_lock(state.rules_mutex);
  if (!state.rule_set) return;
  const auto& rules = *state.rule_set;
  std::shared_lock info_lock(state.workspace_info_mutex);
  std::shared_lock loc_lock(state.loc_text_mutex);
  const auto& index = state.workspace_info.type_index.get();
  for (auto& node : nodes) {
    std::vector<std::string> candidates;
    // The order of the candidates is their priority: the key found through the index first, then
    // the type's primary or required bindings in rule order. A prefix "a_" and suffix "_b" around
    // the id "x" give "a_x_b".
    if (auto key = index.first_instance_named(node.entity_type, node.id)) candidates.emplace_back(*key);
    if (auto it = rules.type_indices.find(node.entity_type); it != rules.type_indices.end()) {
      for (const auto& binding : rules.types[it->second].localisation) {
        if (binding.primary || binding.required) candidates.push_back(binding.prefix + node.id + binding.suffix);
      }
    }
    for (const auto& key : candidates) {
      if (const auto* entry = loc_text::first_live_entry(*state.loc_text, key)) {
        node.name = analysis::graph::graph_label(entry->text);
        // The first candidate with a live entry decides; a node for which none has one keeps the
        // name it came with.
        break;
      }
    }
  }
}

}  // namespace qelvok::lsp::graph
