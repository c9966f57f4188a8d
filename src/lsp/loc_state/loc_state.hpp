#pragma once
// The workspace localisation state kept in the server state (discovery caches, bundles of the
// parent mods and the base game, key corpus, files with localisation diagnostics): each member
// carries its own lock.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "localization/language.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp::scan::loc {
struct LocBundle;
struct LocKeyCorpus;
}  // namespace qelvok::lsp::scan::loc

namespace qelvok::lsp {

// The create-localisation-key action's list of the workspace's localisation files: the root it
// was made for, the files in the walk's order, and the localisation fingerprint current when it
// was made. It serves while both are unchanged; created and deleted files empty it.
struct DiscoveryCache {
  std::filesystem::path root;
  std::vector<std::filesystem::path> files;
  std::optional<std::uint64_t> signature;
};
// A role whose shape is fixed by localisation discovery.
struct LocalisationDiscoveryEntry {};

// The parent-mod bundle and the inputs it was built from; a rebuild reuses it while they match.
struct ParentModLocCache {
  std::vector<std::filesystem::path> parent_mod_roots;
  std::optional<std::vector<localization::Language>> language_filter;
  localization::Language preferred_language = localization::Language::English;
  bool keep_all_languages = false;
  std::uint64_t files_fingerprint = 0;  // paths and modification times of the parent-mod files
  std::shared_ptr<const scan::loc::LocBundle> bundle;
};

// The base-game bundle, kept for the session: rebuilt only when the directory, the mods'
// replace paths or the language settings change.
struct BaseGameLocCache {
  std::filesystem::path base_game_dir;
  std::string replace_paths_fingerprint;  // "rp:" and 16 hex digits, or empty without a folder
  std::optional<std::vector<localization::Language>> language_filter;
  localization::Language preferred_language = localization::Language::English;
  bool keep_all_languages = false;
  std::shared_ptr<const scan::loc::LocBundle> bundle;
};

struct WorkspaceLocState {
  // The create-localisation-key action's cached discovery, and the second cache and map of
  // localisation discovery.
  std::mutex discovery_cache_mutex;
  std::optional<DiscoveryCache> discovery_cache;
  std::mutex second_discovery_cache_mutex;
  std::optional<DiscoveryCache> second_discovery_cache;
  std::mutex localisation_discovery_mutex;
  support::TextMap<LocalisationDiscoveryEntry> localisation_discovery;

  std::mutex parent_mod_loc_cache_mutex;
  std::optional<ParentModLocCache> parent_mod_loc_cache;
  std::mutex base_game_loc_cache_mutex;
  std::optional<BaseGameLocCache> base_game_loc_cache;

  // Every key of the published localisation index, packed for key completion; absent until the
  // first successful rebuild.
  std::shared_mutex loc_key_corpus_mutex;
  std::shared_ptr<const scan::loc::LocKeyCorpus> loc_key_corpus;

  // The URI texts the last successful rebuild published localisation diagnostics to.
  std::mutex loc_diagnostic_uris_mutex;
  support::TextSet loc_diagnostic_uris;

  // The fingerprint of the discovered localisation files whose rebuild is published; a quiet
  // scan that finds the same skips the rebuild.
  std::mutex loc_fingerprint_mutex;
  std::optional<std::uint64_t> loc_fingerprint;
};

}  // namespace qelvok::lsp
