// The validation walk end to end: a hand-written rules fixture and small scripts, each compared
// with a golden list of findings.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "golden_runner.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "validation/entry.hpp"

namespace {

namespace v = qelvok::validation;
using v::testing::GoldenCase;

constexpr const char* kEngineRules = "tests/fixtures/validation/engine/rules";

using qelvok::validation::testing::expect_golden;

TEST(EngineGolden, FixtureLoadsWithoutFindings) {
  const auto loaded = qelvok::rules::load_rules(std::string(QELVOK_SOURCE_DIR) + "/" + kEngineRules,
                                                v::testing::runner_strings(), qelvok::rules::kRulesScanBudget);
  for (const auto& finding : loaded.findings) ADD_FAILURE() << finding.message;
  EXPECT_EQ(loaded.rules.types.size(), 6u);
}

// Unexpected keys with suggestions, cardinality both ways, bare values and clauses, the enum
// suggestion, wrong scope, a block rule given a scalar, and the candidate choice.
TEST(EngineGolden, BuildingFindings) {
  GoldenCase c;
  c.rules_dir = kEngineRules;
  c.path = "common/buildings/00_buildings.txt";
  c.text = R"(civil_hall = {
    category = militray
    costt = 5
    cost = 1
    cost = 2
    potentail = { }
    potential = yes
    planet_only = yes
    { a = b }
    stray
    old_cost = 3
    level = 4
    effect = { x = 1 }
    bonus = { }
    flags = { a b c }
    happiness = 2
    damage = 1
    @local = 3
    "quoted_key" = 1
}
empty_one = {
}
)";
  expect_golden("building_findings", c);
}

// Subtypes: push_scope of the matched subtype, only_if_not exclusion, positive and negative
// subtype rules of the base list.
// With the scope-check switch off, a trigger used in the wrong scope is still reported.
TEST(EngineGolden, WrongScopeUsesStayWithTheScopeCheckSwitchOff) {
  GoldenCase c;
  c.rules_dir = kEngineRules;
  c.path = "common/buildings/00_buildings.txt";
  c.text = "civil_hall = {\n    planet_only = yes\n}\n";
  v::ValidationInputs inputs = v::testing::inputs_for(c);
  inputs.scope_checks = false;
  const auto file = qelvok::parser::parse_string(c.text, v::testing::runner_strings());
  std::vector<std::string> codes;
  for (const auto& d : v::validate_prepared(file, c.path, inputs)) codes.emplace_back(d.code.value_or(""));
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "QZ247"), 1) << ::testing::PrintToString(codes);
}

TEST(EngineGolden, SubtypeMerge) {
  GoldenCase c;
  c.rules_dir = kEngineRules;
  c.path = "common/buildings/01_military.txt";
  c.text = R"(fort = {
    category = military
    upkeep = 2
    planet_only = yes
    potential = { owner = { is_rich = yes } }
    damage = 11
    happiness = 1
    workers = 3
}
farm = {
    category = civil
    upkeep = 1
    workers = 3
    damage = 1
}
)";
  expect_golden("subtype_merge", c);
}

// A type whose severity option is "warning": errors of its instances become warnings; the
// subtype's own rules join the base list when it matches.
TEST(EngineGolden, SeverityWarningType) {
  GoldenCase c;
  c.rules_dir = kEngineRules;
  c.path = "common/traditions/t.txt";
  c.text = R"(old_ways = {
    era = ancient
    founder = someone
    cost = 1
}
new_ways = {
    era = modern
    founder = someone
    cost = x
}
)";
  expect_golden("severity_warning", c);
}

// skip_root_key: instances one level down, a bare value at the instance level, and a root key
// the level does not accept.
TEST(EngineGolden, SkipRootKeyDescent) {
  GoldenCase c;
  c.rules_dir = kEngineRules;
  c.path = "events/my_events.txt";
  c.text = R"(event_group = {
    first_event = {
        title = a
        planet_only = yes
    }
    loose_value
    second_event = {
        unknown = 1
    }
}
other_root = {
    first_event = { bogus = 1 }
}
)";
  expect_golden("skip_root_key", c);
}

