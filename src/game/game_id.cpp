/*
 * Finds the id for a game name by a linear search of a small table in which several spellings may
 * share one id.
 */
#include "game/game_id.hpp"

#include <string>
#include <utility>

#include "support/unicode.hpp"

namespace qelvok::game {

namespace {

// Keys must be written in lower case, since only the input is lowered before the comparison.
constexpr std::pair<std::string_view, GameId> kNames[] = {
    {"hoi4", GameId::Hoi4},  {"stl", GameId::Stellaris},      {"stellaris", GameId::Stellaris},
    {"eu4", GameId::Eu4},    {"ck2", GameId::Ck2},            {"ck3", GameId::Ck3},
    {"vic2", GameId::Vic2},  {"vic3", GameId::Vic3},          {"ir", GameId::Imperator},
    {"imperator", GameId::Imperator}, {"eu5", GameId::Eu5},   {"custom", GameId::Custom},
};

}  // namespace

GameId parse_game_id(std::string_view name) {
  const std::string lowered = support::unicode::to_lower(name);
  for (const auto& [key, id] : kNames) {
    if (lowered == key) return id;
  }
  return GameId::Unknown;
}

}  // namespace qelvok::game
