// The checks of values that name type instances, scope targets, files and variables, and the
// report of redundant defaults, run through the whole walk on a small rules fixture.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "golden_runner.hpp"
#include "index/known_files.hpp"
#include "index/type_index.hpp"
#include "index/variables.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "validation/rule_core/references.hpp"

namespace {

namespace v = qelvok::validation;
namespace ti = qelvok::index::type_index;
namespace rc = qelvok::validation::rule_core;
using v::testing::GoldenCase;

constexpr const char* kReferencesRules = "tests/fixtures/validation/references/rules";

using qelvok::validation::testing::expect_golden;

GoldenCase holder_case(std::string text, std::shared_ptr<const ti::TypeIndex> index = nullptr) {
  GoldenCase c;
  c.rules_dir = kReferencesRules;
  c.path = "common/holders/00_holders.txt";
  c.text = std::move(text);
  c.type_index = std::move(index);
  return c;
}

void add_instances(ti::TypeCollection& collection, const std::string& type, std::vector<std::string> names) {
  for (auto& name : names) {
    ti::FoundInstance found;
    found.name = std::move(name);
    collection[type].push_back(std::move(found));
  }
}

// Things alpha, Beta, pre_y and z; the event e.1; ready unless told otherwise.
std::shared_ptr<ti::TypeIndex> instance_index(bool ready = true) {
  auto index = std::make_shared<ti::TypeIndex>();
  ti::TypeCollection collection;
  add_instances(collection, "thing", {"alpha", "Beta", "pre_y", "z"});
  add_instances(collection, "event", {"e.1"});
  index->merge("common/things/x.txt", std::move(collection));
  index->ready = ready;
  return index;
}

// The codes of a run, in order.
std::vector<std::string> codes_of(const GoldenCase& c) {
  const v::ValidationInputs inputs = v::testing::inputs_for(c);
  const auto file = qelvok::parser::parse_string(c.text, v::testing::runner_strings());
  std::vector<std::string> out;
  for (const auto& d : v::ctx::run_validation(file, c.path, inputs, nullptr).diagnostics)
    out.emplace_back(d.code.value_or(""));
  return out;
}

TEST(References, FixtureLoadsWithoutFindings) {
  const auto loaded = qelvok::rules::load_rules(std::string(QELVOK_SOURCE_DIR) + "/" + kReferencesRules,
                                                v::testing::runner_strings(), qelvok::rules::kRulesScanBudget);
  for (const auto& finding : loaded.findings) ADD_FAILURE() << finding.message;
}

constexpr const char* kTypeReferences = R"(holder_one = {
    thing_ref = alpha
    thing_ref = BETA
    thing_ref = gamma
    thing_ref = "[dyn]"
    thing_ref = ""
    thing_ref = [x]
    event_ref = e.1
    event_ref = e.2
    big_ref = nothing
    prefixed = y
    prefixed = pre_z
    prefixed = pre_w
}
)";

// Unknown instances (QZ500 in English, QZ222 for events), ASCII case ignored, dynamic and empty
// values skipped, subtype-qualified types never checked, affixes of complex references tried
// both ways and stripped in the message.
TEST(References, TypeReferences) { expect_golden("ref_type_references", holder_case(kTypeReferences, instance_index())); }

// Nothing is judged without an index that is ready and knows the type.
TEST(References, TypeReferencesNeedAReadyIndexThatKnowsTheType) {
  EXPECT_TRUE(codes_of(holder_case(kTypeReferences)).empty());
  EXPECT_TRUE(codes_of(holder_case(kTypeReferences, instance_index(false))).empty());
  auto only_events = std::make_shared<ti::TypeIndex>();
  ti::TypeCollection collection;
  add_instances(collection, "event", {"e.1"});
  only_events->merge("events/x.txt", std::move(collection));
  only_events->ready = true;
  EXPECT_EQ(codes_of(holder_case(kTypeReferences, only_events)), std::vector<std::string>{"QZ222"});
}

