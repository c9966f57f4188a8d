#include "game/game_id.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using qelvok::game::GameId;
using qelvok::game::parse_game_id;

TEST(ParseGameId, KnownNamesInAnyLetterCase) {
  const struct {
    std::string name;
    GameId id;
  } cases[] = {
      {"hoi4", GameId::Hoi4},       {"HOI4", GameId::Hoi4},           {"Hoi4", GameId::Hoi4},
      {"stl", GameId::Stellaris},   {"STL", GameId::Stellaris},       {"Stellaris", GameId::Stellaris},
      {"eu4", GameId::Eu4},         {"ck2", GameId::Ck2},             {"ck3", GameId::Ck3},
      {"vic2", GameId::Vic2},       {"vic3", GameId::Vic3},           {"ir", GameId::Imperator},
      {"IR", GameId::Imperator},    {"Imperator", GameId::Imperator}, {"eu5", GameId::Eu5},
      {"CUSTOM", GameId::Custom},
      // Non-ASCII capitals that lower-case to a key: KELVIN SIGN lower-cases to 'k'.
      {"C\u212A3", GameId::Ck3},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_game_id(c.name), c.id) << c.name;
}

TEST(ParseGameId, EverythingElseIsUnknown) {
  const std::string names[] = {
      "", " hoi4", "hoi4 ", "hoi4\n", "eu3", "ck", "victoria3", "imperator_rome",
      // Only lower-casing is applied: full-width letters and accents are not folded.
      "\uFF48\uFF4F\uFF49\uFF14", "st\u00E9llaris",
      // DOTTED CAPITAL I lower-cases to "i" plus a combining dot, which is no key.
      "\u0130R",
  };
  for (const auto& name : names) EXPECT_EQ(parse_game_id(name), GameId::Unknown) << name;
  EXPECT_EQ(static_cast<std::uint8_t>(GameId::Unknown), 255);
  EXPECT_EQ(static_cast<std::uint8_t>(parse_game_id("eu5")), 8);
}

}  // namespace
