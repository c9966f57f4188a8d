/*
 * Keeps a reverse index from an edge, a reference type with a lower-cased name, to the documents
 * that use it and the places where they do. A second table lists a document's distinct edges, so
 * that it can be taken out without searching the whole index. `node_edges` prepares the references
 * for updates and projections alike. Updates also carry a running size estimate forward by
 * measuring the touched part before and after a change, with sums that stop at a ceiling instead
 * of wrapping.
 */
#include "lsp/pipeline/dependency_graph.hpp"
#include "lsp/pipeline/saturating.hpp"

#include <algorithm>
#include <limits>

#include <boost/container_hash/hash.hpp>

namespace qelvok::lsp {
namespace {


// Tests by division before multiplying, so an overflowing product is not formed; a zero `a` is
// ruled out first, as it cannot divide. With a ceiling of 100, 7 times 15 gives 100, because 15 is
// above 100 / 7 = 14, while 7 times 14 gives 98.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) noexcept { return (a != 0 && b > kSaturated / a) ? kSaturated : a * b; }

// The new structure estimate from one before/after pair around a node change.
std::uint64_t adjusted(std::uint64_t current, std::uint64_t before, std::uint64_t after) {
  // Swaps the part's old share for its new one: a total of 1000 with 300 before and 450 after
  // becomes 1150. A total below the old share would wrap in the unsigned subtraction, so the new
  // share then stands alone.
  if (current < before) return after;
  return sat_add(current - before, after);
}

// A flat estimate from counts alone: 2 edges and 3 references give 1280 + 6144 + 3840 = 11264.
std::uint64_t node_cost(std::uint64_t edges, std::uint64_t references) {
  return sat_add(sat_add(1280, sat_mul(3072, edges)), sat_mul(1280, references));
}

// An edge seen through views, to find a reference's edge among those already made.
struct EdgeView {
  std::string_view type;
  std::string_view name;
  friend bool operator==(const EdgeView&, const EdgeView&) = default;
};

struct EdgeViewHash {
  std::size_t operator()(const EdgeView& edge) const noexcept {
    std::size_t seed = boost::hash<std::string_view>()(edge.type);
    boost::hash_combine(seed, boost::hash<std::string_view>()(edge.name));
    return seed;
  }
};

}  // namespace

// The name is hashed as stored, so two spellings meet in one edge only if they were lower-cased
// before, as `node_edges` does.
std::size_t DependencyEdgeHash::operator()(const DependencyEdge& edge) const noexcept {
  std::size_t seed = boost::hash<std::string_view>()(edge.type);
  boost::hash_combine(seed, boost::hash<std::string_view>()(edge.name));
  return seed;
}

// Lists the distinct edges in order of first use and gives each reference the place of its edge.
// References to Foo, bar and foo of one type give the edges foo and bar and the places 0, 1, 0.
// Only ASCII letters are folded; other bytes stay as they are.
NodeEdges node_edges(std::span<const ReferenceRecord> references) {
  NodeEdges out;
  // Reserved whole, so the views into the made edges stay valid while more are added.
  out.distinct.reserve(references.size());
  out.of_reference.reserve(references.size());
  boost::unordered_flat_map<EdgeView, std::uint32_t, EdgeViewHash> places;
  std::string lower;
  for (const ReferenceRecord& reference : references) {
    lower.assign(reference.name);
    for (char& ch : lower)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (const auto found = places.find(EdgeView{reference.type, lower}); found != places.end()) {
      out.of_reference.push_back(found->second);
      continue;
    }
    const auto place = static_cast<std::uint32_t>(out.distinct.size());
    const DependencyEdge& made = out.distinct.emplace_back(DependencyEdge{reference.type, lower});
    // The key views the edge just stored, not `lower`, which the next turn overwrites.
    places.emplace(EdgeView{made.type, made.name}, place);
    out.of_reference.push_back(place);
  }
  // This may move the edges and leave the views in `places` dangling, so it has to come after the
  // last lookup.
  out.distinct.shrink_to_fit();
  return out;
}

std::uint64_t DependencyGraph::node_bytes_of(std::string_view uri) const {
  auto it = node_bytes.find(uri);
  return it == node_bytes.end() ? 0 : it->second;
}

// Counts the three tables' buckets in full, but entries only for this document and the given
// edges. The figure therefore means something only as a difference between two calls with the same
// `uri` and `distinct`. An edge's share covers the occurrence lists of all its dependents, so the
// cost grows with how widely the edges are used.
std::uint64_t DependencyGraph::graph_structure_bytes(std::string_view uri, std::span<const DependencyEdge> distinct) const {
  std::uint64_t total = sat_mul(128, node_bytes.bucket_count());
  total = sat_add(total, sat_mul(192, nodes.bucket_count()));
  total = sat_add(total, sat_mul(384, edges.bucket_count()));
  if (auto node = nodes.find(uri); node != nodes.end()) total = sat_add(total, sat_mul(192, node->second.capacity()));
  for (const DependencyEdge& edge : distinct) {
    auto found = edges.find(edge);
    if (found == edges.end()) continue;
    total = sat_add(total, sat_mul(192, found->second.bucket_count()));
    for (const auto& [dependent, occurrences] : found->second) {
      total = sat_add(total, sat_mul(320, occurrences.capacity()));
    }
  }
  return total;
}

void DependencyGraph::remove_dependency_node(std::string_view uri) {
  auto node = nodes.find(uri);
  if (node == nodes.end()) return;
  // A node lists each of its edges once.
  const std::vector<DependencyEdge> distinct = std::move(node->second);
  const std::uint64_t before = graph_structure_bytes(uri, distinct);
  // `uri` is still read after this, so it must not be a view into the graph's own key.
  nodes.erase(node);
  if (auto bytes = node_bytes.find(uri); bytes != node_bytes.end()) node_bytes.erase(bytes);
  for (const DependencyEdge& edge : distinct) {
    auto found = edges.find(edge);
    if (found == edges.end()) continue;
    if (auto dependent = found->second.find(uri); dependent != found->second.end()) found->second.erase(dependent);
    // An edge goes with its last dependent, so a removal leaves no empty entry behind.
    if (found->second.empty()) edges.erase(found);
  }
  structure_bytes = adjusted(structure_bytes, before, graph_structure_bytes(uri, distinct));
}

void DependencyGraph::update_dependency_node(std::string_view uri, std::span<const ReferenceRecord> references) {
  update_dependency_node(uri, references, node_edges(references));
}

void DependencyGraph::update_dependency_node(std::string_view uri, std::span<const ReferenceRecord> references,
                                             const NodeEdges& made) {
  const auto node = nodes.find(uri);
  // The same edges as the node has (a change that renamed nothing): its entries stay and only
  // their occurrences are written again.
  const bool same = node != nodes.end() && !made.distinct.empty() && node->second == made.distinct;
  if (!same) remove_dependency_node(uri);
  // Measured after the removal, which has already adjusted the total for itself, so the difference
  // taken at the end covers just this step.
  const std::uint64_t before = graph_structure_bytes(uri, made.distinct);
  std::vector<std::vector<ReferenceOccurrence>*> occurrences;
  occurrences.reserve(made.distinct.size());
  if (same) {
    for (const DependencyEdge& edge : made.distinct) {
      // Neither lookup is checked: an edge listed by a node must be in `edges` with an entry for
      // that document. Changing one table without the other breaks this.
      auto& list = edges.find(edge)->second.find(uri)->second;
      list.clear();
      occurrences.push_back(&list);
    }
  } else {
    // Every edge is in the table before any of its entries is held by address: adding an edge may
    // move the others.
    for (const DependencyEdge& edge : made.distinct) edges.try_emplace(edge);
    // The pointers stay good because the edges are distinct: each list lies in a different edge's
    // map, so adding the document to one does not move another's list.
    for (const DependencyEdge& edge : made.distinct)
      occurrences.push_back(&edges.find(edge)->second.try_emplace(std::string(uri)).first->second);
    // A document without references gets no node.
    if (!made.distinct.empty()) nodes.insert_or_assign(std::string(uri), made.distinct);
  }
  for (std::size_t i = 0; i < references.size(); ++i) {
    const ReferenceRecord& reference = references[i];
    occurrences[made.of_reference[i]]->push_back(ReferenceOccurrence{
        reference.name, reference.file, reference.full_range, reference.name_range, reference.from_template});
  }
  const std::uint64_t bytes = dependency_edges_bytes(uri.size(), references, made);
  // Zero means there were no references. The removal above has then dropped any earlier figure, so
  // no stale one stays.
  if (bytes != 0) node_bytes.insert_or_assign(std::string(uri), bytes);
  structure_bytes = adjusted(structure_bytes, before, graph_structure_bytes(uri, made.distinct));
}

std::uint64_t DependencyGraph::projected_graph_bytes(std::string_view uri,
                                                     std::span<const ReferenceRecord> references) const {
  return projected_graph_bytes(uri, node_edges(references));
}

// Estimates the total after an update without making it. Going from 2 edges with 3 references
// (11264) to 3 edges with 4 references (15616) adds 4352. A cheaper replacement leaves the total
// as it is, so no saving is projected.
std::uint64_t DependencyGraph::projected_graph_bytes(std::string_view uri, const NodeEdges& made) const {
  const std::uint64_t cost_new = node_cost(made.distinct.size(), made.of_reference.size());
  std::uint64_t cost_current = 0;
  if (auto node = nodes.find(uri); node != nodes.end()) {
    std::uint64_t occurrences = 0;
    for (const DependencyEdge& edge : node->second) {
      auto found = edges.find(edge);
      if (found == edges.end()) continue;
      if (auto dependent = found->second.find(uri); dependent != found->second.end()) {
        occurrences = sat_add(occurrences, dependent->second.size());
      }
    }
    cost_current = node_cost(node->second.size(), occurrences);
  }
  return cost_new > cost_current ? sat_add(structure_bytes, cost_new - cost_current) : structure_bytes;
}

std::uint64_t dependency_edges_bytes(std::size_t uri_length, std::span<const ReferenceRecord> references,
                                     const NodeEdges& made) {
  if (references.empty()) return 0;
  const std::uint64_t n = uri_length;
  std::uint64_t total = sat_mul(2, n);
  // Rounds the URI length plus 16 up to a multiple of 8: a length of 20 gives 36, then 40.
  const std::uint64_t per_reference = (n + 16 + 7) / 8 * 8;
  // The distinct edges come in order of first use: a reference's edge is new when its place is
  // the next one.
  std::uint32_t seen = 0;
  for (std::size_t i = 0; i < references.size(); ++i) {
    const ReferenceRecord& reference = references[i];
    total = sat_add(total, sat_add(per_reference, reference.name.size()));
    // Places 0, 1, 0 match `seen` at the first two references and not at the third, so a repeated
    // edge is charged once. With a URI of 20, a type of 5 and names of 3 characters, the total is
    // 40 + 3 * 43 + 2 * 36 = 241.
    if (made.of_reference[i] == seen) {
      ++seen;
      total = sat_add(total, sat_mul(2, reference.type.size()));
      total = sat_add(total, sat_mul(2, reference.name.size()));
      total = sat_add(total, n);
    }
  }
  return total;
}

std::uint64_t dependency_edges_bytes(std::size_t uri_length, std::span<const ReferenceRecord> references) {
  return dependency_edges_bytes(uri_length, references, node_edges(references));
}

}  // namespace qelvok::lsp
