#include "lsp/pipeline/dependency_graph.hpp"
#include "lsp/pipeline/saturating.hpp"

#include <algorithm>
#include <limits>

#include <boost/container_hash/hash.hpp>

namespace qelvok::lsp {
namespace {


std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) noexcept { return (a != 0 && b > kSaturated / a) ? kSaturated : a * b; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

DependencyEdge edge_of(const ReferenceRecord& reference) { return DependencyEdge{reference.type, ascii_lower(reference.name)}; }

// The new structure estimate from one before/after pair around a node change.
std::uint64_t adjusted(std::uint64_t current, std::uint64_t before, std::uint64_t after) {
  if (current < before) return after;
  return sat_add(current - before, after);
}

std::uint64_t node_cost(std::uint64_t edges, std::uint64_t references) {
  return sat_add(sat_add(1280, sat_mul(3072, edges)), sat_mul(1280, references));
}

// The node bytes of references whose edges are `of_reference` (one per reference, in order).
std::uint64_t edges_bytes(std::size_t uri_length, std::span<const ReferenceRecord> references,
                          std::span<const DependencyEdge> of_reference) {
  if (references.empty()) return 0;
  const std::uint64_t n = uri_length;
  std::uint64_t total = sat_mul(2, n);
  const std::uint64_t per_reference = (n + 16 + 7) / 8 * 8;
  DependencyEdgeSet seen;
  for (std::size_t i = 0; i < references.size(); ++i) {
    const ReferenceRecord& reference = references[i];
    total = sat_add(total, sat_add(per_reference, reference.name.size()));
    if (seen.insert(of_reference[i]).second) {
      total = sat_add(total, sat_mul(2, reference.type.size()));
      total = sat_add(total, sat_mul(2, reference.name.size()));
      total = sat_add(total, n);
    }
  }
  return total;
}

std::vector<DependencyEdge> edges_of_each(std::span<const ReferenceRecord> references) {
  std::vector<DependencyEdge> out;
  out.reserve(references.size());
  for (const ReferenceRecord& reference : references) out.push_back(edge_of(reference));
  return out;
}

}  // namespace

std::size_t DependencyEdgeHash::operator()(const DependencyEdge& edge) const noexcept {
  std::size_t seed = boost::hash<std::string_view>()(edge.type);
  boost::hash_combine(seed, boost::hash<std::string_view>()(edge.name));
  return seed;
}

DependencyEdgeSet edges_of(std::span<const ReferenceRecord> references) {
  DependencyEdgeSet out;
  for (const auto& reference : references) out.insert(edge_of(reference));
  return out;
}

std::uint64_t DependencyGraph::node_bytes_of(std::string_view uri) const {
  auto it = node_bytes.find(uri);
  return it == node_bytes.end() ? 0 : it->second;
}

std::uint64_t DependencyGraph::graph_structure_bytes(std::string_view uri, const DependencyEdgeSet& edge_set) const {
  std::uint64_t total = sat_mul(128, node_bytes.bucket_count());
  total = sat_add(total, sat_mul(192, nodes.bucket_count()));
  total = sat_add(total, sat_mul(384, edges.bucket_count()));
  if (auto node = nodes.find(uri); node != nodes.end()) total = sat_add(total, sat_mul(192, node->second.capacity()));
  for (const DependencyEdge& edge : edge_set) {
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
  DependencyEdgeSet edge_set(node->second.begin(), node->second.end());
  const std::uint64_t before = graph_structure_bytes(uri, edge_set);
  nodes.erase(node);
  if (auto bytes = node_bytes.find(uri); bytes != node_bytes.end()) node_bytes.erase(bytes);
  for (const DependencyEdge& edge : edge_set) {
    auto found = edges.find(edge);
    if (found == edges.end()) continue;
    if (auto dependent = found->second.find(uri); dependent != found->second.end()) found->second.erase(dependent);
    if (found->second.empty()) edges.erase(found);
  }
  structure_bytes = adjusted(structure_bytes, before, graph_structure_bytes(uri, edge_set));
}

void DependencyGraph::update_dependency_node(std::string_view uri, std::span<const ReferenceRecord> references) {
  remove_dependency_node(uri);
  // Each reference's edge is made once (its name lower-cased once) for every count below.
  const std::vector<DependencyEdge> of_reference = edges_of_each(references);
  const DependencyEdgeSet edge_set(of_reference.begin(), of_reference.end());
  const std::uint64_t before = graph_structure_bytes(uri, edge_set);
  const std::uint64_t bytes = edges_bytes(uri.size(), references, of_reference);
  DependencyEdgeSet listed;
  std::vector<DependencyEdge>* node = nullptr;
  for (std::size_t i = 0; i < references.size(); ++i) {
    const ReferenceRecord& reference = references[i];
    const DependencyEdge& edge = of_reference[i];
    if (listed.insert(edge).second) {
      if (node == nullptr) node = &nodes[std::string(uri)];
      node->push_back(edge);
    }
    Dependents& dependents = edges[edge];
    auto dependent = dependents.find(uri);
    if (dependent == dependents.end()) dependent = dependents.emplace(std::string(uri), std::vector<ReferenceOccurrence>()).first;
    dependent->second.push_back(ReferenceOccurrence{reference.name, reference.file, reference.full_range,
                                                    reference.name_range, reference.from_template});
  }
  if (bytes != 0) node_bytes.insert_or_assign(std::string(uri), bytes);
  structure_bytes = adjusted(structure_bytes, before, graph_structure_bytes(uri, edge_set));
}

std::uint64_t DependencyGraph::projected_graph_bytes(std::string_view uri,
                                                     std::span<const ReferenceRecord> references) const {
  const DependencyEdgeSet fresh = edges_of(references);
  const std::uint64_t cost_new = node_cost(fresh.size(), references.size());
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

std::uint64_t dependency_edges_bytes(std::size_t uri_length, std::span<const ReferenceRecord> references) {
  return edges_bytes(uri_length, references, edges_of_each(references));
}

}  // namespace qelvok::lsp
