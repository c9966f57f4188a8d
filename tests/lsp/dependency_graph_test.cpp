/*
 * Checks the graph that links documents to the types and names they refer to, through updates and
 * removals of whole nodes. An update goes in under a document key, and the tests then look at both
 * directions: from an edge to the occurrences per document, and from a document to its edges. Both
 * must empty together, along with the byte counts. The last test works the byte estimates out by
 * hand, as the document store charges them against its limits.
 */
#include "lsp/pipeline/dependency_graph.hpp"

#include <gtest/gtest.h>

#include "lsp/documents/document_store.hpp"

namespace {

using qelvok::analysis::ReferenceRecord;
using qelvok::lsp::DependencyEdge;
using qelvok::lsp::DependencyGraph;

// The file is the same for all records and differs from the node keys below, since the graph files
// records under the key given to the update. Tests vary the line to tell one occurrence from
// another.
ReferenceRecord reference(std::string type, std::string name, std::uint32_t line) {
  ReferenceRecord r;
  r.type = std::move(type);
  r.name = std::move(name);
  r.file = std::make_shared<const std::string>("file:///w/b.txt");
  r.full_range = {{line, 0}, {line, 10}};
  r.name_range = {{line, 4}, {line, 10}};
  return r;
}

TEST(DependencyGraph, OneEdgePerTypeAndLowerCasedNameWithEveryOccurrence) {
  DependencyGraph graph;
  const std::vector<ReferenceRecord> refs{reference("event", "Ev_A", 1), reference("event", "ev_a", 2),
                                          reference("event", "EV_A", 3)};
  graph.update_dependency_node("b", refs);
  ASSERT_EQ(graph.edges.size(), 1u);
  const auto& occurrences = graph.edges.at(DependencyEdge{"event", "ev_a"}).at("b");
  ASSERT_EQ(occurrences.size(), 3u);
  EXPECT_EQ(occurrences[0].name, "Ev_A");
  EXPECT_EQ(occurrences[2].name, "EV_A");
  EXPECT_EQ(graph.nodes.at("b").size(), 1u);
  // The first argument is the key's length, 1 for b, which the estimate counts several times.
  EXPECT_EQ(graph.node_bytes_of("b"), qelvok::lsp::dependency_edges_bytes(1, refs));
  EXPECT_GT(graph.structure_bytes, 0u);
}

TEST(DependencyGraph, TheLastDependentTakesTheEdgeAlong) {
  DependencyGraph graph;
  graph.update_dependency_node("a", std::vector{reference("event", "x", 1), reference("decree", "y", 1)});
  graph.update_dependency_node("b", std::vector{reference("event", "x", 1)});
  graph.remove_dependency_node("a");
  EXPECT_EQ(graph.edges.size(), 1u);
  EXPECT_FALSE(graph.edges.contains(DependencyEdge{"decree", "y"}));
  // An empty list works as a removal: the node, its byte count and its last edge all go.
  graph.update_dependency_node("b", std::vector<ReferenceRecord>{});
  EXPECT_TRUE(graph.edges.empty());
  EXPECT_TRUE(graph.nodes.empty());
  EXPECT_TRUE(graph.node_bytes.empty());
  EXPECT_EQ(graph.node_bytes_of("b"), 0u);
}

TEST(DependencyGraph, ANodeOfTheSameEdgesHasItsOccurrencesWrittenAnew) {
  DependencyGraph graph;
  graph.update_dependency_node("a", std::vector{reference("event", "x", 9)});
  graph.update_dependency_node("b", std::vector{reference("event", "X", 1), reference("decree", "y", 2),
                                                reference("event", "x", 3)});
  // Same edges in the same order of first use, fewer and moved occurrences.
  const std::vector<ReferenceRecord> moved{reference("event", "x", 4), reference("decree", "Y", 5)};
  graph.update_dependency_node("b", moved);
  const auto& x = graph.edges.at(DependencyEdge{"event", "x"});
  ASSERT_EQ(x.at("b").size(), 1u);
  EXPECT_EQ(x.at("b")[0].full_range.start.line, 4u);
  ASSERT_EQ(x.at("a").size(), 1u);
  EXPECT_EQ(x.at("a")[0].full_range.start.line, 9u);
  ASSERT_EQ(graph.edges.at(DependencyEdge{"decree", "y"}).at("b").size(), 1u);
  EXPECT_EQ(graph.edges.at(DependencyEdge{"decree", "y"}).at("b")[0].name, "Y");
  EXPECT_EQ(graph.node_bytes_of("b"), qelvok::lsp::dependency_edges_bytes(1, moved));
  // Edges in another order make the node anew, with nothing left of the old one.
  graph.update_dependency_node("b", std::vector{reference("decree", "y", 6)});
  // The edge itself stays because a still holds it; at would throw if it had gone.
  EXPECT_FALSE(graph.edges.at(DependencyEdge{"event", "x"}).contains("b"));
  EXPECT_EQ(graph.nodes.at("b").size(), 1u);
  graph.remove_dependency_node("a");
  graph.remove_dependency_node("b");
  EXPECT_TRUE(graph.edges.empty());
  EXPECT_TRUE(graph.nodes.empty());
}

TEST(DependencyGraph, ByteEstimates) {
  // 2n + per reference (n + 16 rounded up to 8) + name, per new edge 2 type + 2 name + n.
  const std::size_t n = 5;
  const std::vector<ReferenceRecord> refs{reference("ab", "xyz", 1), reference("ab", "XYZ", 2)};
  // Both names fold to one edge, charged once: 10 + 2 * 27 + 15 = 79, with 5 + 16 = 21 rounded up
  // to 24.
  EXPECT_EQ(qelvok::lsp::dependency_edges_bytes(n, refs), 2 * n + 2 * (24 + 3) + (4 + 6 + n));
  EXPECT_EQ(qelvok::lsp::dependency_edges_bytes(n, std::vector<ReferenceRecord>{}), 0u);

  DependencyGraph graph;
  // A new node costs 1280 + 3072 per edge + 1280 per reference over the current estimate.
  EXPECT_EQ(graph.projected_graph_bytes("u", refs), 1280u + 3072u + 2 * 1280u);
  graph.update_dependency_node("u", refs);
  // Replacing a node by a smaller one never projects below the current estimate.
  EXPECT_EQ(graph.projected_graph_bytes("u", std::vector{reference("ab", "xyz", 1)}), graph.structure_bytes);
}

}  // namespace
