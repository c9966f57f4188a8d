// Whole loads: a hand-written rules tree against its golden output, and generated trees for
// the single-alias limits and for inputs that must not break the load.
#include <gtest/gtest.h>

#include <random>

#include "load_temp_dir.hpp"
#include "rules/load.hpp"
#include "set_helpers.hpp"

namespace qelvok::rules {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string findings_text(const std::vector<RulesDiagnostic>& findings) {
  std::string out;
  for (const RulesDiagnostic& f : findings) out += finding_line(f) + '\n';
  return out;
}

std::string load_text(const fs::path& dir, const ScanBudget& budget = kRulesScanBudget) {
  LoadedRules loaded = load_rules(dir, test::table(), budget);
  return "findings:\n" + findings_text(loaded.findings) + "rules:\n" + test::dump_rule_set(loaded.rules);
}

TEST(LoadRules, BasicTreeMatchesGolden) {
  const fs::path dir = "tests/fixtures/rules/load/basic";
  const std::string first = load_text(dir);
  test::expect_golden("tests/golden/rules/load/basic.txt", first);
  // Loading the same directory again gives the same text.
  EXPECT_EQ(load_text(dir), first);
}

TEST(LoadRules, MissingAndEmptyDirectories) {
  TempDir dir;
  LoadedRules missing = load_rules(dir.path() / "nope", test::table(), kRulesScanBudget);
  ASSERT_EQ(missing.findings.size(), 1u);
  EXPECT_EQ(missing.findings[0].code, "QZ600");
  EXPECT_EQ(missing.findings[0].path, dir.path() / "nope");
  EXPECT_EQ(missing.findings[0].message,
            "read directory error: No such file or directory (os error 2)");
  EXPECT_EQ(test::dump_rule_set(missing.rules), test::dump_rule_set(RuleSet{}) );

  LoadedRules empty = load_rules(dir.path(), test::table(), kRulesScanBudget);
  EXPECT_TRUE(empty.findings.empty());
  EXPECT_TRUE(empty.rules.root_rules.empty());
}

TEST(LoadRules, AFailureInsideOneFilesStepIsThatFilesReadError) {
  TempDir dir;
  const fs::path rules = dir.write("a.qzt", "types = { type[t] = { path = \"game/common/t\" } }\n");
  const fs::path folders = dir.write("folders.qzt", "common/t\n");
  // A handle that names no table throws as soon as the rules file interns its first text; the
  // folder list needs no table and still loads.
  std::atomic<std::uint64_t> bytes_read{0};
  const auto results = load_rule_files({rules, folders}, string_table::StringTable{}, kRulesScanBudget,
                                       bytes_read);
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[0].findings.size(), 1u);
  EXPECT_EQ(results[0].findings[0].code, "QZ600");
  EXPECT_EQ(results[0].findings[0].path, rules);
  EXPECT_EQ(results[0].findings[0].message, "read error: string table handle without a table");
  EXPECT_TRUE(results[0].rules.root_rules.empty());
  EXPECT_TRUE(results[1].findings.empty());
  EXPECT_EQ(results[1].rules.folders, (std::vector<std::string>{"common/t"}));
}

TEST(LoadRules, SingleAliasLimitsArePlacedAtTheirDefinitions) {
  TempDir dir;
  // A chain of eleven single aliases over two files, each referring to the next.
  std::string chain_a;
  std::string chain_b;
  for (int i = 0; i <= 10; ++i) {
    std::string line = "single_alias[a" + std::to_string(i) + "] = { k = " +
                       (i < 10 ? "single_alias_right[a" + std::to_string(i + 1) + "]" : "int") +
                       " }\n";
    (i < 6 ? chain_a : chain_b) += line;
  }
  dir.write("1_chain.qzt", chain_a);
  dir.write("2_chain.qzt", chain_b);
  // s3 refers 100 times to s2, which refers 100 times to s1 (100 leaves): far past the budget.
  // After the chain and s2 (10,100 nodes) have taken their share, 97 copies of s2 (10,101 nodes
  // each) fit; 3 references stay in s3, and again 3 when the final pass meets s3 itself.
  std::string budget;
  for (int level = 1; level <= 3; ++level) {
    budget += "single_alias[s" + std::to_string(level) + "] = {\n";
    for (int i = 0; i < 100; ++i) {
      budget += level == 1 ? "  k = int\n" : "  k = single_alias_right[s" + std::to_string(level - 1) + "]\n";
    }
    budget += "}\n";
  }
  budget += "use = { x = single_alias_right[s3] }\n";
  dir.write("3_budget.qzt", budget);

  LoadedRules loaded = load_rules(dir.path(), test::table(), kRulesScanBudget);
  const std::string p2 = (dir.path() / "2_chain.qzt").string();
  const std::string p3 = (dir.path() / "3_budget.qzt").string();
  EXPECT_EQ(findings_text(loaded.findings),
            p2 + ":5:0: QZ602: single_alias[a10] nests deeper than the 10-level chain limit; 1 "
                 "reference(s) left unexpanded\n" +
            p3 + ":103:0: QZ602: single_alias[s2] would take the rules past the 1000000-node "
                 "expansion budget; 6 reference(s) left unexpanded\n" +
            p3 + ":205:0: QZ602: single_alias[s3] would take the rules past the 1000000-node "
                 "expansion budget; 1 reference(s) left unexpanded\n");
}

