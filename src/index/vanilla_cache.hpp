#pragma once
// The base-game index cache files ("vanilla-{game}-{fingerprint}.qzv"): writing a built base-game
// index, loading it back within byte caps, describing the file the current game and fingerprint
// would use, and the fingerprints that name it.
//
// File: "QZV", 0, version 17, then one zstd frame (checksum on) of an archive (support/archive)
// holding the game, the fingerprint, the instances and the seven payload lists. Every byte of the
// file is untrusted: the whole archive is validated before anything is read from it. Nothing
// here logs; every failure is returned with its display text.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "index/type_index.hpp"
#include "index/vanilla_export.hpp"
#include "rules/rule_set.hpp"
#include "support/cache_file.hpp"

namespace qelvok::index::vanilla_cache {

inline constexpr std::uint8_t kVersion = 17;
inline constexpr std::uint64_t kReadCap = 128ull << 20;
inline constexpr std::uint64_t kBodyCap = 512ull << 20;
inline constexpr std::string_view kNotACacheFile =
    "not a vanilla cache file (old JSON format or wrong file); rebuild with cache-vanilla";

using TextLists = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The seven lists the base-game build produces beside the instances, in stored order.
struct BaseGamePayloadLists {
  TextLists loc_keys;  // language name -> its keys
  std::vector<std::string> files;
  std::vector<std::string> variables;
  TextLists dynamic_values_first;
  TextLists dynamic_values_second;
  std::vector<std::string> names_first;   // scripted localisation
  std::vector<std::string> names_second;  // scripted GUIs
  friend bool operator==(const BaseGamePayloadLists&, const BaseGamePayloadLists&) = default;
};

// The base game's part of the index as a cache file holds it.
struct BaseGamePayload {
  std::string game;
  std::string fingerprint;
  BaseGamePayloadLists lists;
  type_index::InstanceMap instances;  // required localisation keys are not kept
};

// "vanilla-" + sanitised game + "-" + sanitised fingerprint + ".qzv".
std::string cache_file_name(std::string_view game, std::string_view fingerprint);

// Writes the cache file at `target` (its folder created when missing) through a temporary file
// renamed over it; a failed write leaves any previous file as it was. Returns the number of
// instances stored.
std::variant<std::uint64_t, support::IoError> write(const type_index::InstanceMap& instances, std::string_view game,
                                                    std::string_view fingerprint, BaseGamePayloadLists lists,
                                                    const std::filesystem::path& target);

// Reads a cache file: at most 128 MiB of file and 512 MiB decompressed (exactly 512 MiB loads).
// Errors in check order: the capped read's, kNotACacheFile, "vanilla cache version {} unsupported
// (expected 17)", "cache body decompresses past the 536870912 byte cap", the decoder's, the
// archive validation's.
std::variant<BaseGamePayload, support::IoError> load(const std::filesystem::path& path);

struct CacheFileStatus {
  enum class Kind : std::uint8_t { Present, Absent, Stale, VersionMismatch, Unreadable };
  Kind kind = Kind::Absent;
  std::uint64_t other_caches = 0;  // Stale
  std::uint8_t file_version = 0;   // VersionMismatch
  std::uint8_t expected_version = kVersion;
  std::string reason;  // Unreadable
};

// What the file at `path` (the one the current game and fingerprint name) looks like; reads at
// most its 5-byte header, decompresses nothing.
CacheFileStatus describe_cache_files(const std::filesystem::path& path, std::string_view game);

// Whether `path` is a base-game cache file: a name starting "vanilla-" that holds ".qzv", neither
// a folder nor a link, whose first four bytes are the magic.
bool is_cache_file_name(const std::filesystem::path& path);

// ---- fingerprints ---------------------------------------------------------------------------

// "root-{16 hex}" of the canonical install path, then "-v{rawVersion}", "-ver-{version}" (from
// the install's launcher-settings.json), "-mtime-{seconds}" or "-unknown".
std::string game_identity(const std::filesystem::path& game_dir);
// 16 hex digits over every part of the rules that shapes the base-game index.
std::string rules_fingerprint(const rules::RuleSet& rules);
// "{game identity}|rs:{rules fingerprint}".
std::string cache_fingerprint(const std::filesystem::path& game_dir, const rules::RuleSet& rules);

}  // namespace qelvok::index::vanilla_cache
