#include "lsp/commands/graph_sources.hpp"

#include <mutex>
#include <shared_mutex>

#include "info/workspace_info.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/loc/loc_text.hpp"

namespace qelvok::lsp::graph {

using analysis::graph::GraphInstance;
using analysis::graph::GraphUseSite;
using analysis::graph::LinePos;

namespace {

GraphInstance to_graph(std::string_view type, const index::type_index::TypeInstance& instance, std::string_view file) {
  return GraphInstance{std::string(type), instance.name, std::string(file),
                       LinePos{instance.end_line, instance.end_column}, LinePos{instance.line, instance.column}};
}

}  // namespace

std::vector<GraphInstance> file_instances(ServerState& state, std::string_view file) {
  std::vector<GraphInstance> out;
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
    if (found == index.instances.end()) return out;
    for (std::size_t i = 0; i < found->second.size(); ++i) {
      const auto& instance = found->second[i];
      out.push_back(to_graph(type, instance, instance.file.view()));
    }
    return out;
  };
  sources.file_instances = [&state](std::string_view file) { return file_instances(state, file); };
  // Rule-walk references, then name-template uses, from the workspace info's reference maps.
  sources.use_sites_of = [&state](std::string_view type, std::string_view name, std::uint64_t cap) {
    std::pair<std::vector<GraphUseSite>, std::uint64_t> out;
    const TextSet none;
    std::shared_lock lock(state.workspace_info_mutex);
    auto [references, total] = info::find_references_except(state.workspace_info.references, type, name, cap, none);
    const std::uint64_t left = cap - std::min<std::uint64_t>(cap, references.size());
    auto [templates, template_total] =
        info::find_template_references_except(state.workspace_info.template_references, type, name, left, none);
    for (const auto* list : {&references, &templates}) {
      for (const auto& site : *list) {
        out.first.push_back(GraphUseSite{std::string(site.file.view()),
                                         LinePos{site.full_range.start.line, site.full_range.start.column}});
      }
    }
    const std::uint64_t found = total + template_total;
    out.second = found > cap ? found - cap : 0;
    return out;
  };
  sources.relative_text = [root](std::string_view file) { return paths::root_relative_text(file, root); };
  sources.path_text = [](std::string_view file) { return paths::uri_to_path_string(file); };
  return sources;
}

void localised_node_labels(ServerState& state, std::vector<analysis::graph::GraphNode>& nodes) {
  std::shared_lock rules_lock(state.rules_mutex);
  if (!state.rule_set) return;
  const auto& rules = *state.rule_set;
  std::shared_lock info_lock(state.workspace_info_mutex);
  std::shared_lock loc_lock(state.loc_text_mutex);
  const auto& index = state.workspace_info.type_index.get();
  for (auto& node : nodes) {
    std::vector<std::string> candidates;
    if (auto key = index.first_instance_named(node.entity_type, node.id)) candidates.emplace_back(*key);
    if (auto it = rules.type_indices.find(node.entity_type); it != rules.type_indices.end()) {
      for (const auto& binding : rules.types[it->second].localisation) {
        if (binding.primary || binding.required) candidates.push_back(binding.prefix + node.id + binding.suffix);
      }
    }
    for (const auto& key : candidates) {
      if (const auto* entry = loc_text::first_live_entry(*state.loc_text, key)) {
        node.name = analysis::graph::graph_label(entry->text);
        break;
      }
    }
  }
}

}  // namespace qelvok::lsp::graph
