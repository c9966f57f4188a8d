// The names a recorded file defines, the names two versions define differently, and the files the
// records list as using an instance name, with names compared as the index compares them (ASCII
// case ignored).
#include "info/name_users.hpp"

#include <gtest/gtest.h>

#include "info/workspace_info.hpp"
#include "info_test_util.hpp"
#include "rules/load.hpp"

namespace {

using namespace qelvok;
using namespace qelvok::info;
using namespace qelvok::info::testing;

support::TextSet text_set(std::initializer_list<const char*> names) {
  support::TextSet out;
  for (const char* name : names) out.insert(name);
  return out;
}

TEST(NameUsers, DefinedNamesAndTheirChangesAreLowerCased) {
  WorkspaceInfo info = fresh_info();
  const std::string effects = "common/scripted_effects/e.txt";
  index_text(info, effects, effects, "My_Effect = { }\nOther = { }\n");
  index_text(info, "common/holders/h.txt", "common/holders/h.txt",
             "h = {\n  set_variable = { var = Counter value = 3 }\n  set_variable = { var = counter value = 4 }\n}\n");
  const DefinedNames defined = file_defined_names(info, effects);
  EXPECT_EQ(defined.instances, text_set({"my_effect", "other"}));
  EXPECT_TRUE(defined.variables.empty());
  EXPECT_EQ(file_defined_names(info, "common/holders/h.txt").variables, text_set({"counter"}));
  EXPECT_EQ(file_defined_names(info, "common/holders/none.txt"), DefinedNames{});

  // A name whose case alone changed defines the same name.
  index_text(info, effects, effects, "my_effect = { }\nthird = { }\n");
  const DefinedNames changed = changed_definitions(defined, file_defined_names(info, effects));
  EXPECT_EQ(changed.instances, text_set({"other", "third"}));
  EXPECT_TRUE(changed.variables.empty());
  EXPECT_EQ(changed_definitions(defined, defined), DefinedNames{});
}

// Uses through a typed field and through a name template, in any case, are users; a file that
// names other instances is not, nor is the definition's own file.
TEST(NameUsers, RecordedUsersAreTheFilesWhoseRecordsNameTheName) {
  WorkspaceInfo info = fresh_info();
  const auto file = [&](const std::string& path, const std::string& text) { index_text(info, path, path, text); };
  file("common/scripted_effects/e.txt", "my_effect = { }\nother_effect = { }\n");
  file("common/holders/field.txt", "field = { effect_ref = My_Effect }\n");
  file("common/holders/template.txt", "template = { p_MY_EFFECT = 1 }\n");
  file("common/holders/lower.txt", "lower = { p_my_effect = 2 }\n");
  file("common/holders/other.txt", "other = { effect_ref = other_effect p_other_effect = 1 }\n");
  const auto derived = derived_index(info, info_rules());

  const std::vector<std::string> users{"common/holders/field.txt", "common/holders/lower.txt",
                                       "common/holders/template.txt"};
  EXPECT_EQ(recorded_name_users(info, derived.get(), text_set({"my_effect"})), users);
  EXPECT_EQ(recorded_name_users(info, derived.get(), text_set({"other_effect"})),
            std::vector<std::string>{"common/holders/other.txt"});
  EXPECT_TRUE(recorded_name_users(info, derived.get(), text_set({"missing"})).empty());

  // With the definition gone the template keys are still recorded as candidates: their files are
  // users, to be validated again.
  remove_indexed(info, "common/scripted_effects/e.txt");
  refresh_template_references(info, info_rules());
  EXPECT_EQ(recorded_name_users(info, derived.get(), text_set({"my_effect"})), users);
  // Without the derived index only the reference maps are read.
  EXPECT_EQ(recorded_name_users(info, nullptr, text_set({"my_effect"})),
            std::vector<std::string>{"common/holders/field.txt"});
}

// A block read as a call only while the effect exists: its file's key guards test the name, so it
// is a user whether the effect is defined or not.
TEST(NameUsers, FilesWhoseKeyGuardsTestTheNameAreUsers) {
  rules::LoadedRules loaded = rules::load_rules(std::string(QELVOK_SOURCE_DIR) + "/tests/fixtures/key_uses/guarded_values",
                                                test_strings(), rules::kRulesScanBudget);
  const rules::RuleSet& rules = loaded.rules;
  WorkspaceInfo info = new_info();
  reset_for_rules(info, index::variables::variable_value_sets(rules));
  const auto file = [&](const std::string& path, const std::string& text) {
    const parser::ParsedFile parsed = parse(text);
    type_index_mut(info).begin_pending(path);
    remove_file(info, path);
    update_file(info, path, parsed, test_strings(), rules, path, collect_file_types(rules, parsed, path, test_strings()),
                false);
    type_index_mut(info).commit_pending();
  };
  file("events/a.txt", "country_event = {\n  id = ns.1\n  immediate = {\n    Foo = { check = t1 }\n  }\n}\n");
  file("events/b.txt", "country_event = {\n  id = ns.2\n  immediate = {\n    bar = { check = t1 }\n  }\n}\n");
  const auto derived = derived_index(info, rules);
  EXPECT_EQ(recorded_name_users(info, derived.get(), text_set({"foo"})), std::vector<std::string>{"events/a.txt"});
  EXPECT_EQ(recorded_name_users(info, derived.get(), text_set({"foo", "bar"})),
            (std::vector<std::string>{"events/a.txt", "events/b.txt"}));
}

}  // namespace
