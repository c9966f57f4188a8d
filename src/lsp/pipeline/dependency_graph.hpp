#pragma once
// The open-document dependency graph: for every validated open document, which definitions it
// refers to. An edge is (type name, referenced name lower-cased in ASCII); under each edge the
// graph keeps, per referring document, every place the reference occurs. It lives in the
// document store and is only touched under the store lock; its bytes count against the store's
// retained-byte budget, so it keeps its own estimates: formulas over table capacities and text
// lengths, never measurements.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/reference_record.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp {

using analysis::ReferenceRecord;

struct DependencyEdge {
  std::string type;
  std::string name;  // ASCII-lower-cased
  friend bool operator==(const DependencyEdge&, const DependencyEdge&) = default;
};
struct DependencyEdgeHash {
  std::size_t operator()(const DependencyEdge& edge) const noexcept;
};

// The edges of a list of references, each made once (its name lower-cased once): the distinct
// edges in order of first use, and each reference's place among them.
struct NodeEdges {
  std::vector<DependencyEdge> distinct;
  std::vector<std::uint32_t> of_reference;
};
NodeEdges node_edges(std::span<const ReferenceRecord> references);

// One occurrence of a reference: the record without its type name.
struct ReferenceOccurrence {
  std::string name;  // as written
  std::shared_ptr<const std::string> file;
  analysis::ReferenceRange full_range;
  analysis::ReferenceRange name_range;
  bool from_template = false;
};

using Dependents = support::TextMap<std::vector<ReferenceOccurrence>>;

struct DependencyGraph {
  // A URI has a `nodes` entry exactly when it is a dependent of some edge; an edge stays only
  // while it has a dependent; a document without references has no node and no node bytes.
  boost::unordered_flat_map<DependencyEdge, Dependents, DependencyEdgeHash> edges;
  support::TextMap<std::vector<DependencyEdge>> nodes;  // distinct edges, in order of first use
  support::TextMap<std::uint64_t> node_bytes;
  std::uint64_t structure_bytes = 0;

  std::uint64_t node_bytes_of(std::string_view uri) const;
  // Drops the document's node and every occurrence it recorded.
  void remove_dependency_node(std::string_view uri);
  // Replaces the document's node with these references (`edges`: theirs, from `node_edges`). A
  // node of the same edges keeps its entries and only has its occurrences written anew.
  void update_dependency_node(std::string_view uri, std::span<const ReferenceRecord> references,
                              const NodeEdges& edges);
  void update_dependency_node(std::string_view uri, std::span<const ReferenceRecord> references);
  // The structural estimate over the document's node and the given distinct edges.
  std::uint64_t graph_structure_bytes(std::string_view uri, std::span<const DependencyEdge> distinct) const;
  // What `structure_bytes` would become if the document's node were replaced by references of
  // these edges; never below the current value.
  std::uint64_t projected_graph_bytes(std::string_view uri, const NodeEdges& edges) const;
  std::uint64_t projected_graph_bytes(std::string_view uri, std::span<const ReferenceRecord> references) const;
};

// The node bytes these references (of `edges`) cost a document whose URI is `uri_length` bytes long.
std::uint64_t dependency_edges_bytes(std::size_t uri_length, std::span<const ReferenceRecord> references,
                                     const NodeEdges& edges);
std::uint64_t dependency_edges_bytes(std::size_t uri_length, std::span<const ReferenceRecord> references);

}  // namespace qelvok::lsp
