#pragma once
// Finding a game's install directory in the usual Steam library folders, for when the "vanilla"
// setting leaves the base game open.
#include <filesystem>
#include <optional>
#include <string_view>

namespace qelvok::lsp::paths {

// The install directory of the game named by `game_key` ("eu4", "eu5", "ck2", "ck3", "hoi4",
// "vic2", "vic3", "stellaris" or "ir", compared exactly; any other key gives none without
// touching the file system). The Steam library folders under $HOME (when HOME is set) are
// tried first, then the two usual "C:/Program Files" ones; the first library holding the game's
// folder as a directory wins. For ir, vic3, ck3 and eu5 the result is the folder's "game"
// subfolder when that holds the game's script folders. File-system errors count as a missing
// folder. Never fails.
std::optional<std::filesystem::path> detect_game_dir(std::string_view game_key);

}  // namespace qelvok::lsp::paths