// The initial scope: scripted triggers start in "any", so scope requirements hold there; a
// whole-file type validates the top level as one instance.
TEST(EngineGolden, InitialScopeAndTypePerFile) {
  GoldenCase triggers;
  triggers.rules_dir = kEngineRules;
  triggers.path = "common/scripted_triggers/t.txt";
  triggers.text = "my_trigger = {\n    planet_only = yes\n}\n";
  expect_golden("initial_scope_any", triggers);

  GoldenCase rules_file = triggers;
  rules_file.path = "common/game_rules/rules.txt";
  rules_file.text = "name = a\nname = b\ndefault = maybe\nbogus = { }\n";
  expect_golden("type_per_file", rules_file);
}

// The candidate with the longest matching path wins: under common/buildings the building type
// (16) beats the catch-all type of "common" (6); elsewhere under common only the latter applies.
TEST(EngineGolden, PathScoring) {
  GoldenCase c;
  c.rules_dir = kEngineRules;
  c.path = "common/other/x.txt";
  c.text = "hall = {\n    category = civil\n    anything = a\n}\n";
  expect_golden("path_scoring_other", c);
  c.path = "common/buildings/x.txt";
  expect_golden("path_scoring_buildings", c);
}

// Without a known game there is no scope registry: no scope requirement is checked.
TEST(EngineGolden, UnknownGameHasNoScopeChecks) {
  GoldenCase c;
  c.rules_dir = kEngineRules;
  c.path = "common/buildings/b.txt";
  c.game = "not a game";
  c.text = "hall = {\n    category = civil\n    planet_only = yes\n}\n";
  expect_golden("no_scope_registry", c);
}

// The name set: a modifier with value 0 under a modifier alias, and a key no rule matches.
TEST(EngineGolden, ZeroModifierAndNameSet) {
  GoldenCase c;
  c.rules_dir = kEngineRules;
  c.path = "common/buildings/b.txt";
  auto names = std::make_shared<v::NameSet>();
  names->insert("tax_mult");
  names->insert("hall_desc");
  c.rule_names = names;
  c.text = R"(hall = {
    category = civil
    modifier = { tax_mult = 0 TAX_MULT = 0.0 }
    Hall_Desc = 0
    hall_desc = 1
}
)";
  expect_golden("zero_modifier", c);
}

// A cancelled run stops before the first entity and the cancellable entry drops its result.
TEST(EngineGolden, Cancellation) {
  std::atomic<bool> cancel{true};
  GoldenCase c;
  c.rules_dir = kEngineRules;
  c.path = "common/buildings/b.txt";
  c.text = "hall = {\n    category = civil\n    bogus = 1\n}\n";
  c.cancel = &cancel;
  EXPECT_EQ(v::testing::run_golden(c), "");

  const auto inputs = v::testing::inputs_for(c);
  const auto file = qelvok::parser::parse_string(c.text, v::testing::runner_strings());
  EXPECT_FALSE(v::validate_prepared_cancellable(file, c.path, inputs, cancel).has_value());
  cancel = false;
  const auto kept = v::validate_prepared_cancellable(file, c.path, inputs, cancel);
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].code, "QZ263");
  EXPECT_EQ(*(*kept)[0].file, c.path);
}

}  // namespace

namespace {

// Real mod files under the fixture rules: every file validates without a crash, and every
// finding has a code and a range that does not run backwards.
TEST(EngineRobustness, CorpusFiles) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files = v::testing::corpus_script_files();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  const fs::path corpus = v::testing::corpus_dir();
  if (files.size() > 300) files.resize(300);
  GoldenCase c;
  c.rules_dir = kEngineRules;
  c.game = "hoi4";
  const auto inputs = v::testing::inputs_for(c);
  for (const fs::path& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto file = qelvok::parser::parse_string(text.str(), v::testing::runner_strings());
    const std::string relative = fs::relative(path, corpus).generic_string();
    const std::string workspace_path = relative.substr(relative.find('/') + 1);
    for (const auto& d : v::validate_prepared(file, workspace_path, inputs)) {
      EXPECT_TRUE(d.code.has_value()) << relative;
      if (d.end) {
        EXPECT_LE(d.start, *d.end) << relative << ": " << d.message;
      }
    }
  }
}

}  // namespace
