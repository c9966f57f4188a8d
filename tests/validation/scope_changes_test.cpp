// Scope changes in a range of lines: where inlay hints show the scope that holds inside a block.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/scope_registry.hpp"
#include "golden_runner.hpp"
#include "parser/parser.hpp"
#include "validation/scope_changes.hpp"

namespace qelvok::validation {
namespace {

using testing::GoldenCase;

struct Window {
  std::string path = "common/buildings/b.txt";
  std::string game = "stellaris";
  std::uint32_t first = 1;
  std::uint32_t last = 0xFFFFFFFF;
  std::size_t max = kMaxScopeChanges;
};

// One change as "line:column-line:column before>after" with scope names.
std::vector<std::string> changes(const std::string& script, const Window& run = {}) {
  GoldenCase c;
  c.rules_dir = "tests/fixtures/validation/positions/rules";
  c.path = run.path;
  c.game = run.game;
  const ValidationInputs inputs = testing::inputs_for(c);
  const parser::ParsedFile file = parser::parse_string(script, testing::runner_strings());
  std::vector<std::string> out;
  for (const ScopeChange& change :
       position::scope_changes_in_range(file, run.path, inputs, run.first, run.last, run.max)) {
    out.push_back(std::to_string(change.start_line) + ":" + std::to_string(change.start_column) + "-" +
                  std::to_string(change.end_line) + ":" + std::to_string(change.end_column) + " " +
                  game::scope_registry::scope_name(*inputs.scopes, change.scope_before) + ">" +
                  game::scope_registry::scope_name(*inputs.scopes, change.scope_after));
  }
  return out;
}

// Line numbers on the left.
const std::string kBuilding =
    "building_a = {\n"                  // 1: the entity moves country to planet
    "    category = civil\n"            // 2
    "    potential = {\n"               // 3: no change
    "        owner = {\n"               // 4: planet to country
    "            capital = { }\n"       // 5: country to planet
    "        }\n"                       // 6
    "        any_ally = {\n"            // 7: both aliases push country; they differ, so not walked
    "            capital = { }\n"       // 8: not recorded
    "        }\n"                       // 9
    "        all_of = { owner = { } }\n"  // 10: all_of keeps the scope, owner moves it
    "    }\n"                           // 11
    "    split = {\n"                   // 12: two rules disagree: nothing here or inside
    "        owner = { }\n"             // 13
    "    }\n"                           // 14
    "    weight = { value = 1 }\n"      // 15: math block, no change
    "}\n";                              // 16

TEST(ScopeChanges, DocumentOrderWithEntityFirst) {
  EXPECT_EQ(changes(kBuilding), (std::vector<std::string>{
                                    "1:0-16:1 country>planet",
                                    "4:8-6:9 planet>country",
                                    "5:12-5:25 country>planet",
                                    "7:8-9:9 planet>country",
                                    "10:19-10:30 planet>country",
                                }));
}

TEST(ScopeChanges, RangeLimitsWhatIsRecordedAndWalked) {
  Window inner;
  inner.first = 4;
  inner.last = 5;
  // The entity starts before the range: its own change is left out, those inside it stay.
  EXPECT_EQ(changes(kBuilding, inner), (std::vector<std::string>{"4:8-6:9 planet>country", "5:12-5:25 country>planet"}));

  Window before_end;
  before_end.first = 17;
  EXPECT_TRUE(changes(kBuilding, before_end).empty());

  Window cut;
  cut.last = 4;
  EXPECT_EQ(changes(kBuilding, cut), (std::vector<std::string>{"1:0-16:1 country>planet", "4:8-6:9 planet>country"}));
}

TEST(ScopeChanges, EmptyWithoutScopesOrRoom) {
  Window none;
  none.max = 0;
  EXPECT_TRUE(changes(kBuilding, none).empty());

  GoldenCase c;
  c.rules_dir = "tests/fixtures/validation/positions/rules";
  c.game = "not_a_game";
  const ValidationInputs inputs = testing::inputs_for(c);
  const parser::ParsedFile file = parser::parse_string(kBuilding, testing::runner_strings());
  EXPECT_TRUE(position::scope_changes_in_range(file, "common/buildings/b.txt", inputs, 1, 100, 200).empty());
}

TEST(ScopeChanges, StopsAtTheMaximumInDocumentOrder) {
  std::string script;
  for (int i = 0; i < 150; ++i) script += "b" + std::to_string(i) + " = {\n    potential = { owner = { } }\n}\n";
  const std::vector<std::string> found = changes(script);
  ASSERT_EQ(found.size(), 200u);
  EXPECT_EQ(found.front(), "1:0-3:1 country>planet");
  EXPECT_EQ(found[1], "2:18-2:29 planet>country");
  EXPECT_EQ(found.back(), "299:18-299:29 planet>country");  // the 100th entity's inner change
}

TEST(ScopeChanges, WholeFileAndSkippedRootKeys) {
  Window rule_file;
  rule_file.path = "common/game_rules/r.txt";
  // No change for the file itself, only inside it.
  EXPECT_EQ(changes("name = x\nlimit = {\n    capital = { owner = { } }\n}\n", rule_file),
            (std::vector<std::string>{"3:4-3:29 country>planet", "3:16-3:27 planet>country"}));

  Window events;
  events.path = "events/e.txt";
  EXPECT_EQ(changes("event_group = {\n    my_event = {\n        trigger = { capital = { } }\n    }\n}\n", events),
            (std::vector<std::string>{"3:20-3:33 country>planet"}));
}

}  // namespace
}  // namespace qelvok::validation
