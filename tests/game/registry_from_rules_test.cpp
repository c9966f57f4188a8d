// The registry built from rules files as the loader reads them.
#include <gtest/gtest.h>

#include <memory>

#include "game/scope_engine/engine.hpp"
#include "game/scope_registry.hpp"
#include "rules/load.hpp"
#include "string_table/string_table.hpp"

namespace {

namespace sr = qelvok::game::scope_registry;
namespace se = qelvok::game::scope_engine;
namespace res = qelvok::game::scope_resolution;
using qelvok::game::ScopeLink;
using qelvok::game::ScopeResolution;

// Loads scope fixtures with the rules loader, builds a registry from them and resolves paths
// against it. The registry is shared with the scope stack, which carries its state from one
// resolve_path call to the next, so the order of the last three checks matters.
TEST(RegistryFromRules, FixtureScopesAndLinks) {
  const auto loaded = qelvok::rules::load_rules(QELVOK_SOURCE_DIR "/tests/fixtures/game/scopes",
                                                qelvok::string_table::new_table(), qelvok::rules::kRulesScanBudget);
  auto registry = std::make_shared<const qelvok::game::ScopeRegistry>(
      sr::build(loaded.rules.scopes, loaded.rules.links));

  EXPECT_EQ(sr::scope_id(*registry, "Nation"), 100u);
  EXPECT_EQ(sr::scope_id(*registry, "planet"), 101u);
  EXPECT_EQ(sr::scope_id(*registry, "territory"), 102u);
  // Id 0 stands for any scope; the fixture's own scopes start at 100.
  EXPECT_EQ(sr::scope_id(*registry, "any scope"), 0u);
  EXPECT_EQ(sr::scope_id(*registry, "leader"), 103u);
  EXPECT_EQ(sr::scope_name(*registry, 100), "country");
  EXPECT_TRUE(sr::is_subscope_of(*registry, 101, 102));

  EXPECT_EQ(registry->links.at("every_planet"), (ScopeLink{{100}, 101}));  // declared, not generated
  // A generated link has an empty list of input scopes, while the declared one above keeps its
  // 100.
  EXPECT_EQ(registry->links.at("random_planet"), (ScopeLink{{}, 101}));
  EXPECT_EQ(registry->links.at("all_leader"), (ScopeLink{{}, 103}));
  ASSERT_EQ(registry->prefixed_links.size(), 1u);
  EXPECT_EQ(registry->prefixed_links[0].prefix, "event_target:");
  EXPECT_EQ(registry->prefixed_links[0].link.output_scope, 0u);

  qelvok::game::ScopeStack stack = se::standalone_stack(100);
  stack.registry = registry;
  EXPECT_EQ(se::resolve_path(stack, "capital.owner.Ruler"), ScopeResolution(res::Scope{103}));
  // The path before left the stack in scope 103, and "capital" is accepted only from 100.
  EXPECT_EQ(se::resolve_path(stack, "capital"),
            ScopeResolution(res::WrongScope{"capital", {100}, 103}));
  // Starting at "root" goes back to 100, so "capital" works again, and "prev" undoes that step.
  EXPECT_EQ(se::resolve_path(stack, "root.capital.prev"), ScopeResolution(res::Scope{100}));
}

}  // namespace
