/*
 * Builds a graph of which definitions use which, walking breadth-first from seed instances to
 * their users. For each queued node below the depth limit, build_entity_graph asks the sources for
 * its use sites, finds with EnclosingInstanceIndex the definition that holds each site, and lets
 * GraphBuilder add that user and an edge from it to the node. Caps on nodes, edges and use sites
 * bound the walk, and what they cut is recorded in the result. truncation_notes turns those counts
 * into notes on the nodes, so it has to run after the build.
 */
#include "analysis/graph/entity_graph.hpp"

#include <algorithm>
#include <deque>
#include <numeric>

#include <boost/functional/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "support/text.hpp"
#include "support/unicode.hpp"

namespace qelvok::analysis::graph {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  support::ascii_lower_in_place(out);
  return out;
}

// The instances of one file sorted by definition start, with a segment tree of the greatest
// definition end per range, answering the innermost definition that holds a position.
class EnclosingInstanceIndex {
 public:
  // Sorts positions instead of the instances, notes where the first whole-file instance lands,
  // then moves each instance once into its sorted place.
  explicit EnclosingInstanceIndex(std::vector<GraphInstance> instances) {
    std::vector<std::size_t> order(instances.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return instances[a].start < instances[b].start; });
    std::optional<std::size_t> whole;
    for (std::size_t i = 0; i < instances.size(); ++i) {
      if (instances[i].whole_file()) {
        whole = i;
        break;
      }
    }
    sorted_.reserve(instances.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (whole && order[k] == *whole) whole_file_ = k;
      sorted_.push_back(std::move(instances[order[k]]));
    }
    // The leaf count is the next power of two: 5 instances give 8 leaves and 16 slots, with the
    // root at 1 and instance i at 8 + i. Unused leaves stay empty; with no instances at all the
    // root is an empty leaf and a search finds nothing.
    leaves_ = 1;
    while (leaves_ < sorted_.size()) leaves_ *= 2;
    tree_.assign(2 * leaves_, std::nullopt);
    for (std::size_t i = 0; i < sorted_.size(); ++i) tree_[leaves_ + i] = sorted_[i].end;
    for (std::size_t k = leaves_ - 1; k >= 1; --k) {
      const auto& l = tree_[2 * k];
      const auto& r = tree_[2 * k + 1];
      if (l && r) tree_[k] = std::max(*l, *r);
      else tree_[k] = l ? l : r;
    }
  }

  const std::vector<GraphInstance>& sorted() const noexcept { return sorted_; }
  std::optional<std::size_t> whole_file() const noexcept { return whole_file_; }

  // The highest sorted position below `bound` whose range holds `pos`.
  std::optional<std::size_t> find_enclosing(LinePos pos) const {
    // Instances below bound start at or before pos, so the search has only their ends left to
    // test.
    const auto bound = static_cast<std::size_t>(
        std::upper_bound(sorted_.begin(), sorted_.end(), pos,
                         [](LinePos p, const GraphInstance& g) { return p < g.start; }) -
        sorted_.begin());
    return search(1, 0, leaves_, pos, bound);
  }

 private:
  std::optional<std::size_t> search(std::size_t node, std::size_t lo, std::size_t hi, LinePos pos,
                                    std::size_t bound) const {
    if (lo >= bound) return std::nullopt;
    if (!tree_[node] || *tree_[node] < pos) return std::nullopt;
    if (hi - lo == 1) {
      if (lo < sorted_.size() && sorted_[lo].start <= pos && pos <= sorted_[lo].end) return lo;
      return std::nullopt;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    if (auto right = search(2 * node + 1, mid, hi, pos, bound)) return right;
    return search(2 * node, lo, mid, pos, bound);
  }

  std::vector<GraphInstance> sorted_;
  std::optional<std::size_t> whole_file_;
  std::size_t leaves_ = 1;
  std::vector<std::optional<LinePos>> tree_;
};

