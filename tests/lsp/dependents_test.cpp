// The dependents sweep validates every candidate against the settings and the rules snapshot it
// read once at its start, whatever happens to the server's rules meanwhile.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lsp/pipeline/dependents.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "workspace_fixture.hpp"

namespace qelvok::lsp::test {
namespace {

class DependentSweep : public WorkspaceFixture {};

TEST_F(DependentSweep, EveryCandidateUsesTheSnapshotTakenAtTheStart) {
  {
    auto loaded = rules::load_rules(std::string(QELVOK_SOURCE_DIR) + "/tests/fixtures/pipeline/rules",
                                    state_->strings, rules::kRulesScanBudget);
    std::unique_lock lock(state_->rules_mutex);
    state_->rule_set = std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
  }
  std::vector<validate::DependentCandidate> candidates;
  for (const char* name : {"a", "b", "c"}) {
    const std::string relative = std::string("events/") + name + ".txt";
    auto text = std::make_shared<const std::string>(std::string("ev_") + name + " = { count = 30 }\n");
    auto tree = std::make_shared<const parser::ParsedFile>(parser::parse_string(*text, state_->strings));
    candidates.push_back(validate::DependentCandidate{uri(relative), std::move(tree), 1, std::move(text)});
  }
  const auto settings = validate::tree_validation_settings(*state_);
  const auto rules = validate::rules_view(*state_);
  {
    // The rules go away after the sweep read them.
    std::unique_lock lock(state_->rules_mutex);
    state_->rule_set.reset();
  }
  const auto results = validate::validate_dependents(*state_, candidates, state_->edit_generation.load(),
                                                     std::nullopt, settings, rules);
  ASSERT_EQ(results.size(), 3u);
  for (const auto& result : results) {
    EXPECT_FALSE(result.diagnostics.empty()) << result.uri;
    EXPECT_EQ(result.version, 1);
  }
  // Read afresh, the same tree gets no rule findings now.
  const auto lines = lines::DocumentLines::create(*candidates[0].text, "utf-16", qelvok::support::paths::TextSource::Editor);
  EXPECT_TRUE(validate::validate_document_tree(*state_, candidates[0].uri, candidates[0].tree, lines, false)
                  .first.empty());
}

}  // namespace
}  // namespace qelvok::lsp::test