// A value holding a parameter reference is filled in at each call: no instance, event id, value
// kind, scope target or bare value is judged on it. A text with a '$' that makes no reference is judged as before.
TEST(References, ParameterReferencesAreNotJudged) {
  const auto codes = [](const std::string& value_lines) {
    return codes_of(holder_case("holder_one = {\n" + value_lines + "}\n", instance_index()));
  };
  EXPECT_TRUE(codes("    thing_ref = $thing$\n"
                    "    thing_ref = \"$thing|alpha$\"\n"
                    "    prefixed = pre_$x$\n"
                    "    event_ref = $id$\n"
                    "    event_ref = e.$n$\n"
                    "    enabled = $cont$\n"
                    "    amount = $amount$\n")
                  .empty());
  // Neither a scope target nor a bare value of a list is judged when it holds one.
  EXPECT_TRUE(codes("    target = $who$\n"
                    "    planet_scope = { target = \"$who$\" }\n"
                    "    pick_colours = { red $colour$ blue_$shade$ }\n")
                  .empty());
  EXPECT_EQ(codes("    target = who\n"), std::vector<std::string>{"QZ244"});
  EXPECT_EQ(codes("    pick_colours = { red $colour$ purple }\n"), std::vector<std::string>{"QZ264"});
  EXPECT_EQ(codes("    enabled = maybe\n"), std::vector<std::string>{"QZ240"});
  EXPECT_EQ(codes("    enabled = a$b\n"), std::vector<std::string>{"QZ240"});
  EXPECT_EQ(codes("    thing_ref = x$y\n"), std::vector<std::string>{"QZ500"});
  EXPECT_EQ(codes("    event_ref = $a-b$\n"), std::vector<std::string>{"QZ222"});
}

// Targets leading to the wrong scope (QZ243), links used from a scope they do not accept
// (QZ245), non-targets (QZ244); tags, numbers and prefixed targets are skipped, as are fields
// naming "any" or a scope the registry does not know. A pushed scope is honoured.
TEST(References, ScopeTargets) {
  expect_golden("ref_scope_targets", holder_case(R"(holder_two = {
    target = root
    target = capital
    target = owner
    target = nonsense
    target = "capital"
    target = event_target:foo
    target = 123
    target = TAG1
    any_target = capital
    odd_target = nonsense
    planet_scope = { target = owner target = capital }
}
)"));
}

// The scope-check switch off: no target is followed either.
TEST(References, ScopeTargetsFollowTheScopeCheckSwitch) {
  const GoldenCase c = holder_case("holder_two = {\n    target = capital\n    target = owner\n    target = nonsense\n}\n");
  EXPECT_EQ(codes_of(c), (std::vector<std::string>{"QZ243", "QZ245", "QZ244"}));
  v::ValidationInputs inputs = v::testing::inputs_for(c);
  inputs.scope_checks = false;
  const auto file = qelvok::parser::parse_string(c.text, v::testing::runner_strings());
  EXPECT_TRUE(v::ctx::run_validation(file, c.path, inputs, nullptr).diagnostics.empty());
}

// No scope registry (an unknown game): no target is followed.
TEST(References, ScopeTargetsNeedARegistry) {
  GoldenCase c = holder_case("holder = {\n    target = capital\n    target = nonsense\n}\n");
  c.game = "no_such_game";
  EXPECT_TRUE(codes_of(c).empty());
}

std::shared_ptr<ti::TypeIndex> file_index(bool case_sensitive) {
  auto index = std::make_shared<ti::TypeIndex>();
  index->known_files.case_sensitive = case_sensitive;
  for (const char* path : {"gfx/icon.dds", "gfx/Mixed.dds", "gfx/pic.dds", "gfx/shot.tga", "common/x.txt",
                           "gfx/models/ship.asset", "gfx/models/ship_diffuse.dds"})
    ti::add_path(index->known_files, path);
  return index;
}

