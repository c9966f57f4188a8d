#pragma once
// Loading the base-game index cache files ("vanilla-{game}-{identity}.qzv").
//
// Stand-in: the cache file format is not built yet, so no file is read and every load fails
// with the text given for a file of the wrong kind. `BaseGameIndex` carries nothing yet.
#include <filesystem>
#include <string>
#include <variant>

namespace qelvok::index::vanilla_cache {

// The base-game index a cache file holds.
struct BaseGameIndex {};

struct LoadedCache {
  std::string game;      // the game identifier recorded in the file
  std::string identity;  // the base-game identity the file was built for
  BaseGameIndex index;
};

// A failed load; `message` is shown to the user.
struct LoadError {
  std::string message;
};

// Reads and decodes one cache file, synchronously.
std::variant<LoadedCache, LoadError> load(const std::filesystem::path& path);

}  // namespace qelvok::index::vanilla_cache
