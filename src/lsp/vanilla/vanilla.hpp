#pragma once
// Base-game indexing: the game's own install directory becomes a base-game payload (its
// instances and name lists), loaded from the base-game index cache file when one matches the
// game and the identity text (install, rules and the mods' replace paths), else built on the
// blocking pool and written to that cache. The payload is installed into the server state
// (`BaseGameState`), where the file-indexing pass of the scan merges it into the type index.
//
// Runs in every workspace scan's base-game phase (not forced; skipped while the installed index
// is current) and for the "cacheVanilla" command (forced: always rebuilt and rewritten). Every
// step is reported to the editor as a window/logMessage line.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_manager/text_file.hpp"
#include "index/vanilla_cache.hpp"
#include "lsp/core/span_scope.hpp"
#include "rules/rule_set.hpp"
#include "runtime/runtime.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::lsp {
struct ServerState;
struct ServerHandle;
struct Settings;
}  // namespace qelvok::lsp

namespace qelvok::lsp::command_progress {
class CommandProgress;
}

namespace qelvok::lsp::scan::vanilla {

inline constexpr std::string_view kTarget = "qelvok_lsp::scan::vanilla";

// Indexes the base game. Success (none) also for every skip; otherwise the error's display text
// ("base-game indexing task failed: {}" when the build task failed, else the build's own error).
// The build on the blocking pool runs inside `span` (the scan's) when one is given.
rt::Task<std::optional<std::string>> index_base_game(std::shared_ptr<ServerHandle> handle,
                                                     const command_progress::CommandProgress* progress, bool force,
                                                     bool quiet, SharedSpan span = nullptr);

// Whether there is a base game to index: the configured base-game directory, or else the install
// detected for the game, names a directory.
bool base_game_found(ServerState& state);

// The replace paths the identity takes: with a workspace folder, those of the first folder's
// descriptor and then of each parent mod's, sorted and without duplicates; none without one.
// Reads the descriptors; the caller holds the settings read lock.
std::optional<std::vector<std::string>> replace_paths_of(const Settings& settings);

// Whether the installed base-game index can be kept: something is installed or merged, and it
// was installed without a rules fingerprint or for the rules' current one.
bool base_game_index_current(ServerState& state, const rules::RuleSet* rules);

// The identity of an install with its rules: with a replace-path list (even empty), the cache
// fingerprint followed by "|" and the replace paths' fingerprint when the list is non-empty;
// without one, the cache fingerprint alone.
std::string identity_text(const std::filesystem::path& game_dir, const rules::RuleSet& rules,
                          const std::optional<std::vector<std::string>>& replace_paths);

// The cache file of the game and identity (`index::vanilla_cache::cache_file_name`) in the
// "cacheDir" setting, else in the default cache directory; none when neither is known.
std::optional<std::filesystem::path> cache_file_path(const ServerHandle& handle, std::string_view game_key,
                                                     std::string_view identity);

// Installs `payload` as the base game's index with the rules fingerprint it was built for (none
// for a payload loaded at initialisation): advances the index generation, clears the quiet-scan
// fingerprint and replaces the base-game dynamic values of the type index. The number of
// base-game instances installed.
std::uint64_t install_base_game_index(ServerState& state, index::vanilla_cache::BaseGamePayload payload,
                                      std::optional<std::string> rules_fingerprint);

// Drops the installed payload (the index reset before a full rebuild); under the
// index-publication lock, held by the caller.
void forget_installed_payload(ServerState& state);

// What the build reads: the install, the rules, the game key, an optional parse-cache directory
// and the replace paths of the workspace and parent mods (base-game files directly inside one of
// them are left out).
struct BuildInputs {
  std::filesystem::path game_dir;
  std::shared_ptr<const rules::RuleSet> rules;
  string_table::StringTable strings;
  std::string game;
  std::optional<std::filesystem::path> parse_cache_dir;
  std::optional<std::vector<std::string>> replace_paths;
};

// Builds the base-game payload; blocking (reads and parses the base game's script files). The
// base game's script files directly inside a replace path are left out, and so are its other
// files there from the localisation keys and the file list. With a parse-cache directory the
// trees come from and go to the parse cache below it (signature: the game key and the install).
// Any script file not read fails the build with "base-game script acquisition incomplete".
file_manager::Result<index::vanilla_cache::BaseGamePayload> build_base_game_payload(const BuildInputs& inputs);

}  // namespace qelvok::lsp::scan::vanilla
