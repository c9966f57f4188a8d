// The localisation field check through the whole walk, against a small fake localisation view.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/scope_registry.hpp"
#include "golden_runner.hpp"
#include "index/type_index.hpp"
#include "index/variables.hpp"
#include "parser/parser.hpp"
#include "validation/rule_core/localisation_field.hpp"

namespace {

namespace v = qelvok::validation;
namespace ti = qelvok::index::type_index;
namespace rc = qelvok::validation::rule_core;
using v::testing::GoldenCase;

constexpr const char* kLocalisationFieldRules = "tests/fixtures/validation/references/rules";
constexpr std::uint8_t kEnglish = 0;
constexpr std::uint8_t kFrench = 1;

// What one call of the command checks was handed.
struct CommandCall {
  std::string key;
  std::string key_text;
  qelvok::game::ScopeId scope = 0;
  bool command_names = false;
  bool is_variable = false;
  bool is_scripted_loc = false;
  bool is_scripted_gui = false;
  bool registry = false;
  bool flags = false;
};

class FakeView : public v::LocalisationView {
 public:
  std::vector<std::uint8_t> languages;
  std::map<std::uint8_t, std::set<std::string>> keys;
  std::map<std::string, std::vector<v::CommandMessage>> findings;  // per stored entry
  mutable std::vector<std::string> lookups;
  mutable std::vector<CommandCall> calls;

  bool has_key(std::string_view key) const override {
    lookups.emplace_back(key);
    for (const auto& [language, set] : keys)
      if (set.contains(std::string(key))) return true;
    return false;
  }
  std::vector<std::uint8_t> missing_languages(std::string_view key) const override {
    std::vector<std::uint8_t> out;
    for (const std::uint8_t language : languages) {
      const auto found = keys.find(language);
      if (found == keys.end() || !found->second.contains(std::string(key))) out.push_back(language);
    }
    return out;
  }
  std::string_view language_name(std::uint8_t language) const override {
    return language == kEnglish ? "english" : language == kFrench ? "french" : "default";
  }
  std::vector<v::CommandMessage> check_commands(std::string_view key, qelvok::game::ScopeId scope,
                                                const v::CommandCheckContext& context,
                                                std::string_view key_text) const override {
    calls.push_back(CommandCall{std::string(key), std::string(key_text), scope, context.command_names != nullptr,
                                static_cast<bool>(context.is_variable), static_cast<bool>(context.is_scripted_loc),
                                static_cast<bool>(context.is_scripted_gui), context.scope_registry != nullptr,
                                context.question_prefix_is_dynamic && context.parameter_prefix_is_dynamic});
    const auto found = findings.find(std::string(key));
    return found == findings.end() ? std::vector<v::CommandMessage>{} : found->second;
  }
};

// english: known_key, both_key, 1st_key, cmd_key; french: both_key.
std::shared_ptr<FakeView> two_language_view() {
  auto view = std::make_shared<FakeView>();
  view->languages = {kEnglish, kFrench};
  view->keys[kEnglish] = {"known_key", "both_key", "1st_key", "cmd_key"};
  view->keys[kFrench] = {"both_key"};
  return view;
}

GoldenCase localised_holder_case(std::string text, std::shared_ptr<const v::LocalisationView> view) {
  GoldenCase c;
  c.rules_dir = kLocalisationFieldRules;
  c.path = "common/holders/00_holders.txt";
  c.text = std::move(text);
  c.localisation = std::move(view);
  auto extra = std::make_shared<v::NameSet>();
  extra->insert("extra_key");
  c.loc_keys = std::move(extra);
  return c;
}

using qelvok::validation::testing::expect_golden;

constexpr const char* kKeys = R"(holder = {
    name = known_key
    name = Known_Key
    name = missing_key
    name = "Hello world"
    name = "[GetName]"
    name = $KEY$
    name = @var
    desc = known_key
    desc = nowhere_key
    desc = extra_key
    desc = both_key
    label = "known_key"
    label = "1st_key"
    label = "nowhere_key"
    label = nowhere_key
    label = known_key
}
)";

// Undefined keys for any language or per missing language of synced fields, keys of the
// inputs' key set, quoted inline keys with and without the fix, and texts that are not keys.
TEST(LocalisationField, KeysAndQuotes) { expect_golden("loc_field_keys", localised_holder_case(kKeys, two_language_view())); }

