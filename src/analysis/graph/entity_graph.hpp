#pragma once
// The entity graph: starting from the instances of one entity type (or one named instance), the
// entities whose definitions use a graph entity join breadth-first as nodes, with a reference from
// the using entity to the used one, up to a depth and within three caps (nodes, references, use
// sites per expanded entity). The queries of the index come in through `GraphSources`, each a
// short read of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelvok::analysis::graph {

struct LinePos {
  std::uint32_t line = 0;    // 1-based
  std::uint16_t column = 0;  // characters
  friend auto operator<=>(const LinePos&, const LinePos&) = default;
};

struct GraphInstance {
  std::string type;
  std::string name;
  std::string file;
  LinePos end;
  LinePos start;
  bool whole_file() const noexcept { return start == LinePos{1, 0} && end == LinePos{1, 0}; }
};

struct GraphUseSite {
  std::string file;
  LinePos position;  // of the statement holding the use
};

struct GraphRequest {
  std::string entity_type;
  std::vector<std::string> related_types;
  std::optional<std::string> root_instance;
  std::uint64_t node_cap = 500;
  std::uint64_t edge_cap = 4000;
  std::uint64_t use_site_cap = 64;
  std::shared_ptr<const std::string> workspace_root;
  std::uint32_t max_depth = 1;
};

struct GraphReference {
  std::string key;
  std::optional<std::string> label;
  bool is_outgoing = true;
};

struct GraphDetail {
  std::string key;
  std::vector<std::string> values;
};

struct GraphLocation {
  std::string filename;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

struct GraphNode {
  std::string id;
  std::vector<GraphReference> references;
  std::vector<GraphDetail> details;
  std::string entity_type;
  std::optional<std::string> name;
  std::optional<GraphLocation> location;
  std::optional<std::string> entity_type_display_name;
  std::optional<std::string> abbreviation;
  bool is_primary = false;
};

struct GraphResult {
  std::vector<GraphNode> nodes;
  std::uint64_t matched = 0;
  std::uint64_t omitted_nodes = 0;
  std::uint64_t node_cap = 0;
  std::uint64_t omitted_use_sites = 0;
  std::uint64_t use_site_cap = 0;
  std::uint64_t edge_cap = 0;
  bool edge_cap_reached = false;
};

// The queries the build makes, each under its own lock.
struct GraphSources {
  std::function<std::vector<GraphInstance>(std::string_view type)> instances_of_type;
  std::function<std::vector<GraphInstance>(std::string_view file)> file_instances;
  // (sites, omitted beyond the cap)
  std::function<std::pair<std::vector<GraphUseSite>, std::uint64_t>(std::string_view type, std::string_view name,
                                                                    std::uint64_t cap)>
      use_sites_of;
  // Workspace-relative text of a file, and its path text for display.
  std::function<std::string(std::string_view file)> relative_text;
  std::function<std::string(std::string_view file)> path_text;
};

GraphResult build_entity_graph(const GraphSources& sources, const GraphRequest& request);

// "alpha_beta.gamma" -> "Alpha Beta Gamma"; pieces split at '_' and '.', empty ones dropped.
std::string type_display_name(std::string_view type);
// "alpha_beta.gamma" -> "ABG"; without pieces the whole text upper-cased.
std::string type_abbreviation(std::string_view type);

// Appends the "truncated" detail to every node when a cap cut the graph.
void truncation_notes(GraphResult& result, std::string_view type);

// The innermost instance whose definition range holds the 1-based (line, column); else the
// smallest whole-file instance by (type, name); none without instances.
std::optional<GraphInstance> entity_at_position(const std::vector<GraphInstance>& file_instances, LinePos position);

// The text cut to 60 characters followed by "…" when it has more.
std::string graph_label(std::string_view text);

}  // namespace qelvok::analysis::graph
