// Inline scripts: naming and registry, parameter substitution and grafting, and the expansion
// of calls in the walk (golden findings under tests/golden/validation/inline_*.txt).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "golden_runner.hpp"
#include "parser/parser.hpp"
#include "validation/entry.hpp"
#include "validation/inline_scripts.hpp"

namespace {

namespace v = qelvok::validation;
namespace is = qelvok::validation::inline_script;
namespace p = qelvok::parser;
namespace st = qelvok::string_table;
using v::testing::GoldenCase;

// Small functions are called directly with tables of inputs and expected results, while whole
// walks are described by a GoldenCase and compared with a stored golden text. The helpers turn
// pairs of path and text into parsed scripts and then into the registry that a walk consults.
// Scripts are parsed into the string table returned by runner_strings(), and the graft and the
// text lookups use that same table. The last test runs no walk: it fills in by hand the context
// and call state that the limit report reads.
constexpr const char* kInlineRules = "tests/fixtures/validation/inline/rules";

// A string id has meaning only in the table that issued it, so parsing goes into the same table
// that text_of and the graft test read.
std::shared_ptr<const p::ParsedFile> parse_script(const std::string& text) {
  return std::make_shared<const p::ParsedFile>(p::parse_string_without_comments(text, v::testing::runner_strings()));
}

using Scripts = std::vector<std::pair<std::string, std::string>>;  // path, text

// Registration yields the script's name, or nothing for a path outside the script folder, so a
// mistyped path fails the test here. An empty list gives an empty registry, which is not the same
// as a null one.
std::shared_ptr<const v::InlineScriptRegistry> registry_of(const Scripts& scripts) {
  auto registry = std::make_shared<v::InlineScriptRegistry>();
  for (const auto& [path, text] : scripts) EXPECT_TRUE(is::register_script(*registry, path, parse_script(text)));
  return registry;
}

using qelvok::validation::testing::expect_golden;

// All scripts are registered before the walk starts, so a script may call one that stands later in
// the list.
GoldenCase building_case(std::string text, const Scripts& scripts) {
  GoldenCase c;
  c.rules_dir = kInlineRules;
  c.path = "common/buildings/00_buildings.txt";
  c.text = std::move(text);
  c.inline_scripts = registry_of(scripts);
  return c;
}

// An id the table cannot resolve gives a visible placeholder, so the comparison fails with
// readable text.
std::string text_of(st::StringId id) { return st::resolve(v::testing::runner_strings(), id).value_or("<unresolved>"); }

TEST(InlineScriptNames, FromPaths) {
  const struct {
    const char* path;
    // nullopt means the path names no script: it lies outside the folder, or nothing is left once
    // the folder and the extension are removed. "txt" without a dot is a name, ".txt" is not. When
    // the folder occurs twice, the name starts after the first occurrence.
    std::optional<std::string> name;
  } cases[] = {
      {"mod\\Common\\Inline_Scripts\\Foo\\Bar.TXT", "foo/bar"},
      {"common/inline_scripts/abc", "abc"},
      {"common/inline_scripts/txt", "txt"},
      {"common/inline_scripts/.txt", std::nullopt},
      {"common/inline_scripts/", std::nullopt},
      {"a/common/inline_scripts/x/common/inline_scripts/y.txt", "x/common/inline_scripts/y"},
      {"common/scripted_effects/x.txt", std::nullopt},
      {"common/inline_scriptsx/y.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(is::script_name_from_path(c.path), c.name) << c.path;
  // Folding covers ASCII letters only, so the capital umlaut stays as it is.
  EXPECT_EQ(is::normalize_separators("A\\B/Ä"), "a/b/Ä");
}

TEST(InlineScriptRegistry, RegisterReplaceFindUnregister) {
  v::InlineScriptRegistry registry;
  // A path that gives no name must leave the registry unchanged.
  EXPECT_FALSE(is::register_script(registry, "common/events/x.txt", parse_script("a = 1")));
  EXPECT_TRUE(registry.scripts.empty());

  EXPECT_EQ(is::register_script(registry, "common/inline_scripts/Foo/Bar.txt", parse_script("a = 1")), "foo/bar");
  // Both spellings reduce to foo/bar, so this replaces the first entry and the size stays 1. The
  // entry keeps the path as passed in the latest registration, backslashes included.
  EXPECT_EQ(is::register_script(registry, "common\\inline_scripts\\foo\\bar.txt", parse_script("b = 2")), "foo/bar");
  ASSERT_EQ(registry.scripts.size(), 1u);
  const v::InlineScriptEntry* found = is::find_script(registry, "FOO\\Bar");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->path, "common\\inline_scripts\\foo\\bar.txt");
  EXPECT_EQ(is::find_script(registry, "foo/baz"), nullptr);

  // Removal goes by name: the stored path is the backslash spelling, yet this one finds the entry
  // because it also gives foo/bar.
  EXPECT_EQ(is::unregister_script(registry, "common/inline_scripts/Foo/Bar.txt"), "foo/bar");
  EXPECT_TRUE(registry.scripts.empty());
  EXPECT_EQ(is::unregister_script(registry, "common/inline_scripts/Foo/Bar.txt"), std::nullopt);
}

TEST(InlineScriptParameters, Substitution) {
  const is::Parameters parameters{{"size", "3"}, {"a", "1"}, {"c", "2"}, {"dir/x", "d"}};
  const struct {
    const char* text;
    // nullopt means nothing was replaced, which differs from a changed text. Matching runs left to
    // right and uses up both dollar signs: in "$a$b$c$" the pair around a gives 1, b is then plain
    // text, and the pair around c gives 2. An unknown name is passed over with both its signs, so
    // "$zz$$a$" still finds the second reference.
    std::optional<std::string> result;
  } cases[] = {
      {"$SIZE$", "3"},       {"$size$", "3"},       {"pre_$Size$_post", "pre_3_post"},
      {"$a$b$c$", "1b2"},    {"x$a", std::nullopt}, {"$zz$", std::nullopt},
      {"plain", std::nullopt}, {"$a$ $", "1 $"},    {"$zz$$a$", "$zz$1"},
      {"$DIR\\X$", "d"},
  };
  for (const auto& c : cases) EXPECT_EQ(is::substitute_parameters(parameters, c.text), c.result) << c.text;
  EXPECT_EQ(is::substitute_parameters({}, "$a$"), std::nullopt);
}

TEST(InlineScriptGraft, CopiesTreeWithSubstitutedTexts) {
  const st::StringTable& table = v::testing::runner_strings();
  const auto source = parse_script("$KEY$ = { inner = $VALUE$ deep = { x } }\n\"q_$VALUE$\"\nkeep = $missing$\n");
  const is::Parameters parameters{{"key", "cost"}, {"value", "5"}};
  p::ParsedFile grafted;
  // The graft stores the copied nodes in its last argument and returns the ids of the new top
  // level, which the caller must assign to children itself.
  grafted.children = is::graft_children(*source, source->children, table, parameters, grafted);
  // The copied ids must refer to nodes of the new file, not of the source, so the tree is checked
  // before anything is read through them.
  EXPECT_EQ(p::ast::check_invariants(grafted), std::nullopt);
  ASSERT_EQ(grafted.children.size(), 3u);

  const p::Entry& top = grafted.entry(grafted.children[0]);
  EXPECT_EQ(text_of(top.key.exact), "cost");
  // Positions are copied unchanged, so a grafted entry still tells its place in the script.
  EXPECT_EQ(top.start, source->entry(source->children[0]).start);
  const auto inner = grafted.block(top.value);
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(text_of(std::get<p::Token>(grafted.entry(inner[0]).value).text.exact), "5");
  EXPECT_EQ(grafted.block(grafted.entry(inner[1]).value).size(), 1u);

  const p::BareValue& quoted = grafted.bare_value(grafted.children[1]);
  // The text of a quoted value includes its quotes, and substitution works inside them.
  EXPECT_EQ(text_of(std::get<p::Quoted>(quoted.value).text.exact), "\"q_5\"");

  // An unknown parameter keeps the token's ids.
  const auto& kept_source = std::get<p::Token>(source->entry(source->children[2]).value).text;
  const auto& kept = std::get<p::Token>(grafted.entry(grafted.children[2]).value).text;
  EXPECT_EQ(kept, kept_source);
  EXPECT_EQ(is::reintern_token(kept_source, table, parameters), kept_source);
  EXPECT_TRUE(is::graft_children(*source, {}, table, parameters, grafted).empty());
}

TEST(InlineScriptErrors, DisplayTexts) {
  const struct {
    // The second member is the script name. Kinds whose text names no script leave it empty; the
    // others show it as given, so "A/b" keeps its capital.
    is::InlineScriptError error;
    const char* text;
  } cases[] = {
      {{is::ErrorKind::NotBlock, {}}, "An inline_script call must be a { script = ... } block"},
      {{is::ErrorKind::MissingScript, {}}, "This inline_script call has no 'script' field"},
      {{is::ErrorKind::UnknownScript, "A/b"}, "Inline script 'A/b' does not exist in common/inline_scripts"},
      {{is::ErrorKind::CallsItself, "a"}, "Inline script 'a' calls itself"},
      {{is::ErrorKind::TooDeep, "a"}, "Inline script 'a' nests more than 5 levels deep"},
      {{is::ErrorKind::BudgetExceeded, {}}, "Inline script expansion budget exceeded"},
  };
  for (const auto& c : cases) EXPECT_EQ(is::display_error(c.error), c.text);
}

// Refused calls (scalar value, no script, empty quoted script, unknown script), the last script
// entry winning, a quoted script name, parameters (a block value included), findings inside a
// script re-anchored at the call without their fix, and keys of a script counting toward the
// cardinality of the calling block.
TEST(InlineScriptGolden, CallsInBlocks) {
  // Parameter names match in any letter case, so COST fills $COST$ and PARAM fills $param$. The
  // fifth call brings in cost = 500 and the sixth cost = 7; with the written cost = 3 the hall
  // holds three cost entries.
  GoldenCase c = building_case(R"(hall = {
    inline_script = scalar
    inline_script = { COST = 1 }
    inline_script = { script = "" }
    inline_script = { script = missing/one }
    inline_script = { script = missing script = Costs/Cheap COST = 500 }
    inline_script = { script = "costs/cheap" cost = 7 }
    cost = 3
    potential = {
        inline_script = { script = flags PARAM = { a b } }
    }
}
)",
                                 {{"common/inline_scripts/costs/cheap.txt", "# cost\n\ncost = $COST$\n"},
                                  {"common/inline_scripts/flags.txt", "is_capital = $param$\nis_capitl = yes\n"}});
  expect_golden("inline_calls", c);
}

