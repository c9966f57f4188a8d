// The entity graph build over a small fake index.
#include <gtest/gtest.h>

#include <map>

#include "analysis/graph/entity_graph.hpp"

namespace qelvok::analysis::graph {
namespace {

// An index held in two containers that a test fills before asking for sources(). The callbacks
// read them at call time, so entries added later are seen as well.
struct FakeIndex {
  std::vector<GraphInstance> instances;
  // (type, name) -> sites
  std::map<std::pair<std::string, std::string>, std::vector<GraphUseSite>> uses;

  // The callbacks capture this, so the FakeIndex must outlive the returned sources and stay where
  // it is in memory.
  GraphSources sources() {
    GraphSources s;
    s.instances_of_type = [this](std::string_view type) {
      std::vector<GraphInstance> out;
      for (const auto& g : instances) {
        if (g.type == type) out.push_back(g);
      }
      return out;
    };
    s.file_instances = [this](std::string_view file) {
      std::vector<GraphInstance> out;
      for (const auto& g : instances) {
        if (g.file == file) out.push_back(g);
      }
      return out;
    };
    s.use_sites_of = [this](std::string_view type, std::string_view name, std::uint64_t cap) {
      // Looking up with [] adds an empty list for an unknown pair, so an entity without uses
      // yields no sites and an omitted count of 0.
      auto all = uses[{std::string(type), std::string(name)}];
      // Counted before the list is cut: five sites under a cap of 3 return three sites and 2
      // omitted.
      const std::uint64_t omitted = all.size() > cap ? all.size() - cap : 0;
      if (all.size() > cap) all.resize(cap);
      return std::make_pair(all, omitted);
    };
    s.relative_text = [](std::string_view file) { return std::string(file); };
    s.path_text = [](std::string_view file) { return std::string(file); };
    return s;
  }
};

GraphInstance inst(std::string type, std::string name, std::string file, LinePos start, LinePos end) {
  return GraphInstance{std::move(type), std::move(name), std::move(file), end, start};
}

TEST(EntityGraph, UsersJoinWithReferencesToTheUsedEntityUpToTheDepth) {
  FakeIndex index;
  index.instances = {
      inst("scripted_trigger", "is_ok", "t.txt", {1, 0}, {3, 1}),
      inst("event", "ev.1", "e.txt", {1, 0}, {10, 1}),
      inst("event", "ev.2", "e.txt", {12, 0}, {20, 1}),
      inst("on_action", "on_start", "o.txt", {1, 0}, {4, 1}),
  };
  index.uses[{"scripted_trigger", "is_ok"}] = {{"e.txt", {3, 4}}, {"e.txt", {5, 4}}, {"e.txt", {14, 4}}, {"t.txt", {2, 2}}};
  index.uses[{"event", "ev.1"}] = {{"o.txt", {2, 2}}};

  GraphRequest request;
  request.entity_type = "scripted_trigger";
  request.max_depth = 1;
  auto result = build_entity_graph(index.sources(), request);
  ASSERT_EQ(result.nodes.size(), 3u);
  EXPECT_EQ(result.nodes[0].id, "is_ok");
  EXPECT_TRUE(result.nodes[0].references.empty());  // its own use gives no reference
  EXPECT_EQ(result.nodes[1].id, "ev.1");
  ASSERT_EQ(result.nodes[1].references.size(), 1u);  // two uses, one reference
  EXPECT_EQ(result.nodes[1].references[0].key, "is_ok");
  EXPECT_EQ(result.nodes[1].references[0].label, "scripted_trigger");
  EXPECT_FALSE(result.nodes[1].is_primary);
  EXPECT_EQ(result.nodes[0].location->column, 1u);
  // This counts the instances of the requested type, not the nodes: one trigger matched, though
  // its two users make three nodes.
  EXPECT_EQ(result.matched, 1u);

  // The second step asks for the users of the users, and ev.1 is used in o.txt by on_start.
  request.max_depth = 2;
  result = build_entity_graph(index.sources(), request);
  ASSERT_EQ(result.nodes.size(), 4u);
  EXPECT_EQ(result.nodes[3].id, "on_start");
}

TEST(EntityGraph, SeedCapAndEdgeCapLeaveTheirMarks) {
  FakeIndex index;
  for (int i = 0; i < 5; ++i) {
    index.instances.push_back(inst("t", "n" + std::to_string(i), "f" + std::to_string(i), {1, 0}, {2, 0}));
  }
  index.instances.push_back(inst("u", "user", "g", {1, 0}, {9, 0}));
  for (int i = 0; i < 5; ++i) index.uses[{"t", "n" + std::to_string(i)}] = {{"g", {2, 1}}};
  GraphRequest request;
  request.entity_type = "t";
  request.node_cap = 4;  // seeds: at most 2
  request.edge_cap = 1;
  auto result = build_entity_graph(index.sources(), request);
  // Five instances match and two become seeds, which leaves 3 omitted. user then joins as the
  // third node, and its reference to the second seed goes past the edge cap of 1.
  EXPECT_EQ(result.omitted_nodes, 3u);
  EXPECT_TRUE(result.edge_cap_reached);
  ASSERT_EQ(result.nodes.size(), 3u);
  // The notes are written into the result itself, among the details of its first node. The total
  // of 6 in the text is the 3 nodes shown plus the 3 omitted.
  truncation_notes(result, "t");
  ASSERT_EQ(result.nodes[0].details.size(), 2u);
  EXPECT_EQ(result.nodes[0].details[1].values,
            (std::vector<std::string>{"showing 3 of 6 nodes (cap 4); 5 t instance(s) matched",
                                      "edge cap of 1 reached; connections beyond it were not included"}));
}

TEST(EntityGraph, EntityAtPositionPrefersTheInnermostDefinitionThenTheWholeFile) {
  const std::vector<GraphInstance> file{
      inst("outer", "a", "f", {1, 0}, {10, 0}),
      inst("inner", "b", "f", {3, 2}, {5, 0}),
      inst("file_type", "f", "f", {1, 0}, {1, 0}),
  };
  EXPECT_EQ(entity_at_position(file, {4, 0})->name, "b");
  EXPECT_EQ(entity_at_position(file, {8, 0})->name, "a");
  EXPECT_EQ(entity_at_position(file, {12, 0})->name, "f");
  EXPECT_FALSE(entity_at_position({file[0]}, {12, 0}).has_value());
}

TEST(EntityGraph, DisplayNamesAbbreviationsAndLabels) {
  // Names are split at underscores and dots, and empty parts vanish, so _a__b_ gives just A B.
  EXPECT_EQ(type_display_name("alpha_beta.gamma"), "Alpha Beta Gamma");
  EXPECT_EQ(type_display_name("_a__b_"), "A B");
  // Upper-casing follows Unicode and may lengthen the text: a leading sharp s becomes SS.
  EXPECT_EQ(type_display_name("\xC3\x9F" "x"), "SSx");
  EXPECT_EQ(type_abbreviation("alpha_beta.gamma"), "ABG");
  // With no part to take a letter from, the name itself is returned instead of an empty
  // abbreviation.
  EXPECT_EQ(type_abbreviation("_"), "_");
  const std::string sixty(60, 'x');
  EXPECT_EQ(graph_label(sixty), sixty);
  // The limit is 60 characters: the 61st is dropped and an ellipsis put in its place.
  EXPECT_EQ(graph_label(sixty + "y"), sixty + "\xE2\x80\xA6");
}

}  // namespace
}  // namespace qelvok::analysis::graph
