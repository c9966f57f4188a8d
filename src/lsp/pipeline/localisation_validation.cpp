/*
 * Turns the text of a localisation document into registry entries, table records, diagnostics and
 * a reusable parse. validate_localisation_document parses and compares first under short locks,
 * then holds the document store's lock while it confirms that the run still matches the document
 * and commits keys, texts and locations, so an outdated run leaves them untouched. Diagnostics
 * come after the commit, outside that lock. The remaining functions cover reading a disk file's
 * keys, swapping its locations, caching reference names and admitting a finished parse to the
 * store within its byte limits.
 */
#include "lsp/pipeline/localisation_validation.hpp"
#include "lsp/pipeline/saturating.hpp"

#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "analysis/localisation_document.hpp"
#include "lsp/code_action/payload.hpp"
#include "lsp/pipeline/document_validation.hpp"
#include "lsp/pipeline/loc_key_presence.hpp"
#include "lsp/loc/loc_collection.hpp"
#include "lsp/loc/loc_locations.hpp"
#include "lsp/loc/loc_text.hpp"
#include "lsp/core/state.hpp"
#include "support/hash.hpp"

namespace qelvok::lsp {
namespace {


// Decides two things in validate_localisation_document: runs on disk text also build key
// locations, and they give up when the document turns out to be open in the editor.
bool reads_disk_text(ValidationReason reason) {
  return reason == ValidationReason::DidClose || reason == ValidationReason::Watched;
}

// Pairs a key map with the mutex that guards it, so the same code serves both registries. The
// members refer into ServerState: copying a KeyRegistry copies no keys, and it must not outlive
// the state.
struct KeyRegistry {
  std::shared_mutex& mutex;
  TextMap<TextSet>& keys;
};

// Watched-file runs record what the file on disk defines; every other run what the editor's text
// defines.
KeyRegistry registry_for(ServerState& state, ValidationReason reason) {
  if (reason == ValidationReason::Watched) return KeyRegistry{state.localisation_entries_mutex, state.localisation_entries};
  return KeyRegistry{state.editor_loc_keys_mutex, state.editor_loc_keys};
}

struct KeyChange {
  TextSet keys;
  TextSet changed;
  TextSet moved;
};

// The keys whose definition by the file changed since its last registration. A file the registry
// does not hold yet changes every key it defines (`changed`, which the open documents' follow-up
// takes), while the keys it really gained or lost (`moved`) are those that differ from what it
// defined when last read from disk (`read_keys`, lower-cased; none for a file never read).
std::optional<KeyChange> key_change(const KeyRegistry& registry, std::string_view uri, TextSet keys,
                                    const TextSet& read_keys) {
  std::shared_lock lock(registry.mutex);
  const auto found = registry.keys.find(uri);
  if (found == registry.keys.end()) {
    // With read_keys {a, b} and a file now defining {A, C}, changed becomes {A, C, b} and moved
    // becomes {C, b}. A has not moved because its lower-cased form was already there; b is added
    // in lower case, the one spelling read_keys holds.
    TextSet changed = keys;
    TextSet moved;
    TextSet lowered;
    for (const auto& key : keys) {
      std::string lower = validate::lowered_loc_key(key);
      if (!read_keys.contains(lower)) moved.insert(key);
      lowered.insert(std::move(lower));
    }
    for (const auto& key : read_keys) {
      if (lowered.contains(key)) continue;
      changed.insert(key);
      moved.insert(key);
    }
    return KeyChange{std::move(keys), std::move(changed), std::move(moved)};
  }
  // No value means the definitions are the same; the caller then leaves the registry, the change
  // counter and both result sets alone.
  auto changed = analysis::loc::key_changes(&found->second, keys);
  if (!changed) return std::nullopt;
  // Copied before changed is moved from; for a registered file the two sets are equal.
  TextSet moved = *changed;
  return KeyChange{std::move(keys), std::move(*changed), std::move(moved)};
}

// Lets the caller skip recorded_file_keys for a file the registry holds, since key_change uses
// those keys only for an unknown one. A file registered with no keys still counts.
bool registered(const KeyRegistry& registry, std::string_view uri) {
  std::shared_lock lock(registry.mutex);
  return registry.keys.contains(uri);
}

// What a validated document puts into the text table and (for its disk text) the key-location
// index, keys shared with the installed localisation index.
struct TableRecords {
  std::vector<loc_locations::DocumentTextRecord> texts;
  // Without a value for runs on editor text, so that the commit leaves the file's present
  // locations alone.
  std::optional<std::vector<loc_locations::DocumentLocationRecord>> locations;
};

analysis::loc::LanguageChoice language_choice(ServerState& state) {
  analysis::loc::LanguageChoice choice;
  {
    std::shared_lock lock(state.settings_mutex);
    choice.languages = state.settings.localisation_languages;
  }
  choice.show_all = state.hover_show_all_languages.load(std::memory_order_relaxed);
  return choice;
}

TableRecords table_records(ServerState& state, std::span<const localization::LocalisationFile> files,
                           bool with_locations) {
  const analysis::loc::LanguageChoice choice = language_choice(state);
  TableRecords records;
  // Taken after language_choice has released the settings lock, so the two are not nested, and
  // kept until both lists are built because the builders read the index through a raw pointer.
  std::shared_lock lock(state.localisation_index_mutex);
  const localization::LocalisationIndex* index = state.localisation_index.get();
  records.texts = loc_locations::document_text_records(files, choice, index);
  if (with_locations) records.locations = loc_locations::document_location_records(files, choice, index);
  return records;
}

}  // namespace

namespace validate {

std::optional<LocalisationValidation> validate_localisation_document(const LocalisationDocumentInput& input) {
  ServerState& state = *input.state;
  LocalisationValidation result;
  result.text_hash = support::fnv1a64(input.text);
  auto parsed = analysis::loc::parse_document(input.path, input.text);
  const bool text_parsed = parsed.has_value();
  // A text that does not parse goes on as an empty list of files: the run still commits and
  // checks, but yields no cache.
  analysis::loc::LocalisationFiles files = text_parsed ? std::move(*parsed) : analysis::loc::LocalisationFiles();

  const KeyRegistry registry = registry_for(state, input.reason);
  std::optional<KeyChange> change;
  // A close leaves both registries alone, so change stays empty; its disk text still refreshes the
  // texts and locations below.
  if (input.reason != ValidationReason::DidClose) {
    const TextSet read_keys = registered(registry, input.uri) ? TextSet() : validate::recorded_file_keys(state, input.uri);
    change = key_change(registry, input.uri, analysis::loc::collect_keys<TextSet>(files), read_keys);
  }
  TableRecords records = table_records(state, files, reads_disk_text(input.reason));

  {
    // Held until keys, texts and locations are in place, so the document cannot change in the
    // store between the checks and the commit. The registry, text and location mutexes are taken
    // inside it, one at a time; code needing one of them together with the store's lock must take
    // the store's first.
    std::lock_guard store_lock(state.document_store_mutex);
    // Last look at the flag: a cancel that arrives later does not stop the commit or the checks
    // after it.
    if (input.cancel != nullptr && input.cancel->load(std::memory_order_acquire)) return std::nullopt;
    const DocumentStore& store = state.document_store;
    const OpenDocument* doc = store.find(input.uri);
    if (reads_disk_text(input.reason) && doc != nullptr) return std::nullopt;
    bool counts_open = doc != nullptr;
    if (input.version) {
      const auto hash = store.text_hashes.find(input.uri);
      // The version alone is not enough: the stored hash must also equal that of the text parsed
      // here.
      if (doc == nullptr || doc->version != *input.version || hash == store.text_hashes.end() ||
          hash->second != result.text_hash) {
        return std::nullopt;
      }
      counts_open = true;
    }
    // An editor run registers keys only while the document is open; a watched run has already been
    // turned away if it is.
    if (change && (input.reason == ValidationReason::Watched || counts_open)) {
      std::unique_lock lock(registry.mutex);
      registry.keys.insert_or_assign(std::string(input.uri), std::move(change->keys));
      state.localisation_change_counter.fetch_add(1, std::memory_order_acq_rel);
      result.changed_keys = std::move(change->changed);
      result.moved_keys = std::move(change->moved);
    }
    {
      std::unique_lock lock(state.loc_text_mutex);
      loc_locations::replace_file_texts(*state.loc_text, input.uri, std::move(records.texts));
    }
    if (records.locations) {
      std::unique_lock lock(state.loc_locations_mutex);
      loc_locations::replace_file_locations(*state.loc_locations, input.uri, *records.locations);
    }
  }

  // Keys that went or came may leave the index's picture, or come back into it.
  if (!result.moved_keys.empty()) validate::reconsider_loc_keys(state, result.moved_keys);

  // Taken after the commit, so that the keys just registered can be part of what the document is
  // checked against.
  const auto snapshot = validation_snapshot(state);
  const auto names = loc_reference_names(state);
  result.diagnostics = check_localisation_files(state, input.path, files, *input.lines, snapshot, names);
  // Must follow the check above, which still reads files: the parse is moved into the cache here.
  if (text_parsed && input.version) {
    result.cache = analysis::loc::build_cache(*input.version, input.text.size(), std::move(files));
  }
  return result;
}

// Works on the given text and stores nothing in the state. The index is locked just while the
// locations are built.
DiskLocalisationKeys disk_localisation_keys(ServerState& state, std::string_view path, std::string_view text) {
  DiskLocalisationKeys out;
  const auto files = analysis::loc::parse_document(path, text);
  if (!files) return out;
  out.keys = analysis::loc::collect_keys<TextSet>(*files);
  const analysis::loc::LanguageChoice choice = language_choice(state);
  std::shared_lock lock(state.localisation_index_mutex);
  out.locations = loc_locations::document_location_records(*files, choice, state.localisation_index.get());
  return out;
}

void replace_disk_locations(ServerState& state, std::string_view uri,
                            const std::optional<std::vector<loc_locations::DocumentLocationRecord>>& records) {
  std::unique_lock lock(state.loc_locations_mutex);
  // An empty list still goes through the replacement; having no value is what removes the file.
  if (records) {
    loc_locations::replace_file_locations(*state.loc_locations, uri, *records);
  } else {
    state.loc_locations->remove_file(uri);
  }
}

// Caches the names by state generation. The generation is read before the sources, so if it moves
// on during the build, the entry carries the older number and the next call builds again.
// reference_names_mutex is not held while building: two callers may build at once, each returns
// its own set, and the later store wins.
std::shared_ptr<const support::TextSet> loc_reference_names(ServerState& state) {
  const std::uint64_t generation = state.state_generation.load(std::memory_order_acquire);
  {
    std::lock_guard lock(state.reference_names_mutex);
    if (state.reference_names && state.reference_names->generation == generation && state.reference_names->value) {
      return state.reference_names->value;
    }
  }
  std::shared_ptr<const validation::NameSet> rule_names;
  {
    std::shared_lock lock(state.rules_mutex);
    // The copied pointer keeps the set alive after this lock is released, whereas the type index
    // below is read through a raw pointer and needs its lock for the whole call.
    rule_names = state.expected_loc_keys;
  }
  std::shared_ptr<const support::TextSet> names;
  {
    std::shared_lock lock(state.workspace_info_mutex);
    names = std::make_shared<const support::TextSet>(
        analysis::loc::reference_names(rule_names.get(), state.workspace_info.type_index.get()));
  }
  std::lock_guard lock(state.reference_names_mutex);
  state.reference_names = GenerationCached<support::TextSet>{generation, names};
  return names;
}

DiagnosticList check_localisation_files(ServerState& state, std::string_view path,
                                        std::span<const localization::LocalisationFile> files,
                                        const lines::DocumentLines& lines,
                                        const std::shared_ptr<const ValidationSnapshot>& snapshot,
                                        const std::shared_ptr<const support::TextSet>& names) {
  std::vector<validation::ValidationDiagnostic> findings;
  {
    std::shared_lock lock(state.localisation_index_mutex);
    findings = analysis::loc::check_files(files, path, state.localisation_index.get(), snapshot.get(), names.get());
  }
  // The findings are converted after the index lock is released, which keeps that lock short.
  DiagnosticList out;
  out.reserve(findings.size());
  for (const auto& finding : findings) out.push_back(code_action::payload::to_lsp_diagnostic(finding, lines));
  return out;
}

}  // namespace validate

namespace state {

// The checks all come before the first write, so a refused cache leaves the document and the byte
// count as they were.
std::variant<bool, DocumentStoreError> retain_localisation_cache(DocumentStore& store, std::string_view uri,
                                                                 std::int32_t version, std::uint64_t text_hash,
                                                                 std::shared_ptr<const LocalisationDocumentCache> cache) {
  OpenDocument* doc = store.find(uri);
  const auto hash = store.text_hashes.find(uri);
  if (doc == nullptr || !cache || doc->version != version || cache->version != version ||
      hash == store.text_hashes.end() || hash->second != text_hash) {
    return false;
  }
  const std::uint64_t document = store.document_bytes(uri);
  const std::uint64_t present = doc->localisation ? doc->localisation->size : 0;
  // The document's bytes with the new cache in place of the present one.
  const std::uint64_t new_document = sat_add(document - std::min(document, present), cache->size);
  // For example, a document of 100 bytes including a present cache of 30, a new cache of 50, a
  // node of 10 and a structure of 5 give a new document of 120, an old contribution of 115 and a
  // new one of 135. With 1000 bytes retained, rest is 885 and the new total 1020.
  const std::uint64_t node = store.graph.node_bytes_of(uri);
  const std::uint64_t structure = store.graph.structure_bytes;
  const std::uint64_t old_contribution = sat_add(sat_add(document, node), structure);
  const std::uint64_t new_contribution = sat_add(sat_add(new_document, node), structure);
  if (sat_add(new_document, node) > DocumentStore::MAX_DOCUMENT_BYTES) return DocumentStoreError::DocumentTooLarge;
  // Guards the unsigned subtraction below: a total smaller than the old contribution is refused
  // instead of wrapping round to a huge rest.
  if (store.retained_bytes < old_contribution) return DocumentStoreError::RetainedLimit;
  const std::uint64_t rest = store.retained_bytes - old_contribution;
  // The first test keeps the sum from passing kSaturated, so that the second compares a true
  // total.
  if (new_contribution > kSaturated - rest || rest + new_contribution > DocumentStore::MAX_RETAINED_BYTES) {
    return DocumentStoreError::RetainedLimit;
  }
  doc->localisation = std::move(cache);
  store.retained_bytes = rest + new_contribution;
  return true;
}

}  // namespace state

}  // namespace qelvok::lsp
