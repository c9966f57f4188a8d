// The rules' view of the token at a cursor: reference targets, rule options, alias category and
// scope names, on a small hand-written rules set.
#include <gtest/gtest.h>

#include "../testsupport/annotated.hpp"
#include "../validation/golden_runner.hpp"
#include "analysis/navigation/scope_context.hpp"
#include "parser/parser.hpp"

namespace qelvok::analysis::navigation {
namespace nav_scope_context_test {

using Kind = ReferenceTarget::Kind;

// The `$0` marker is removed before parsing and gives the cursor, so scripts show the position in
// place. The index names a single leader, aragorn, which the link cases rely on; `resolved` asks
// for the scope step behind the key as well. An empty result means that no context was found at
// the cursor.
std::optional<CursorContext> context_at(std::string_view marked, bool resolved = false) {
  const auto annotated = testsupport::annotate(marked);
  validation::testing::GoldenCase c;
  c.rules_dir = "tests/fixtures/navigation/rules";
  c.path = "events/e.txt";
  c.type_index = validation::testing::index_with("leader", {"aragorn"});
  const auto inputs = validation::testing::inputs_for(c);
  const auto tree = parser::parse_string(annotated.text, validation::testing::runner_strings());
  return cursor_context(tree, c.path, inputs, annotated.cursor.line, annotated.cursor.column, resolved);
}

// Kinds that need only one name leave `second` empty; type references and enum values put the type
// or enum first and the instance or value second.
ReferenceTarget target(Kind kind, std::string first, std::optional<std::string> second = std::nullopt) {
  return ReferenceTarget{kind, std::move(first), std::move(second)};
}

// The cursor sits inside each value, yet the target carries the whole token. For `lead:aragorn`
// the link prefix is dropped and replaced by the type it leads to, giving leader and aragorn.
TEST(NavigationScopeContext, TargetsByField) {
  struct Case {
    std::string_view script;
    ReferenceTarget expected;
  };
  const Case cases[] = {
      {"ev = {\n  title = my_$0key\n}\n", target(Kind::LocalisationKey, "my_key")},
      {"ev = {\n  call = do_$0thing\n}\n", target(Kind::TypeReference, "scripted_effect", "do_thing")},
      {"ev = {\n  kind = ma$0jor\n}\n", target(Kind::EnumValue, "event_kind", "major")},
      {"ev = {\n  picture = gfx/a$0.dds\n}\n", target(Kind::FilePath, "gfx/a.dds")},
      {"ev = {\n  target = lead:ara$0gorn\n}\n", target(Kind::TypeReference, "leader", "aragorn")},
      {"ev = {\n  target = ro$0ot\n}\n", target(Kind::Scope, "root")},
  };
  for (const auto& c : cases) {
    const auto context = context_at(c.script);
    ASSERT_TRUE(context) << c.script;
    EXPECT_EQ(context->target, c.expected) << c.script;
  }
}

// The node pairs the key with its value as text. At the top of the event the current and root
// scopes are the same, and the resolved scope stays empty because it was not asked for.
TEST(NavigationScopeContext, OptionsNodeAndScopes) {
  const auto title = context_at("ev = {\n  title = my_$0key\n}\n");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->description, "The event's title.");
  EXPECT_EQ(title->node, (NodeText{"title", "my_key"}));
  EXPECT_EQ(title->current_scope, "country");
  EXPECT_EQ(title->root_scope, "country");
  EXPECT_EQ(title->prev_scope, std::nullopt);  // one entry on the stack
  EXPECT_EQ(title->resolved_scope, std::nullopt);

  const auto scoped = context_at("ev = {\n  target = ro$0ot\n}\n");
  ASSERT_TRUE(scoped);
  EXPECT_EQ(scoped->required_scopes, std::vector<std::string>{"country"});
}

TEST(NavigationScopeContext, KeySideLinksAndAliasCategory) {
  // A key naming an instance of a link's data-source type refers to it, on the key only.
  const auto on_key = context_at("ev = {\n  immediate = {\n    ara$0gorn = yes\n  }\n}\n");
  ASSERT_TRUE(on_key);
  EXPECT_EQ(on_key->target, target(Kind::TypeReference, "leader", "aragorn"));
  EXPECT_EQ(on_key->alias_category, std::nullopt);

  // `add_gold` is matched as an effect alias and so reports its category, whereas the leader's
  // name above was reached through a link and reports none.
  const auto effect = context_at("ev = {\n  immediate = {\n    add_$0gold = 1\n  }\n}\n");
  ASSERT_TRUE(effect);
  EXPECT_EQ(effect->alias_category, "effect");
}

TEST(NavigationScopeContext, ResolvedScopeStep) {
  // 'owner' needs a leader scope: from a country it changes nothing.
  const auto owner = context_at("ev = {\n  immediate = {\n    ow$0ner = { }\n  }\n}\n", true);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->resolved_scope, owner->current_scope);
  // The `HIDDEN:` prefix does not hide the link behind it: the step still lands in leader.
  const auto prefixed = context_at("ev = {\n  immediate = {\n    HIDDEN:leader_$0direct = { }\n  }\n}\n", true);
  ASSERT_TRUE(prefixed);
  EXPECT_EQ(prefixed->resolved_scope, "leader");
  // What these keys point to cannot be told from the script, so the step must be empty rather than
  // fall back to the current scope as `owner` does.
  for (std::string_view key : {"scope:x", "event_target:x", "parameter:x", "@x"}) {
    // The key is copied into a string because a string_view cannot be joined with '+'. The marker
    // follows its last character, so a cursor at the end of a key still counts as on it.
    const std::string script = "ev = {\n  immediate = {\n    " + std::string(key) + "$0 = { }\n  }\n}\n";
    const auto any = context_at(script, true);
    ASSERT_TRUE(any) << key;
    EXPECT_EQ(any->resolved_scope, std::nullopt) << key;
  }
}

// The index in `context_at` lists no event, so the instance name has to come from the definition's
// own key. The start, middle and end of the key all count, and quotes are left out of the name.
TEST(NavigationScopeContext, ADefinitionsOwnKeyNamesItsInstance) {
  const ReferenceTarget ev_one = target(Kind::TypeReference, "event", "ev_one");
  for (std::string_view script : {"ev_$0one = {\n  title = t\n}\n", "$0ev_one = { }\n", "ev_one$0 = { }\n",
                                  "\"ev_$0one\" = { }\n"}) {
    const auto context = context_at(script);
    ASSERT_TRUE(context) << script;
    EXPECT_EQ(context->target, ev_one) << script;
  }
  // Past the name, and the keys inside the definition, name no instance.
  for (std::string_view script : {"ev_one =$0 { }\n", "ev_one = {\n  ti$0tle = t\n}\n"}) {
    const auto context = context_at(script);
    // Either no context or a context of another kind is accepted; the empty check comes first so
    // that the target is read only when there is one.
    EXPECT_TRUE(!context || context->target.kind != Kind::TypeReference) << script;
  }
}

// The cursor is on the blank line before the definition, where no entity encloses it, so there is
// no context at all rather than one with an empty target.
TEST(NavigationScopeContext, NothingOutsideEntities) {
  EXPECT_FALSE(context_at("$0\nev = { }\n"));
}

}  // namespace nav_scope_context_test
}  // namespace qelvok::analysis::navigation