TEST(LoadRules, ReferencesToUndefinedNames) {
  TempDir dir;
  dir.write("a.qzt", R"(types = { type[known] = { } }
enums = { complex_enum[cx] = { path = x } }
thing = {
    a = <known.sub>
    b = <unknown.sub>
    <unknown> = int
    c = enum[cx]
    d = enum[scripted_effect_params]
    e = <modifier>
    f = single_alias_right[none]
    f = single_alias_right[none]
    g = enum[]
}
)");
  LoadedRules loaded = load_rules(dir.path(), test::table(), kRulesScanBudget);
  const std::string p = (dir.path() / "a.qzt").string();
  EXPECT_EQ(findings_text(loaded.findings),
            p + ":5:4: QZ601: rule references undefined type `unknown`\n" +
            p + ":6:4: QZ601: rule references undefined type `unknown`\n" +
            p + ":10:4: QZ601: rule references undefined single_alias `none`\n" +
            p + ":11:4: QZ601: rule references undefined single_alias `none`\n" +
            p + ":12:4: QZ601: rule references undefined enum ``\n");
}

TEST(LoadRules, KeepsWhereEachNameIsDefined) {
  TempDir dir;
  const fs::path b = dir.write("b.qzt", R"(enums = {
    enum[kinds] = { a b }
    complex_enum[ideologies] = { path = "game/common/ideologies" }
    complex_enum[flat] = x
    "enum[quoted]" = { c }
}
types = { type[event] = { } }
)");
  const fs::path a = dir.write("a.qzt", "# é\ntypes = {\n\ttype[event] = { path = \"game/events\" }\n}\n"
                                        "single_alias[clause] = { x = enum[kinds] }\nthing = { }\n");
  dir.write("c.qzt", "thing = { x = int }\n");
  dir.write("folders.qzt", "common/t\n");
  LoadedRules loaded = load_rules(dir.path(), test::table(), kRulesScanBudget);
  EXPECT_EQ(loaded.rules.definition_files, (std::vector<std::string>{a.string(), b.string()}));
  // Files in listing order, sites in document order; the column is where the name starts.
  EXPECT_EQ(loaded.rules.definition_sites, (std::vector<DefinitionRecord>{
                                               {"event", 0, 3, 6, 0},
                                               {"clause", 0, 5, 13, 2},
                                               {"kinds", 1, 2, 9, 1},
                                               {"ideologies", 1, 3, 17, 1},
                                               {"event", 1, 7, 15, 0},
                                           }));
  // A name defined twice answers with its first site; each kind has its own names.
  EXPECT_EQ(find_definition(loaded.rules, 0, "event"), (NamedDefinition{"event", a.string(), 3, 6, 0}));
  EXPECT_EQ(find_definition(loaded.rules, 1, "ideologies"), (NamedDefinition{"ideologies", b.string(), 3, 17, 1}));
  EXPECT_EQ(find_definition(loaded.rules, 1, "event"), std::nullopt);
  EXPECT_EQ(find_definition(loaded.rules, 2, "Clause"), std::nullopt);
}

TEST(LoadRules, AnyBytesLoadWithoutFailing) {
  TempDir dir;
  std::mt19937 rng(12345);
  for (int f = 0; f < 8; ++f) {
    std::string bytes(4096, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
    dir.write("noise" + std::to_string(f) + ".qzt", bytes);
  }
  // Deep nesting, unclosed blocks and stray brackets.
  dir.write("deep.qzt", std::string(5000, '{') + "single_alias[x] = { a = single_alias_right[x] }");
  dir.write("stray.qzt", "}}} alias[ = { single_alias] = } ## cardinality = ..\n\"unclosed");
  LoadedRules loaded = load_rules(dir.path(), test::table(), kRulesScanBudget);
  for (const RulesDiagnostic& f : loaded.findings) {
    EXPECT_NE(f.code, "QZ600") << finding_line(f);
  }
  EXPECT_FALSE(loaded.findings.empty());
}

TEST(LoadRules, NestedCountryTagMarkersStayLinear) {
  // Each country-tag block stands for two blocks sharing one list: 40 levels stand for 2^40
  // paths. The load must neither copy them out nor walk them one by one.
  std::string text = "alias[effect:deep] = {\n";
  for (int i = 0; i < 40; ++i) text += "ir_country_tag_field = {\n";
  text += "k = value_set[v]\n";
  for (int i = 0; i < 40; ++i) text += "}\n";
  text += "}\n";
  TempDir dir;
  dir.write("deep.qzt", text);
  LoadedRules loaded = load_rules(dir.path(), test::table(), kRulesScanBudget);
  EXPECT_TRUE(loaded.findings.empty());
  EXPECT_EQ(loaded.rules.value_set_writers.at("deep"), "v");
  const auto& writes = loaded.rules.value_set_write_params.at("deep");
  EXPECT_FALSE(writes.empty());
  EXPECT_LE(writes.size(), kValueSetWriteWalkLimit);
  EXPECT_EQ(writes.front(), (ValueSetWrite{"k", "v"}));
}

}  // namespace
}  // namespace qelvok::rules
