// The open-document graph is computed from each open document's current tree and the loaded
// rules, not from what the workspace index last filed for the file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lsp/pipeline/index_update.hpp"
#include "lsp/core/state.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "workspace_fixture.hpp"

namespace qelvok::lsp::test {
namespace {

class OpenDocumentGraph : public WorkspaceFixture {
 protected:
  void open_with_tree(const std::string& u, const std::string& text) {
    auto shared = std::make_shared<const std::string>(text);
    auto doc = OpenDocument::opened(shared, 1);
    doc.tree = std::make_shared<const parser::ParsedFile>(parser::parse_string(text, state_->strings));
    doc.tree_version = 1;
    std::lock_guard lock(state_->document_store_mutex);
    ASSERT_FALSE(state_->document_store.insert_open_document(u, std::move(doc), 0).has_value());
  }
  std::size_t occurrences(const std::string& type, const std::string& name, const std::string& u) {
    std::lock_guard lock(state_->document_store_mutex);
    const auto& edges = state_->document_store.graph.edges;
    const auto found = edges.find(DependencyEdge{type, name});
    if (found == edges.end()) return 0;
    const auto dependents = found->second.find(u);
    return dependents == found->second.end() ? 0 : dependents->second.size();
  }
};

TEST_F(OpenDocumentGraph, ADocumentTheIndexHasNotFiledStillRecordsItsReferences) {
  const std::string u = uri("events/b.txt");
  open_with_tree(u, "ev_b = { fire = EV_A fire = ev_a }\n");
  // No rules loaded: nothing to compute.
  validate::rebuild_open_document_graph(*state_);
  EXPECT_EQ(occurrences("event", "ev_a", u), 0u);

  {
    auto loaded = rules::load_rules("tests/fixtures/pipeline/rules", state_->strings, rules::kRulesScanBudget);
    std::unique_lock lock(state_->rules_mutex);
    state_->rule_set = std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
  }
  validate::rebuild_open_document_graph(*state_);
  EXPECT_EQ(occurrences("event", "ev_a", u), 2u);  // one edge, lower-cased, both occurrences
}

}  // namespace
}  // namespace qelvok::lsp::test