enum class AddNode { Existing, Added, Refused };
enum class AddEdge { Added, Ignored, CapReached };

struct PairHash {
  std::size_t operator()(const std::pair<std::size_t, std::size_t>& p) const noexcept {
    std::size_t seed = p.first;
    boost::hash_combine(seed, p.second);
    return seed;
  }
};

// Nodes and their source instances sit at the same position in two lists, and index_ maps the
// lower-case name to that position. The name alone identifies a node, so instances of different
// types with one name share it.
class GraphBuilder {
 public:
  GraphBuilder(const GraphSources& sources, const GraphRequest& request) : sources_(sources), request_(request) {}

  std::optional<std::size_t> find_node(std::string_view name) const {
    auto it = index_.find(lower(name));
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

  // The cap comes from the caller, since seeds and the nodes found on the walk have different
  // ones. A known name is returned before the cap is tested, so a full graph can still gain edges.
  // On Refused the position 0 has no meaning.
  std::pair<AddNode, std::size_t> add_node(const GraphInstance& g, std::uint64_t cap) {
    auto key = lower(g.name);
    if (auto it = index_.find(key); it != index_.end()) return {AddNode::Existing, it->second};
    if (nodes.size() >= cap) {
      omitted.insert(std::move(key));
      return {AddNode::Refused, 0};
    }
    GraphNode node;
    node.id = g.name;
    node.details.push_back(GraphDetail{"file", {sources_.relative_text(g.file)}});
    node.entity_type = g.type;
    std::string filename = sources_.path_text(g.file);
    std::replace(filename.begin(), filename.end(), '\\', '/');
    node.location = GraphLocation{std::move(filename), g.start.line, static_cast<std::uint32_t>(g.start.column) + 1};
    node.entity_type_display_name = type_display_name(g.type);
    node.abbreviation = type_abbreviation(g.type);
    node.is_primary = support::ascii_iequals(g.type, request_.entity_type);
    const std::size_t p = nodes.size();
    nodes.push_back(std::move(node));
    instances.push_back(g);
    index_.emplace(std::move(key), p);
    return {AddNode::Added, p};
  }

  AddEdge add_edge(std::size_t from, std::size_t to) {
    // Tested before the cap, so a self-reference or a repeated edge does not report the cap as
    // reached.
    if (from == to || edges_.contains({from, to})) return AddEdge::Ignored;
    if (edges_.size() >= request_.edge_cap) {
      edge_cap_reached = true;
      return AddEdge::CapReached;
    }
    edges_.insert({from, to});
    std::optional<std::string> label;
    if (instances[to].type != instances[from].type) label = instances[to].type;
    nodes[from].references.push_back(GraphReference{nodes[to].id, std::move(label), true});
    return AddEdge::Added;
  }

  bool edges_full() const { return edges_.size() >= request_.edge_cap; }

  std::vector<GraphNode> nodes;
  std::vector<GraphInstance> instances;
  boost::unordered_flat_set<std::string> omitted;
  bool edge_cap_reached = false;

 private:
  const GraphSources& sources_;
  const GraphRequest& request_;
  boost::unordered_flat_map<std::string, std::size_t> index_;
  boost::unordered_flat_set<std::pair<std::size_t, std::size_t>, PairHash> edges_;
};

bool matches_type_filter(const GraphRequest& request, std::string_view type) {
  if (request.related_types.empty()) return true;
  if (support::ascii_iequals(type, request.entity_type)) return true;
  return std::any_of(request.related_types.begin(), request.related_types.end(),
                     [type](const std::string& related) { return support::ascii_iequals(type, related); });
}

std::vector<std::string> pieces(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (const char c : text) {
    if (c == '_' || c == '.') {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// The Unicode upper-case mapping of the first character, and the rest of the piece.
std::pair<std::string, std::string_view> split_first(std::string_view piece) {
  const auto decoded = support::unicode::decode_utf8(piece, 0);
  const std::size_t length = std::max<std::size_t>(1, decoded.length);
  return {support::unicode::to_upper(piece.substr(0, length)), piece.substr(std::min(length, piece.size()))};
}

}  // namespace

// Upper-cases the first character of each piece and joins the pieces with spaces: country_event
// gives Country Event.
std::string type_display_name(std::string_view type) {
  std::string out;
  for (const auto& piece : pieces(type)) {
    if (!out.empty()) out.push_back(' ');
    auto [first, rest] = split_first(piece);
    out += first;
    out += rest;
  }
  return out;
}

// Joins the upper-cased first characters, so country_event gives CE; a type with nothing but
// separators has no pieces and is upper-cased whole.
std::string type_abbreviation(std::string_view type) {
  const auto parts = pieces(type);
  if (parts.empty()) return support::unicode::to_upper(type);
  std::string out;
  for (const auto& piece : parts) out += split_first(piece).first;
  return out;
}

GraphResult build_entity_graph(const GraphSources& sources, const GraphRequest& request) {
  GraphBuilder builder(sources, request);
  GraphResult result;
  std::deque<std::pair<std::size_t, std::uint32_t>> queue;
  // Seeds may fill half of the node cap, rounded up, which leaves room for their users: a cap of 5
  // allows 3 seeds, and a cap of 0 still allows 1.
  const std::uint64_t seed_cap = std::max<std::uint64_t>(1, (request.node_cap + 1) / 2);

  std::vector<std::string> seed_types{request.entity_type};
  if (!request.root_instance) {
    for (const auto& related : request.related_types) {
      if (!support::ascii_iequals(related, request.entity_type)) seed_types.push_back(related);
    }
  }
  for (const auto& seed_type : seed_types) {
    auto instances = sources.instances_of_type(seed_type);
    // A fixed order by file, start and name decides which instances get in before the seed cap.
    std::stable_sort(instances.begin(), instances.end(), [](const GraphInstance& a, const GraphInstance& b) {
      return std::tie(a.file, a.start, a.name) < std::tie(b.file, b.start, b.name);
    });
    if (request.root_instance && support::ascii_iequals(seed_type, request.entity_type)) {
      auto it = std::find_if(instances.begin(), instances.end(), [&](const GraphInstance& g) {
        return support::ascii_iequals(g.name, *request.root_instance);
      });
      std::vector<GraphInstance> kept;
      // Only the first match becomes a seed; when the root name is not found the list is empty and
      // so is the graph.
      if (it != instances.end()) kept.push_back(std::move(*it));
      instances = std::move(kept);
    }
    result.matched += instances.size();
    for (const auto& instance : instances) {
      const auto [added, p] = builder.add_node(instance, seed_cap);
      if (added == AddNode::Added) queue.emplace_back(p, 0);
    }
  }

  boost::unordered_flat_map<std::string, std::unique_ptr<EnclosingInstanceIndex>> files;
  bool stopped = false;
  while (!queue.empty() && !stopped) {
    const auto [m, d] = queue.front();
    queue.pop_front();
    // A node at the greatest depth stays in the graph but its users are not looked up: with
    // max_depth 1 the seeds are expanded and their direct users are not.
    if (d >= request.max_depth) continue;
    // Copies, because add_node below can grow builder.instances and leave references into it
    // dangling.
    const auto type = builder.instances[m].type;
    const auto name = builder.instances[m].name;
    auto [sites, omitted] = sources.use_sites_of(type, name, request.use_site_cap);
    result.omitted_use_sites += omitted;
    for (const auto& site : sites) {
      auto& slot = files[site.file];
      if (!slot) slot = std::make_unique<EnclosingInstanceIndex>(sources.file_instances(site.file));
      auto e = slot->find_enclosing(site.position);
      if (!e) e = slot->whole_file();
      if (!e) continue;
      const auto& u = slot->sorted()[*e];
      if (!matches_type_filter(request, u.type)) continue;
      // A user that has a node already gets only the edge and is not queued again, so cycles come
      // to an end.
      if (auto p = builder.find_node(u.name)) {
        if (builder.add_edge(*p, m) == AddEdge::CapReached) {
          stopped = true;
          break;
        }
        continue;
      }
      // Checked before add_node, so that no node is added whose edge would then not fit.
      if (builder.edges_full()) {
        builder.edge_cap_reached = true;
        stopped = true;
        break;
      }
      const auto [added, p] = builder.add_node(u, request.node_cap);
      if (added == AddNode::Refused) continue;
      const auto edge = builder.add_edge(p, m);
      if (edge == AddEdge::CapReached) {
        stopped = true;
        break;
      }
      if (added == AddNode::Added && edge == AddEdge::Added) queue.emplace_back(p, d + 1);
    }
  }
  result.nodes = std::move(builder.nodes);
  result.omitted_nodes = builder.omitted.size();
  result.node_cap = request.node_cap;
  result.use_site_cap = request.use_site_cap;
  result.edge_cap = request.edge_cap;
  result.edge_cap_reached = builder.edge_cap_reached;
  return result;
}

// Attaches the same notes to each node; a result that nothing was cut from stays as it is.
void truncation_notes(GraphResult& result, std::string_view type) {
  if (result.omitted_nodes == 0 && result.omitted_use_sites == 0 && !result.edge_cap_reached) return;
  std::vector<std::string> notes;
  const auto n = result.nodes.size();
  if (result.omitted_nodes > 0) {
    notes.push_back("showing " + std::to_string(n) + " of " + std::to_string(n + result.omitted_nodes) + " nodes (cap " +
                    std::to_string(result.node_cap) + "); " + std::to_string(result.matched) + " " + std::string(type) +
                    " instance(s) matched");
  }
  if (result.omitted_use_sites > 0) {
    notes.push_back("omitted " + std::to_string(result.omitted_use_sites) +
                    " use site(s) after applying the per-node cap of " + std::to_string(result.use_site_cap));
  }
  if (result.edge_cap_reached) {
    notes.push_back("edge cap of " + std::to_string(result.edge_cap) + " reached; connections beyond it were not included");
  }
  for (auto& node : result.nodes) node.details.push_back(GraphDetail{"truncated", notes});
}

std::optional<GraphInstance> entity_at_position(const std::vector<GraphInstance>& file_instances, LinePos position) {
  const GraphInstance* best = nullptr;
  for (const auto& g : file_instances) {
    if (g.whole_file() || !(g.start <= position && position <= g.end)) continue;
    // The crossed tuples prefer the later start, then the earlier end, then the smaller type and
    // name, so the choice does not depend on the order of the list.
    if (best == nullptr || std::tie(best->start, g.end, g.type, g.name) < std::tie(g.start, best->end, best->type, best->name)) {
      best = &g;
    }
  }
  if (best != nullptr) return *best;
  // Whole-file instances count only when no other definition holds the position.
  for (const auto& g : file_instances) {
    if (!g.whole_file()) continue;
    if (best == nullptr || std::tie(g.type, g.name) < std::tie(best->type, best->name)) best = &g;
  }
  if (best != nullptr) return *best;
  return std::nullopt;
}

// Cuts after 60 decoded characters, not bytes, so a multi-byte character is not split: 60 are
// returned whole, 61 become the first 60 and an ellipsis. The step of at least one byte makes the
// loop advance even where decoding gives a length of 0.
std::string graph_label(std::string_view text) {
  std::size_t offset = 0;
  std::size_t count = 0;
  while (offset < text.size() && count < 60) {
    offset += std::max<std::uint32_t>(1, support::unicode::decode_utf8(text, offset).length);
    ++count;
  }
  if (offset >= text.size()) return std::string(text);
  return std::string(text.substr(0, offset)) + "\xE2\x80\xA6";
}

}  // namespace qelvok::analysis::graph
