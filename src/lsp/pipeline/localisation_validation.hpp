#pragma once
// Validation of one localisation document (a .yml, .yaml or .csv file under a localisation
// folder): its text is parsed, the keys it defines are recorded in the per-file key registries
// while the document is still the one asked for, its files are checked against the keys every
// source defines, and its parse is offered to the open-document store as a cache that the
// propagation of key changes reuses. Every completed run replaces the document's texts in the
// localisation text table; runs on the file's disk text (close, watched change) also replace its
// key locations.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "localization/model.hpp"
#include "lsp/pipeline/diagnostic_conversion.hpp"
#include "lsp/documents/document_store.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/loc/loc_collection.hpp"
#include "lsp/core/state_parts.hpp"
#include "lsp/pipeline/validate.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp {

struct ServerState;

struct LocalisationValidation {
  validate::DiagnosticList diagnostics;
  // Keys whose definition by this document changed since its last registration (at the first
  // registration, every key it defines and every key its file lost since last read from disk).
  TextSet changed_keys;
  // Of those, the keys it gained or lost: at the first registration, the keys that differ from
  // what its file defined when last read from disk.
  TextSet moved_keys;
  // Present only when the text parsed and an editor version was given.
  std::shared_ptr<const LocalisationDocumentCache> cache;
  std::uint64_t text_hash = 0;
};

struct LocalisationDocumentInput {
  std::string_view text;
  std::string_view path;  // the document's file-system path text
  std::optional<std::int32_t> version;
  ValidationReason reason = ValidationReason::DidOpen;
  ServerState* state = nullptr;
  std::string_view uri;
  const std::atomic<bool>* cancel = nullptr;
  const lines::DocumentLines* lines = nullptr;
};

namespace validate {

// Runs on the calling thread. None when the run stopped without touching any registry: the
// cancel flag was set, the document is no longer open at the version and text asked for, or a
// close or watched-file run found the document open in the editor.
std::optional<LocalisationValidation> validate_localisation_document(const LocalisationDocumentInput& input);

// What a localisation file's disk text defines: its keys as written, and its records for the
// key-location index (none of either when the text does not parse).
struct DiskLocalisationKeys {
  TextSet keys;
  std::vector<loc_locations::DocumentLocationRecord> locations;
};
DiskLocalisationKeys disk_localisation_keys(ServerState& state, std::string_view path, std::string_view text);

// Puts the file's disk records in the key-location index in place of those it holds there; with
// none (its text could not be read) the file leaves the index. The caller may hold the document
// store's lock, and no lock taken after it.
void replace_disk_locations(ServerState& state, std::string_view uri,
                            const std::optional<std::vector<loc_locations::DocumentLocationRecord>>& records);

// The names a `$...$` reference may use without being a key; rebuilt when the indexes moved.
std::shared_ptr<const support::TextSet> loc_reference_names(ServerState& state);

// The checks of a document's parsed files against the installed localisation index, the keys of
// every tracked file and the reference names, converted against the document's lines.
DiagnosticList check_localisation_files(ServerState& state, std::string_view path,
                                        std::span<const localization::LocalisationFile> files,
                                        const lines::DocumentLines& lines,
                                        const std::shared_ptr<const ValidationSnapshot>& snapshot,
                                        const std::shared_ptr<const support::TextSet>& names);

}  // namespace validate

namespace state {

// Stores a document's localisation cache when the document is open at `version`, the cache was
// built for that version and the store's text hash is `text_hash` (false otherwise: nothing
// changes), and the store's byte limits admit it (DocumentTooLarge or RetainedLimit otherwise).
// Runs on the locked store.
std::variant<bool, DocumentStoreError> retain_localisation_cache(DocumentStore& store, std::string_view uri,
                                                                 std::int32_t version, std::uint64_t text_hash,
                                                                 std::shared_ptr<const LocalisationDocumentCache> cache);

}  // namespace state

}  // namespace qelvok::lsp