// A script calling itself through another one, and a chain six scripts deep.
TEST(InlineScriptGolden, SelfCallsAndNesting) {
  // The return to PING must be recognised although the case differs from ping. In the other chain
  // level1 to level5 use up the five permitted levels, so the call to level6 is the one too deep.
  GoldenCase c = building_case(R"(hall = {
    inline_script = { script = ping }
}
tower = {
    inline_script = { script = level1 }
}
)",
                                 {{"common/inline_scripts/ping.txt", "inline_script = { script = pong }\n"},
                                  {"common/inline_scripts/pong.txt", "\ninline_script = { script = PING }\n"},
                                  {"common/inline_scripts/level1.txt", "inline_script = { script = level2 }"},
                                  {"common/inline_scripts/level2.txt", "inline_script = { script = level3 }"},
                                  {"common/inline_scripts/level3.txt", "inline_script = { script = level4 }"},
                                  {"common/inline_scripts/level4.txt", "inline_script = { script = level5 }"},
                                  {"common/inline_scripts/level5.txt", "inline_script = { script = level6 }"},
                                  {"common/inline_scripts/level6.txt", "cost = 1"}});
  expect_golden("inline_nesting", c);
}

// 4096 expansions a file, nested ones included: the call that finds none left stops expansion
// silently, later calls are skipped (even one naming no script), and the run ends with one
// budget report at the top-level call during which the budget ran out (line 2050).
TEST(InlineScriptGolden, ExpansionBudget) {
  std::string text = "hall = {\n";
  for (int i = 0; i < 2047; ++i) text += "    inline_script = { script = twice }\n";  // 4094 expansions
  text += "    inline_script = { script = empty }\n";    // 4095
  text += "    inline_script = { script = twice }\n";    // 4096, and its nested call runs out
  // No script has this name, so an unknown script finding here would show that expansion had not
  // stopped.
  text += "    inline_script = { script = nothing }\n";  // skipped
  text += "}\n";
  // A script without any text still uses up one expansion, which the count above relies on.
  GoldenCase c = building_case(std::move(text), {{"common/inline_scripts/twice.txt", "inline_script = { script = empty }"},
                                                 {"common/inline_scripts/empty.txt", ""}});
  expect_golden("inline_budget", c);
}

