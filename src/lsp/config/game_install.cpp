#include "lsp/config/game_install.hpp"

#include <array>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace qelvok::lsp::paths {
namespace {

struct GameFolder {
  std::string_view key;
  std::string_view folder;
  bool content_in_game_subfolder;
};

constexpr std::array<GameFolder, 9> kGameFolders = {{
    {"eu4", "Europa Universalis IV", false},
    {"eu5", "Europa Universalis V", true},
    {"ck2", "Crusader Kings II", false},
    {"ck3", "Crusader Kings III", true},
    {"hoi4", "Hearts of Iron IV", false},
    {"vic2", "Victoria 2", false},
    {"vic3", "Victoria 3", true},
    {"stellaris", "Stellaris", false},
    {"ir", "ImperatorRome", true},
}};

bool is_dir(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// Folders whose presence marks a directory holding a game's script folders.
constexpr std::array<std::string_view, 5> kGameMarkerFolders = {"common", "events", "interface", "gfx",
                                                                "localisation"};

bool has_game_folders(const std::filesystem::path& dir) {
  for (const auto name : kGameMarkerFolders)
    if (is_dir(dir / name)) return true;
  return false;
}

// Whether `dir` itself holds the game's script folders and is not an install directory (one
// whose own "game" child holds them). Mirrors the content-root test of the file manager's root
// classification, which does not exist yet in this build.
bool is_content_root(const std::filesystem::path& dir) {
  const auto game = dir / "game";
  if (is_dir(game) && has_game_folders(game)) return false;
  return has_game_folders(dir);
}

std::vector<std::filesystem::path> library_folders() {
  std::vector<std::filesystem::path> out;
  if (const char* home = std::getenv("HOME")) {
    const std::filesystem::path base(home);
    out.push_back(base / ".steam/steam/steamapps/common");
    out.push_back(base / ".local/share/Steam/steamapps/common");
    out.push_back(base / "Library/Application Support/Steam/steamapps/common");
  }
  out.emplace_back("C:/Program Files (x86)/Steam/steamapps/common");
  out.emplace_back("C:/Program Files/Steam/steamapps/common");
  return out;
}

}  // namespace

std::optional<std::filesystem::path> detect_game_dir(std::string_view game_key) {
  const GameFolder* game = nullptr;
  for (const auto& entry : kGameFolders)
    if (entry.key == game_key) game = &entry;
  if (!game) return std::nullopt;

  for (const auto& library : library_folders()) {
    auto candidate = library / game->folder;
    if (!is_dir(candidate)) continue;
    if (game->content_in_game_subfolder) {
      auto game_subfolder = candidate / "game";
      if (is_content_root(game_subfolder)) return game_subfolder;
    }
    return candidate;
  }
  return std::nullopt;
}

}  // namespace qelvok::lsp::paths
