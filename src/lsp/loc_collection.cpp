/*
 * Turns parsed localisation files into two tables: the display texts of keys and the places where
 * keys are defined. A bulk pass walks whole files and fills both tables at once. For a single
 * document, records are made first and then swapped in, the file's old entries being removed
 * before the new ones go in. Both routes pass keys through the same lower-casing step, so a key
 * gets one spelling whichever route stored it.
 */
#include "lsp/loc_collection.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include "lsp/paths.hpp"
#include "support/unicode.hpp"

namespace qelvok::lsp::loc_locations {

namespace {

using localization::Language;

// A file of unknown language counts as English, so it is a preferred file when English is the
// preferred language.
Language counted_language(Language language) noexcept {
  return language == Language::Unknown ? Language::English : language;
}

std::uint32_t zero_based_line(std::uint64_t line) noexcept {
  const std::uint64_t zero_based = line == 0 ? 0 : line - 1;
  return zero_based > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(zero_based);
}

// One definition per key: the file's location replaces the key's list when the file is preferred
// or the key has none yet; otherwise the count taken for it is given back.
void keep_one_location(LocLocations& table, index::SharedText key, const index::SharedText& uri,
                       std::uint32_t line, bool preferred) {
  const std::uint32_t slot = table.slot_for_key(uri, false);
  KeyLocationList& list = table.by_key[std::move(key)];
  // With English preferred, a French location is replaced by a later English one, and a French one
  // after that is dropped. Among preferred files the last wins, among the others the first.
  if (!preferred && !list.empty()) {
    --table.slots[slot].key_count;
    --table.total_keys;
  } else {
    // Each replaced location gives its count back to the slot that held it. A slot with an empty
    // path also has its keys counted as dead, so that total must fall too.
    for (const KeyLocation& old : list) {
      LocFileSlot& owner = table.slots[old.slot];
      --owner.key_count;
      --table.total_keys;
      if (owner.path.empty()) --table.dead_keys;
    }
    list.clear();
    list.push_back(KeyLocation{slot, line});
  }
  table.compact_if_needed();
}

}  // namespace

index::SharedText shared_key(std::string_view key, const localization::LocalisationIndex* index) {
  // Declared outside the branch because `lower` may view it until the return.
  std::string lowered;
  std::string_view lower = key;
  if (support::unicode::changes_when_lowercased(key)) {
    lowered = support::unicode::to_lower(key);
    lower = lowered;
  }
  if (index != nullptr) {
    if (const auto found = index->all_keys.find(lower); found != index->all_keys.end()) return *found;
  }
  return index::SharedText(lower);
}

void collect_from_files(std::span<const localization::LocalisationFile> files,
                        const localization::LocalisationIndex* index, Language preferred, bool keep_all_languages,
                        bool all_locations, LocText& texts, LocLocations& locations) {
  for (const auto& file : files) {
    const Language language = counted_language(file.language);
    const bool is_preferred = language == preferred;
    const bool keep_texts = is_preferred || keep_all_languages;
    const index::SharedText uri(paths::path_to_uri_string(std::filesystem::path(file.path)));
    for (const auto& entry : file.entries) {
      index::SharedText key = shared_key(entry.key, index);
      const std::uint32_t line = zero_based_line(entry.key_position.line);
      if (all_locations) {
        locations.insert_key(key, uri, line, is_preferred);
      } else {
        keep_one_location(locations, key, uri, line, is_preferred);
      }
      // The location is already recorded here, so a key in a language whose texts are not kept can
      // still be found.
      if (!keep_texts) continue;
      std::string text = analysis::loc::display_text(entry.value);
      if (text.empty()) continue;
      texts.insert(std::move(key), uri.view(), language, std::move(text));
    }
  }
}

std::vector<DocumentTextRecord> document_text_records(std::span<const localization::LocalisationFile> files,
                                                      const analysis::loc::LanguageChoice& choice,
                                                      const localization::LocalisationIndex* index) {
  std::vector<DocumentTextRecord> out;
  for (auto& record : analysis::loc::text_records(files, choice)) {
    out.push_back(DocumentTextRecord{shared_key(record.key, index), record.language, std::move(record.text)});
  }
  return out;
}

std::vector<DocumentLocationRecord> document_location_records(
    std::span<const localization::LocalisationFile> files, const analysis::loc::LanguageChoice& choice,
    const localization::LocalisationIndex* index) {
  std::vector<DocumentLocationRecord> out;
  for (const auto& record : analysis::loc::location_records(files, choice)) {
    out.push_back(DocumentLocationRecord{shared_key(record.key, index), record.line, record.primary});
  }
  return out;
}

void replace_file_texts(LocText& table, std::string_view uri, std::vector<DocumentTextRecord> records) {
  // Removal comes first so that keys no longer in the file disappear; with no records the file is
  // simply cleared.
  table.remove_file(uri);
  for (auto& record : records) table.insert(std::move(record.key), uri, record.language, std::move(record.text));
}

void replace_file_locations(LocLocations& table, std::string_view uri,
                            const std::vector<DocumentLocationRecord>& records) {
  table.remove_file(uri);
  const index::SharedText path(uri);
  for (const auto& record : records) table.insert_key(record.key, path, record.line, record.primary);
}

}  // namespace qelvok::lsp::loc_locations