TEST(InlineScriptGolden, WithoutRegistryCallsAreIgnored) {
  GoldenCase c = building_case("hall = {\n    inline_script = scalar\n    inline_script = { script = x }\n}\n", {});
  // The helper made an empty registry, in which x would be an unknown script. Only a null registry
  // turns the handling off, even for the scalar call.
  c.inline_scripts = nullptr;
  EXPECT_EQ(v::testing::run_golden(c), "");
}

// The alias branch limit reached inside an inline script is reported at the top-level call,
// naming the script file and the line inside it.
TEST(InlineScriptBudget, AliasLimitInsideScriptPointsAtCall) {
  GoldenCase c = building_case("", {{"common/inline_scripts/inner.txt", "cost = 1\n"}});
  const v::ValidationInputs inputs = v::testing::inputs_for(c);
  v::AliasBudget budget;
  // A single branch is left, so the charge below cannot be met.
  budget.remaining = 1;
  v::InlineScriptState state;
  state.call_site_tag = 1;
  // Start and end are 13 columns apart, the length of the word inline_script.
  state.call_site_start = {4, 4};
  state.call_site_end = {4, 17};
  // The stack holds script names, not paths; the report finds the path through the registry, so
  // inner must be registered.
  std::vector<std::string> stack{"inner"};
  // The context keeps plain pointers to the inputs, budget, state and stack, so these locals must
  // outlive it.
  v::ValidationContext context;
  context.rules = inputs.rules.get();
  context.strings = &inputs.strings;
  context.inline_scripts = inputs.inline_scripts.get();
  context.path = std::make_shared<const std::string>(c.path);
  context.budget = &budget;
  context.inline_state = &state;
  context.inline_stack = &stack;

  // The refused charge only returns false and notes where it happened; the diagnostic appears when
  // report_alias_limit is called. The position is passed by hand and need not exist in the
  // one-line script.
  EXPECT_FALSE(v::ctx::charge_alias_branches(context, 2, 7, 3, v::Position{7, 9}));
  v::Diagnostics out;
  v::ctx::report_alias_limit(context, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].message,
            "Validation stopped after reaching the alias branch limit (in common/inline_scripts/inner.txt:7)");
  EXPECT_EQ(out[0].start, (v::Position{4, 4}));
  EXPECT_EQ(out[0].end, (v::Position{4, 17}));
}

}  // namespace
