#pragma once
// Filling the key-location index and the text table from parsed localisation files: whole sets
// of files for the localisation rebuild and the bundles of the parent mods and the base game
// (`collect_from_files`, fresh tables each time), and one document's records for the validation
// pipeline, which replaces that file's part of the server's tables.
//
// Keys are lower-cased with full Unicode lower-casing; when the localisation index built from the
// same files holds the key, its shared string is reused.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/localisation_document.hpp"
#include "index/shared_text.hpp"
#include "localization/index.hpp"
#include "localization/model.hpp"
#include "lsp/loc/loc_locations.hpp"
#include "lsp/loc/loc_text.hpp"

namespace qelvok::lsp::loc_locations {

// Fills `texts` and `locations` from `files`, in order. A file of no known language counts as
// english. Texts are kept for the files of the `preferred` language, or of every language with
// `keep_all_languages`. With `all_locations` every definition of a key is recorded (preferred
// files' first); without, one per key: the last definition found in a preferred file, else the
// first found in any other file. The per-entry work runs on the worker threads; with
// `all_locations` both tables are first sized for every entry and then filled side by side.
void collect_from_files(std::span<const localization::LocalisationFile> files,
                        const localization::LocalisationIndex* index, localization::Language preferred,
                        bool keep_all_languages, bool all_locations, LocText& texts, LocLocations& locations);

// Fills the empty `texts` and `locations` with the files' entries as base-game entries: what
// `collect_from_files` without `all_locations` into empty tables, followed by appending every
// text under the pseudo-file "<vanilla>" and every location as a base-game location, would give
// (the slots numbered apart). The per-entry work runs on the worker threads, then the two tables
// are filled side by side, one key lookup per entry.
void collect_base_game_tables(std::span<const localization::LocalisationFile> files,
                              const localization::LocalisationIndex* index, localization::Language preferred,
                              bool keep_all_languages, LocText& texts, LocLocations& locations);

// The same, filling two pairs of empty tables with equal contents at once: the entries are
// prepared once and the four tables are filled side by side (for a caller that needs a copy it
// can change of tables it keeps, without copying them once they are complete).
void collect_base_game_tables_twice(std::span<const localization::LocalisationFile> files,
                                    const localization::LocalisationIndex* index, localization::Language preferred,
                                    bool keep_all_languages, LocText& texts, LocLocations& locations,
                                    LocText& texts_copy, LocLocations& locations_copy);

// The key stored for an entry: lower-cased, sharing the index's string when it holds it.
index::SharedText shared_key(std::string_view key, const localization::LocalisationIndex* index);

// One document's records for the two tables, keys already shared.
struct DocumentTextRecord {
  index::SharedText key;
  localization::Language language = localization::Language::English;
  std::string text;
};
struct DocumentLocationRecord {
  index::SharedText key;
  std::uint32_t line = 0;
  bool primary = false;
};

std::vector<DocumentTextRecord> document_text_records(std::span<const localization::LocalisationFile> files,
                                                      const analysis::loc::LanguageChoice& choice,
                                                      const localization::LocalisationIndex* index);
std::vector<DocumentLocationRecord> document_location_records(
    std::span<const localization::LocalisationFile> files, const analysis::loc::LanguageChoice& choice,
    const localization::LocalisationIndex* index);

// Replaces what the file `uri` holds in a table by the records, in order.
void replace_file_texts(LocText& table, std::string_view uri, std::vector<DocumentTextRecord> records);
void replace_file_locations(LocLocations& table, std::string_view uri,
                            const std::vector<DocumentLocationRecord>& records);

}  // namespace qelvok::lsp::loc_locations
