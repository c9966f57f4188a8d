#pragma once
// The workspace localisation rebuild: from a fresh discovery, everything the workspace's
// localisation feeds, recomputed from scratch off the request path: the localisation index with
// the parent-mod and base-game keys merged in, the text table and key locations, and the
// diagnostics of every workspace localisation file. Synchronous; it touches the server state only
// to copy the two bundle caches in and, once everything succeeded, to store them back.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file_manager/scan_settings.hpp"
#include "file_manager/text_file.hpp"
#include "localization/index.hpp"
#include "lsp/pipeline/diagnostic_conversion.hpp"
#include "lsp/loc/loc_locations.hpp"
#include "lsp/loc/loc_text.hpp"
#include "lsp/loc_state/loc_bundles.hpp"
#include "lsp/loc_state/loc_corpus.hpp"
#include "lsp/loc_state/loc_discovery.hpp"
#include "lsp/loc_state/loc_loading.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp::scan::loc {

struct LocRebuildInputs {
  ServerState* server = nullptr;
  DiscoveredLoc discovered;
  LocLanguages languages;
  file_manager::ScanBudget budget;  // for the base-game discovery
  // Paths never loaded (the server-owned files), compared component by component.
  std::vector<std::filesystem::path> excluded_paths;
  // The "localisationLanguages" setting as stored: the filter of the index and of the checks.
  localization::LanguageFilter languages_setting;
  // The names a reference may use without being a key.
  std::shared_ptr<const support::TextSet> known_names;
  // When set, `known_names` is ignored and the server's names are read instead, while the files
  // load.
  bool fetch_known_names = false;
};

struct WorkspaceLocBuild {
  localization::LocalisationIndex index;
  LocText texts;
  LocLocations locations;
  // Per loaded workspace path text, its diagnostics (possibly none), in first-met order.
  std::vector<std::pair<std::string, validate::DiagnosticList>> diagnostics_by_path;
  support::TextMap<FileIgnores> inline_ignores;
  // The key corpus of `index.all_keys`, built while the diagnostics and tables are made.
  std::shared_ptr<const LocKeyCorpus> corpus;
  // The parsed files everything above was made from, no longer needed: handed over so that the
  // caller frees their many small blocks off its own path.
  std::vector<localization::LocalisationFile> parsed_files;
  // The base game's parsed records, when its bundle was built by this rebuild: likewise handed
  // over to be freed off the caller's path.
  std::vector<localization::LocalisationFile> base_game_records;
};

// Base-game key lists by language name ("english", "brazilian", ...).
using BaseGameKeyLists = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Adds the lists whose name is a language (dropping the others with their keys) to the index.
void add_base_game_key_lists(localization::LocalisationIndex& index, const BaseGameKeyLists& lists,
                             const localization::LanguageFilter& languages_setting);

// The rebuild's first stage, which reads nothing but the discovered workspace files and the
// inputs: those files loaded (the excluded ones left out) and the index of their own keys. A scan
// runs it beside its file-indexing pass.
struct LoadedLocFiles {
  std::vector<std::filesystem::path> paths;  // the loaded paths, in discovery order
  LoadedWorkspaceLoc loaded;
  localization::LocalisationIndex index;
};
LoadedLocFiles load_loc_files(const LocRebuildInputs& inputs);

// The whole rebuild; the only failure is the base-game discovery's error, returned unchanged with
// the server state untouched.
file_manager::Result<WorkspaceLocBuild> rebuild_workspace_loc(const LocRebuildInputs& inputs);
// The same, going on from a first stage run with the same inputs.
file_manager::Result<WorkspaceLocBuild> rebuild_workspace_loc(const LocRebuildInputs& inputs, LoadedLocFiles files);

}  // namespace qelvok::lsp::scan::loc