// Without a view nothing is looked up or reported.
TEST(LocalisationField, SilentWithoutAView) {
  GoldenCase c = localised_holder_case(kKeys, nullptr);
  EXPECT_EQ(v::testing::run_golden(c), "");
}

// The key's own text goes to the command checks from the scope at the using entry; their
// findings are reported at that entry, once per use, with the key as written.
TEST(LocalisationField, CommandFindingsAtTheUsingEntry) {
  auto view = two_language_view();
  view->findings["cmd_key"] = {
      v::CommandMessage{"QZ226", v::Severity::Error, "Localisation key \"Cmd_Key\" uses command \"Foo\" which doesn't exist"}};
  auto index = std::make_shared<ti::TypeIndex>();
  ti::add_variable(index->variables, "some_var");
  ti::set_extra_names(index->scripted_gui_names, {"some_gui"});
  GoldenCase c = localised_holder_case("holder = {\n    name = Cmd_Key\n    planet_scope = { name = \"cmd_key\" }\n}\n", view);
  c.type_index = index;
  expect_golden("loc_field_commands", c);

  ASSERT_EQ(view->calls.size(), 2u);
  const v::ValidationInputs inputs = v::testing::inputs_for(c);
  const auto country = qelvok::game::scope_registry::scope_id(*inputs.scopes, "country");
  const auto planet = qelvok::game::scope_registry::scope_id(*inputs.scopes, "planet");
  EXPECT_EQ(view->calls[0].key, "cmd_key");
  EXPECT_EQ(view->calls[0].key_text, "Cmd_Key");
  EXPECT_EQ(view->calls[0].scope, country);
  EXPECT_EQ(view->calls[1].key_text, "cmd_key");
  EXPECT_EQ(view->calls[1].scope, planet);
  const CommandCall& call = view->calls[0];
  EXPECT_TRUE(call.command_names && call.is_variable && call.is_scripted_gui && call.registry && call.flags);
  EXPECT_FALSE(call.is_scripted_loc);  // the index has no scripted localisation

  // No type index: no predicates; unknown game: no registry and scope 0.
  view->calls.clear();
  c.type_index = nullptr;
  c.game = "no_such_game";
  v::testing::run_golden(c);
  ASSERT_EQ(view->calls.size(), 2u);
  EXPECT_FALSE(view->calls[0].is_variable || view->calls[0].is_scripted_loc || view->calls[0].is_scripted_gui ||
               view->calls[0].registry);
  EXPECT_EQ(view->calls[0].scope, 0u);
}

// ASCII keys fold only A to Z; other keys are lower-cased in full Unicode.
TEST(LocalisationField, KeyLowerCasing) {
  auto view = two_language_view();
  v::testing::run_golden(localised_holder_case("holder = {\n    name = MiXed_KEY\n    name = \xc3\x84PFEL\n}\n", view));
  EXPECT_EQ(view->lookups, (std::vector<std::string>{"mixed_key", "\xc3\xa4pfel"}));
}

// The name predicates: variables by the rules (before "@") or the index, scripted
// localisation by instance or name, scripted GUIs by name.
TEST(LocalisationField, NamePredicates) {
  const auto rules = v::testing::fixture_rules(kLocalisationFieldRules);
  ti::TypeIndex index;
  ti::add_variable(index.variables, "indexed_var");
  ti::TypeCollection collection;
  ti::FoundInstance found;
  found.name = "My_Loc";
  collection["scripted_loc"].push_back(found);
  index.merge("common/scripted_loc/x.txt", std::move(collection));
  ti::set_extra_names(index.scripted_loc_names, {"base_loc"});
  ti::set_extra_names(index.scripted_gui_names, {"base_gui"});

  EXPECT_TRUE(rc::leaf::loc_is_known_variable(*rules, index, "rules_var@root"));
  EXPECT_TRUE(rc::leaf::loc_is_known_variable(*rules, index, "indexed_var"));
  EXPECT_FALSE(rc::leaf::loc_is_known_variable(*rules, index, "other_var"));
  EXPECT_TRUE(rc::leaf::loc_is_scripted_loc(index, "my_loc"));
  EXPECT_TRUE(rc::leaf::loc_is_scripted_loc(index, "base_loc"));
  EXPECT_FALSE(rc::leaf::loc_is_scripted_loc(index, "base_gui"));
  EXPECT_TRUE(rc::leaf::loc_is_scripted_gui(index, "base_gui"));
  EXPECT_FALSE(rc::leaf::loc_is_scripted_gui(index, "my_loc"));
}

}  // namespace