// Prefix and extension added only when missing (ASCII case ignored), the .tga/.dds swap in both
// directions, lookups relative to an .asset file, dynamic paths skipped, and a path known only
// in another letter case reported with the stored spelling.
TEST(References, FilePaths) {
  const char* text = R"(holder_three = {
    texture = icon
    texture = GFX/icon.DDS
    texture = missing
    file = gfx/Pic.tga
    file = gfx/shot.dds
    file = gfx/mixed.dds
    file = "  common/x.txt "
    file = gfx/$name$.dds
    file = ship_diffuse.dds
}
)";
  const GoldenCase c = holder_case(text, file_index(true));
  expect_golden("ref_file_paths", c);
  // The runner's lines leave related notes out: the stored spellings are checked here.
  const v::ValidationInputs inputs = v::testing::inputs_for(c);
  const auto file = qelvok::parser::parse_string(c.text, v::testing::runner_strings());
  std::vector<std::string> notes;
  for (const auto& d : v::ctx::run_validation(file, c.path, inputs, nullptr).diagnostics) {
    for (const auto& note : d.related) {
      EXPECT_EQ(note.start, d.start);
      EXPECT_EQ(note.end, *d.end);
      notes.push_back(note.message);
    }
  }
  EXPECT_EQ(notes, (std::vector<std::string>{"indexed as gfx/icon.dds", "indexed as gfx/Mixed.dds"}));
}

// In a file whose path ends in ".asset", a path relative to the file's folder counts as known.
TEST(References, FilePathsRelativeToAnAssetFile) {
  const auto index = file_index(false);
  const auto file = qelvok::parser::parse_string("file = ship_diffuse.dds\nfile = ship_normal.dds\n",
                                                 v::testing::runner_strings());
  const auto run = [&](const char* path) {
    v::ValidationContext context;
    context.strings = &v::testing::runner_strings();
    context.rules = v::testing::fixture_rules(kReferencesRules).get();
    context.type_index = index.get();
    context.path = std::make_shared<const std::string>(path);
    v::Diagnostics out;
    for (const auto child : file.children) {
      const auto& entry = file.entry(child);
      const std::string text = v::ctx::text_of(context, std::get<qelvok::parser::Token>(entry.value).text.exact);
      rc::leaf::check_filepath(context, *index, std::nullopt, std::nullopt, entry, text, out);
    }
    std::vector<std::string> files;
    for (const auto& d : out) files.push_back(d.message);
    return files;
  };
  EXPECT_EQ(run("gfx/models/ship.ASSET"),
            std::vector<std::string>{"File ship_normal.dds not found, this is case sensitive"});
  EXPECT_EQ(run("gfx/models/ship.txt"),
            (std::vector<std::string>{"File ship_diffuse.dds not found, this is case sensitive",
                                      "File ship_normal.dds not found, this is case sensitive"}));
}

std::shared_ptr<ti::TypeIndex> variable_index() {
  auto index = std::make_shared<ti::TypeIndex>();
  ti::add_variable(index->variables, "known_var");
  return index;
}

constexpr const char* kVariables = R"(holder_four = {
    small = 0.001
    small = 0.0015
    small = 1.5e-3
    whole = 1.5
    whole = 3
    whole = 2.0
    amount = yes
    amount = NO
    amount = @constant
    amount = [dynamic]
    amount = $PARAM$
    amount = known_var
    amount = Known_Var@root
    amount = rules_var@root
    amount = unknown_var
    amount = unknown_var?5
    amount = ?5
    amount = owner
    amount = scope:thing
    amount = root.var
    read = known_var
    read = rules_var
    read = unset_read
    read = "unset_read^2"
    reads = { known_var other_unset }
}
)";

// 32-bit precision (QZ270), integers (QZ271), unset variables (QZ246) of value fields, reads
// and bare values; dynamic values, booleans, scope words and names the rules or the index know
// are never reported.
TEST(References, Variables) { expect_golden("ref_variables", holder_case(kVariables, variable_index())); }

// With the variable checks off only QZ270 and QZ271 remain; without a variable set in the
// index no variable is judged.
TEST(References, VariableSwitchAndEmptySet) {
  const std::vector<std::string> numbers_only{"QZ270", "QZ270", "QZ271"};
  GoldenCase off = holder_case(kVariables, variable_index());
  off.variable_checks = false;
  EXPECT_EQ(codes_of(off), numbers_only);
  EXPECT_EQ(codes_of(holder_case(kVariables, std::make_shared<ti::TypeIndex>())), numbers_only);
}

// A boolean equal to its rule's default: QZ282 with a fix deleting the entry.
TEST(References, RedundantDefaults) {
  expect_golden("ref_default_values", holder_case(R"(holder_five = {
    enabled = yes
    enabled = "TRUE"
    enabled = no
    hidden = no
    hidden = false
    hidden = yes
    enabled = maybe
}
)"));
}

}  // namespace
