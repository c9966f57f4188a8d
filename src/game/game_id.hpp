#pragma once
// Which game a workspace belongs to. The numeric values are part of the interface: they are
// copied byte for byte into validation inputs and compared with 0 (Hearts of Iron IV),
// 1 (Stellaris) and 255 (no known game) elsewhere.
#include <cstdint>
#include <string_view>

namespace qelvok::game {

enum class GameId : std::uint8_t {
  Hoi4 = 0,
  Stellaris = 1,
  Eu4 = 2,
  Ck2 = 3,
  Ck3 = 4,
  Vic2 = 5,
  Vic3 = 6,
  Imperator = 7,
  Eu5 = 8,
  Custom = 9,
  Unknown = 255,
};

// The game named by a settings text. The whole text is lower-cased with the full Unicode
// mapping (blanks are kept, nothing else is normalised) and compared with the known names;
// any other text is `Unknown`. Never fails.
GameId parse_game_id(std::string_view name);

// Whether the id names a supported game (0 to 9).
constexpr bool is_known(GameId id) noexcept { return static_cast<std::uint8_t>(id) <= 9; }

}  // namespace qelvok::game
