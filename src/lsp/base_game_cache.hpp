#pragma once

// What the setup report needs of the base-game index cache: its fingerprint, its file path and
// the state of that file.
//
// Stand-in until the base-game index cache lands: the fingerprint hashes only the names of the
// rule set's types, enums and aliases; the file's header is not read, so an existing file is
// reported unreadable; other cache files of the game are recognised by their name alone.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "rules/rule_set.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::vanilla_cache {

// The format version the cache writer produces.
inline constexpr std::uint64_t kCacheFormatVersion = 17;

// "{game identity}|rs:{rules fingerprint}".
std::string cache_fingerprint(const std::filesystem::path& base_game_dir, const rules::RuleSet& rules);

struct CacheStatus {
  enum class Kind { Present, VersionMismatch, Unreadable, Stale, Absent };
  Kind kind = Kind::Absent;
  std::uint64_t file_version = 0;  // VersionMismatch
  std::string reason;              // Unreadable
  std::uint64_t other_caches = 0;  // Stale
};

// The state of the cache file at `path` for the game `game_key`.
CacheStatus describe_cache_files(const std::filesystem::path& path, std::string_view game_key);

}  // namespace qelvok::lsp::vanilla_cache

namespace qelvok::lsp::scan::vanilla {

// The cache file of the game and fingerprint: "vanilla-{game}-{fingerprint digest}.qzv" in the
// "cacheDir" setting, else in the default cache directory.
std::optional<std::filesystem::path> cache_file_path(const ServerHandle& handle, std::string_view game_key,
                                                     std::string_view fingerprint);

}  // namespace qelvok::lsp::scan::vanilla
