/*
 * Checks how declared scopes and links are turned into a registry and how that registry answers
 * lookups. The helpers scope() and link() make the declarations, sr::build numbers the scopes and
 * fills the link tables, and the tests read the result directly or through the sr functions. Id 0
 * stands for any and 1 for invalid, while other declared scopes count up from 100 in order of
 * declaration, so the order of the lists matters. Tests that look at warnings use the RegistryLog
 * fixture, whose capture has to exist before build runs.
 */
#include "game/scope_registry.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "profiling/profiling.hpp"
#include "../testsupport/log_capture.hpp"

namespace {

namespace sr = qelvok::game::scope_registry;
using qelvok::game::ScopeId;
using qelvok::game::ScopeLink;
using qelvok::game::ScopeRegistry;
using qelvok::rules::LinkDef;
using qelvok::rules::ScopeDef;

ScopeDef scope(std::string name, std::vector<std::string> aliases = {},
               std::vector<std::string> parents = {}) {
  return ScopeDef{std::move(name), std::move(aliases), std::move(parents)};
}

// An output left unset means that the link changes no scope. A link with a prefix goes to the
// separate list of prefixed links, not into the table by name.
LinkDef link(std::string name, std::vector<std::string> inputs,
             std::optional<std::string> output = std::nullopt,
             std::optional<std::string> prefix = std::nullopt) {
  LinkDef def;
  def.name = std::move(name);
  def.input_scopes = std::move(inputs);
  def.output_scope = std::move(output);
  def.prefix = std::move(prefix);
  return def;
}

// Builds with the warnings of the registry captured.
class RegistryLog : public ::testing::Test {
 protected:
  std::string log_text() { return log_.text(); }
  // As a member it is constructed before the test body, so it sees the warnings of each build in
  // that test. The text adds up over several builds.
  qelvok::testsupport::LogCapture log_{"qelvok_game=warn"};
};

// Without scopes there is no id that `country` or `state` could resolve to, so both links go, and
// one warning with the count covers them.
TEST_F(RegistryLog, LinksWithoutScopesAreDroppedWithOneWarning) {
  const std::vector<LinkDef> links{link("owner", {}, "country"), link("capital", {"country"}, "state")};
  const ScopeRegistry registry = sr::build({}, links);
  EXPECT_FALSE(registry.has_scopes());
  EXPECT_TRUE(registry.links.empty());
  EXPECT_TRUE(registry.ids_by_name.empty());
  EXPECT_FALSE(sr::scope_id(registry, "country"));
  // The built-in words resolve without any declaration and in any letter case.
  EXPECT_EQ(sr::scope_id(registry, "none"), 0u);
  EXPECT_EQ(sr::scope_id(registry, "ALL"), 0u);
  EXPECT_EQ(sr::scope_id(registry, "Any"), 0u);
  EXPECT_EQ(sr::scope_id(registry, "invalid"), 1u);
  const std::string log = log_text();
  EXPECT_NE(log.find("config declares 2 link(s) but no scopes; dropping the links and disabling scope checks"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("qelvok_game::scope_registry"), std::string::npos) << log;

  // Neither scopes nor links: no event at all.
  const std::size_t before = log.size();
  sr::build({}, {});
  // The earlier warning is still in the capture, so an unchanged length, not an empty text, shows
  // that nothing was logged.
  EXPECT_EQ(log_text().size(), before);
}

TEST_F(RegistryLog, UnknownInputScopeBecomesAnyWithWarning) {
  const std::vector<ScopeDef> scopes{scope("Country", {"country"})};
  const std::vector<LinkDef> links{link("owner", {"Planet", "country"}, "country")};
  const ScopeRegistry registry = sr::build(scopes, links);
  ASSERT_TRUE(registry.links.contains("owner"));
  // The unknown name keeps its position as 0. As 0 matches any scope, the link now accepts more
  // than it declared, which is why a warning is due.
  EXPECT_EQ(registry.links.at("owner").input_scopes, (std::vector<ScopeId>{0, 100}));
  EXPECT_NE(log_text().find("links.qzt: link `owner` lists unknown input scope `Planet`; treating as any"),
            std::string::npos);
}

TEST(ScopeRegistry, NumberingSkipsAnyAndInvalid) {
  // A name or an alias is enough to make a scope any or invalid, in any letter case: `Broken`
  // becomes 1 through its alias alone, and its own name then resolves to 1 too.
  const std::vector<ScopeDef> scopes{
      scope("Country", {"country", "nation"}),
      scope("Any", {"any_scope"}),          // 0, no ScopeInfo
      scope("Broken", {"INVALID"}),         // 1, no ScopeInfo
      scope("Planet", {}, {"Country"}),     // 101: the counter did not move
      scope("ANY"),
      scope("Pop"),
  };
  const ScopeRegistry registry = sr::build(scopes, {});
  EXPECT_EQ(sr::scope_id(registry, "country"), 100u);
  EXPECT_EQ(sr::scope_id(registry, "any_scope"), 0u);
  EXPECT_EQ(sr::scope_id(registry, "broken"), 1u);
  EXPECT_EQ(sr::scope_id(registry, "Planet"), 101u);
  EXPECT_EQ(sr::scope_id(registry, "pop"), 102u);
  // The three entries are Country, Planet and Pop, at 100, 101 and 102. Any and invalid can be
  // found by name but have no entry here, so code that looks up by id must expect a miss for 0 and
  // 1.
  EXPECT_EQ(registry.scopes_by_id.size(), 3u);
  EXPECT_FALSE(registry.scopes_by_id.contains(0));
  EXPECT_FALSE(registry.scopes_by_id.contains(1));
  EXPECT_EQ(registry.scopes_by_id.at(101).parents, (std::vector<ScopeId>{100}));
}

TEST(ScopeRegistry, CountryAnyPlanet) {
  const std::vector<ScopeDef> scopes{scope("Country"), scope("any"), scope("Planet")};
  const ScopeRegistry registry = sr::build(scopes, {});
  EXPECT_EQ(sr::scope_id(registry, "Country"), 100u);
  EXPECT_EQ(sr::scope_id(registry, "any"), 0u);
  EXPECT_EQ(sr::scope_id(registry, "Planet"), 101u);
}

// Blanks are trimmed at the ends only, so `count ry` stays unknown, and the empty text has no id.
TEST(ScopeRegistry, LookupTrimsAndFoldsAsciiCase) {
  const std::vector<ScopeDef> scopes{scope("Country", {"country", "nation"}), scope("Ünit")};
  const ScopeRegistry registry = sr::build(scopes, {});
  EXPECT_EQ(sr::scope_id(registry, " Country "), 100u);
  EXPECT_EQ(sr::scope_id(registry, "\u3000COUNTRY\t"), 100u);  // Unicode white space is trimmed
  EXPECT_EQ(sr::scope_id(registry, "NATION"), 100u);
  EXPECT_EQ(sr::scope_id(registry, " none "), 0u);
  EXPECT_EQ(sr::scope_id(registry, "Ünit"), 101u);
  EXPECT_FALSE(sr::scope_id(registry, "üNIT"));  // only ASCII letters fold
  EXPECT_FALSE(sr::scope_id(registry, "count ry"));
  EXPECT_FALSE(sr::scope_id(registry, ""));
}

// scope_name prefers the first alias over the declared name, and falls back to a made-up
// `scope_105` for an unknown id, so it has a text for each id tried here. known_scope_name answers
// just for declared scopes and returns nothing for 0, 1 or an unknown id.
TEST(ScopeRegistry, Names) {
  const std::vector<ScopeDef> scopes{scope("Country", {"country", "nation"}), scope("Planet")};
  const ScopeRegistry registry = sr::build(scopes, {});
  EXPECT_EQ(sr::scope_name(registry, 100), "country");
  EXPECT_EQ(sr::scope_name(registry, 101), "Planet");
  EXPECT_EQ(sr::scope_name(registry, 0), "any");
  EXPECT_EQ(sr::scope_name(registry, 1), "invalid");
  EXPECT_EQ(sr::scope_name(registry, 105), "scope_105");
  EXPECT_EQ(sr::known_scope_name(registry, 100), "country");
  EXPECT_FALSE(sr::known_scope_name(registry, 105));
  EXPECT_FALSE(sr::known_scope_name(registry, 0));
  EXPECT_FALSE(sr::known_scope_name(registry, 1));
  EXPECT_FALSE(sr::known_scope_name(ScopeRegistry{}, 7));
}

// Each scope name generates four links, with the prefixes every_, random_, any_ and all_, that
// take any input and lead to that scope. The declared `every_country` leads to 101 instead of 100,
// which proves that generation did not overwrite it.
TEST(ScopeRegistry, DeclaredLinksWinOverGeneratedOnes) {
  const std::vector<ScopeDef> scopes{scope("Country", {"country"}), scope("Planet", {"planet"})};
  const std::vector<LinkDef> links{link("every_country", {"planet"}, "planet")};
  const ScopeRegistry registry = sr::build(scopes, links);
  EXPECT_EQ(registry.links.at("every_country"), (ScopeLink{{101}, 101}));
  for (const char* key : {"random_country", "any_country", "all_country", "every_planet"}) {
    ASSERT_TRUE(registry.links.contains(key)) << key;
  }
  EXPECT_EQ(registry.links.at("random_country"), (ScopeLink{{}, 100}));
  EXPECT_EQ(registry.links.at("all_planet"), (ScopeLink{{}, 101}));
}

// Two opposite rules meet here: in the table of names the later declaration wins, while among
// generated links the first one keeps the key. `ship_group` as a name therefore means 102, yet
// `every_ship_group` leads to 101.
TEST(ScopeRegistry, IteratorsOnlyFromWordNamesAndCollisionsGoToTheLowerId) {
  const std::vector<ScopeDef> scopes{
      scope("Star System", {"galactic_object"}),  // the name has a blank: only the alias generates
      scope("Fleet", {"ship_group"}),
      scope("Ship", {"SHIP_GROUP"}),  // collides with Fleet's alias
  };
  const ScopeRegistry registry = sr::build(scopes, {});
  EXPECT_TRUE(registry.links.contains("every_galactic_object"));
  for (const auto& [key, link] : registry.links) EXPECT_EQ(key.find(' '), std::string::npos) << key;
  // "ship_group" was re-pointed to Ship by the later declaration, but the iterator generated
  // from Fleet (the lower id) keeps the key.
  EXPECT_EQ(sr::scope_id(registry, "ship_group"), 102u);
  EXPECT_EQ(registry.links.at("every_ship_group").output_scope, 101u);
  // Four prefixes times four distinct names make 16. The alias shared by Fleet and Ship counts
  // once, and `Star System` adds nothing.
  EXPECT_EQ(registry.links.size(), 4u * 4u);  // galactic_object, fleet, ship_group, ship
}

TEST(ScopeRegistry, LinksAndPrefixedLinks) {
  const std::vector<ScopeDef> scopes{scope("Country", {"country"}), scope("Planet", {"planet"})};
  const std::vector<LinkDef> links{
      link("Owner", {"planet"}, "country"),
      link("OWNER", {"country"}, "country"),  // later one wins
      link("capital", {"country"}, "nowhere"),  // unresolvable output: dropped silently
      link("event_target", {}, std::nullopt, "Event_Target:"),
  };
  const ScopeRegistry registry = sr::build(scopes, links);
  EXPECT_EQ(registry.links.at("owner"), (ScopeLink{{100}, 100}));
  // What is dropped is the output alone: the link stays with its input and behaves like one that
  // declares no output.
  EXPECT_EQ(registry.links.at("capital"), (ScopeLink{{100}, std::nullopt}));
  EXPECT_FALSE(registry.links.contains("event_target"));
  // Guards the index below. The prefix is stored in lower case, so `Event_Target:` has become
  // `event_target:`.
  ASSERT_EQ(registry.prefixed_links.size(), 1u);
  EXPECT_EQ(registry.prefixed_links[0].prefix, "event_target:");
  EXPECT_EQ(registry.prefixed_links[0].link, (ScopeLink{{}, std::nullopt}));
}

TEST(ScopeRegistry, SubscopeRelation) {
  const std::vector<ScopeDef> scopes{
      scope("A", {}, {"B", "Unknown"}),  // the unknown parent is dropped
      scope("B", {}, {"A"}),             // a cycle
      scope("C"),
      scope("D", {}, {"B"}),
  };
  const ScopeRegistry registry = sr::build(scopes, {});
  EXPECT_EQ(registry.scopes_by_id.at(100).parents, (std::vector<ScopeId>{101}));
  // A and B are each other's parents, so a search for C from A has to notice ids it has already
  // visited, or it would never end.
  EXPECT_FALSE(sr::is_subscope_of(registry, 100, 102));
  EXPECT_TRUE(sr::is_subscope_of(registry, 100, 101));
  EXPECT_TRUE(sr::is_subscope_of(registry, 103, 100));  // transitive through B
  // The relation has a direction: D is below B, but B is not below D.
  EXPECT_FALSE(sr::is_subscope_of(registry, 101, 103));
  // Scope 0 fits on either side. Otherwise an id matches itself, even 1, and an id without an
  // entry, such as 500, has no parents to climb.
  EXPECT_TRUE(sr::is_subscope_of(registry, 102, 0));
  EXPECT_TRUE(sr::is_subscope_of(registry, 0, 102));
  EXPECT_TRUE(sr::is_subscope_of(registry, 1, 1));
  EXPECT_FALSE(sr::is_subscope_of(registry, 1, 100));
  EXPECT_FALSE(sr::is_subscope_of(registry, 500, 100));
}

}  // namespace
