#pragma once
// The localisation bundles of the parent mods and of the base game: each source indexed once into
// an immutable bundle (index, text table, key locations) that the rebuilds reuse while the inputs
// that shaped it are unchanged. The parent-mod bundle is checked against a fingerprint of its
// files on every rebuild; the base-game bundle is kept for the session and rebuilt only when the
// base-game directory, the mods' replace paths or the language settings change.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "file_manager/scan_settings.hpp"
#include "file_manager/text_file.hpp"
#include "localization/index.hpp"
#include "localization/model.hpp"
#include "lsp/loc/loc_locations.hpp"
#include "lsp/loc/loc_text.hpp"
#include "lsp/loc_state/loc_corpus.hpp"
#include "lsp/loc_state/loc_discovery.hpp"
#include "lsp/loc_state/loc_state.hpp"

namespace qelvok::lsp::scan::loc {

inline constexpr std::string_view kLocTarget = "qelvok_lsp::scan::loc";

// A source's index, and its texts and key locations held as base-game entries (the texts under
// the pseudo-file "<vanilla>", the locations in base-game slots), as a rebuild appends them after
// the workspace's.
struct LocBundle {
  localization::LocalisationIndex index;
  LocText texts;
  LocLocations locations;
  // The key corpus of `index.all_keys`, for the base game's bundle (null for the parent mods').
  std::shared_ptr<const LocKeyCorpus> corpus;
};

// The language choices a rebuild works with.
struct LocLanguages {
  // The "localisationLanguages" setting for loading; absent when unset or every language is kept.
  localization::LanguageFilter language_filter;
  localization::Language preferred_language = localization::Language::English;
  bool keep_all_languages = false;
};

// Called with a bundle's index as soon as it is built, on the building thread, while the bundle's
// texts and locations are filled by another task; it only reads the index.
using BundleIndexReady = std::function<void(const localization::LocalisationIndex&)>;

// Tables a caller wants as copies of a bundle's, filled beside the bundle's own from the same
// records when a bundle is built (`filled` is then set); left alone for a cached bundle.
struct BundleTableCopies {
  LocText* texts = nullptr;
  LocLocations* locations = nullptr;
  bool filled = false;
};

// The index of the records (no language filter), and their texts and one location per key, as
// base-game entries; `on_index`, when set, is called with the index while the tables are filled,
// and `copies`, when set, are filled as copies of the tables at the same time; with
// `with_corpus`, the index's key corpus is built beside them too.
// The records' entries stored in the index give it their commands and chains.
LocBundle build_loc_indexes(std::span<localization::LocalisationFile> files,
                            localization::Language preferred_language, bool keep_all_languages,
                            const BundleIndexReady& on_index = {}, BundleTableCopies* copies = nullptr,
                            bool with_corpus = false);

// The parent mods' bundle: none (and the slot cleared) without parent-mod files; the cached one
// while the roots, languages and the fingerprint of the files match; else built and cached
// ("[loc] indexed parent-mod loc: {} files, {} keys").
std::shared_ptr<const LocBundle> index_parent_mod_loc(const DiscoveredLoc& discovered, const LocLanguages& languages,
                                                      std::optional<ParentModLocCache>& cache);

// The base game's bundle: none (and the slot cleared) without a base-game directory or when it
// holds no wanted localisation; the cached one while the directory, the replace paths and the
// languages match; else discovered (errors returned, slot unchanged), shadowed by the mods'
// replace paths, loaded and cached ("[loc] indexed base-game loc: ..."). When it builds a bundle,
// `on_index` is called with its index while the tables are filled and `copies` are filled too
// (never for a cached bundle), and the parsed records it was built from are appended to `spent`
// when given, for the caller to free off its path.
file_manager::Result<std::shared_ptr<const LocBundle>> index_base_game_loc(
    ServerState& state, const LocLanguages& languages, std::optional<BaseGameLocCache>& cache,
    const file_manager::ScanBudget& budget, const BundleIndexReady& on_index = {},
    BundleTableCopies* copies = nullptr, std::vector<localization::LocalisationFile>* spent = nullptr);

}  // namespace qelvok::lsp::scan::loc
