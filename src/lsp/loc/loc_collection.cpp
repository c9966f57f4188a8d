#include "lsp/loc/loc_collection.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "lsp/access/paths.hpp"
#include "support/parallel.hpp"
#include "support/unicode.hpp"

namespace qelvok::lsp::loc_locations {

namespace {

using localization::Language;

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
  KeyLocationList& list = table.by_key[key];
  if (!preferred && !list.empty()) {
    --table.slots[slot].key_count;
    --table.total_keys;
  } else {
    // The files whose location this one takes keep the key listed: it may outlive them.
    table.note_shared_key(key, list, slot);
    for (const KeyLocation& old : list) {
      LocFileSlot& owner = table.slots[old.slot];
      --owner.key_count;
      --table.total_keys;
      if (owner.path.empty()) --table.dead_keys;
    }
    list.clear();
    list.push_back(KeyLocation{slot, line});
    table.slots[slot].keys.push_back(std::move(key));
  }
  table.compact_if_needed();
}

}  // namespace

index::SharedText shared_key(std::string_view key, const localization::LocalisationIndex* index) {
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

namespace {

// What one entry brings to the tables: its shared key, its 0-based line, and its display text
// when the file's texts are kept (empty otherwise, or when the text is empty).
struct PreparedEntry {
  index::SharedText key;
  std::string text;
  std::string text_copy;  // a second copy of `text`, when two tables are filled
  std::uint32_t line = 0;
};

struct PreparedFile {
  index::SharedText uri;
  std::vector<PreparedEntry> entries;
  Language language = Language::English;
  bool preferred = false;
  bool keep_texts = false;
};

// The per-entry work of `collect_from_files` that reads nothing but the file and the index
// (lower-casing, the index lookup, the display text, the URI), done on the worker threads.
std::vector<PreparedFile> prepare_files(std::span<const localization::LocalisationFile> files,
                                        const localization::LocalisationIndex* index, Language preferred,
                                        bool keep_all_languages, bool two_copies = false) {
  std::vector<PreparedFile> out(files.size());
  support::parallel_for(std::size_t{0}, files.size(), [&](std::size_t f) {
    const auto& file = files[f];
    PreparedFile& prepared = out[f];
    prepared.language = counted_language(file.language);
    prepared.preferred = prepared.language == preferred;
    prepared.keep_texts = prepared.preferred || keep_all_languages;
    prepared.uri = index::SharedText(paths::path_to_uri_string(std::filesystem::path(file.path)));
    prepared.entries.resize(file.entries.size());
    for (std::size_t i = 0; i < file.entries.size(); ++i) {
      const auto& entry = file.entries[i];
      PreparedEntry& item = prepared.entries[i];
      item.key = shared_key(entry.key, index);
      item.line = zero_based_line(entry.key_position.line);
      if (prepared.keep_texts) item.text = analysis::loc::display_text(entry.value);
      if (two_copies) item.text_copy = item.text;
    }
  });
  return out;
}

// Every definition of the files, in order (the table filled as `insert_key` would, one slot
// lookup per file).
void insert_all_locations(const std::vector<PreparedFile>& files, LocLocations& locations) {
  for (const PreparedFile& file : files) {
    if (file.entries.empty()) continue;
    const std::uint32_t slot =
        locations.slot_for_keys(file.uri, false, static_cast<std::uint32_t>(file.entries.size()));
    for (const PreparedEntry& entry : file.entries) locations.place_key(entry.key, slot, entry.line, file.preferred);
  }
}

// The kept non-empty texts of the files, in order (the table filled as `insert` would, one slot
// lookup per file that has any).
void insert_texts(std::vector<PreparedFile>& files, LocText& texts) {
  for (PreparedFile& file : files) {
    if (!file.keep_texts) continue;
    std::optional<std::uint32_t> slot;
    for (PreparedEntry& entry : file.entries) {
      if (entry.text.empty()) continue;
      if (!slot) slot = texts.slot_for_file(file.uri.view(), false);
      texts.insert_in_slot(entry.key, *slot, file.language, std::move(entry.text));
    }
  }
}

// The texts of `collect_base_game_tables`: every kept non-empty text, in file order, at the end
// of its key's list under the pseudo-file.
// Takes the texts out of the prepared entries: the second copies when `copies` is set (while
// another task takes the texts themselves into another table).
void fill_base_game_texts(std::vector<PreparedFile>& files, LocText& texts, bool copies) {
  std::optional<std::uint32_t> slot;
  for (PreparedFile& file : files) {
    if (!file.keep_texts) continue;
    for (PreparedEntry& entry : file.entries) {
      // Only this task reads the text it takes (the other one may be moving the other out).
      std::string& text = copies ? entry.text_copy : entry.text;
      if (text.empty()) continue;
      if (!slot) slot = texts.slot_for_file(kBaseGameTextFile, true);
      texts.append_base_game_in_slot(entry.key, *slot, file.language, std::move(text));
    }
  }
}

// The locations of `collect_base_game_tables`: one per key as `keep_one_location` chooses it,
// first with the file's index in place of the slot; then the files that keep any location get
// their base-game slots, in file order, and the lists are given them.
void fill_base_game_locations(const std::vector<PreparedFile>& files, LocLocations& locations) {
  std::vector<std::uint32_t> kept(files.size(), 0);
  for (std::size_t f = 0; f < files.size(); ++f) {
    const PreparedFile& file = files[f];
    const auto index = static_cast<std::uint32_t>(f);
    for (const PreparedEntry& entry : file.entries) {
      KeyLocationList& list = locations.by_key[entry.key];
      if (list.empty()) {
        list.push_back(KeyLocation{index, entry.line});
        ++kept[f];
      } else if (file.preferred) {
        --kept[list.front().slot];
        list.front() = KeyLocation{index, entry.line};
        ++kept[f];
      }
    }
  }
  std::vector<std::uint32_t> slot_of(files.size(), 0);
  for (std::size_t f = 0; f < files.size(); ++f)
    if (kept[f] != 0) slot_of[f] = locations.slot_for_keys(files[f].uri, true, kept[f]);
  for (auto& [key, list] : locations.by_key) list.front().slot = slot_of[list.front().slot];
}


// The tables are sized for every entry (an upper bound of the keys) while the entries are
// prepared, so filling them never rehashes; the tables share nothing, so each is filled by its own
// task. With two text tables the entries are prepared with a second copy of each text (made on
// the worker threads, not by the filling tasks): `fill_texts(prepared, texts, copies)` takes the
// texts into the first table and the copies into the second.
template <class FillLocations, class FillTexts>
void prepare_and_fill_tables(std::span<const localization::LocalisationFile> files,
                             const localization::LocalisationIndex* index, Language preferred, bool keep_all_languages,
                             std::span<LocText* const> texts, std::span<LocLocations* const> locations,
                             FillLocations fill_locations, FillTexts fill_texts) {
  std::size_t entries = 0;
  for (const auto& file : files) entries += file.entries.size();
  support::TaskGroup sizing;
  sizing.run([&] {
    for (LocText* table : texts) table->by_key.reserve(table->by_key.size() + entries);
    for (LocLocations* table : locations) table->by_key.reserve(table->by_key.size() + entries);
  });
  std::vector<PreparedFile> prepared;
  try {
    prepared = prepare_files(files, index, preferred, keep_all_languages, texts.size() > 1);
  } catch (...) {
    sizing.wait();
    throw;
  }
  sizing.wait();
  support::TaskGroup filling;
  try {
    for (LocLocations* table : locations) filling.run([&prepared, &fill_locations, table] { fill_locations(prepared, *table); });
    if (texts.size() > 1) filling.run([&prepared, &fill_texts, table = texts[1]] { fill_texts(prepared, *table, true); });
    if (!texts.empty()) fill_texts(prepared, *texts.front(), false);
  } catch (...) {
    filling.wait();
    throw;
  }
  filling.wait();
  // The prepared entries hold a key reference and often a text each: freed file by file on the
  // worker threads rather than one by one here.
  support::parallel_for(std::size_t{0}, prepared.size(), [&prepared](std::size_t f) { prepared[f] = PreparedFile{}; });
}

}  // namespace

void collect_base_game_tables(std::span<const localization::LocalisationFile> files,
                              const localization::LocalisationIndex* index, Language preferred,
                              bool keep_all_languages, LocText& texts, LocLocations& locations) {
  LocText* const text_tables[] = {&texts};
  LocLocations* const location_tables[] = {&locations};
  prepare_and_fill_tables(files, index, preferred, keep_all_languages, text_tables, location_tables,
                          fill_base_game_locations, fill_base_game_texts);
}

void collect_base_game_tables_twice(std::span<const localization::LocalisationFile> files,
                                    const localization::LocalisationIndex* index, Language preferred,
                                    bool keep_all_languages, LocText& texts, LocLocations& locations,
                                    LocText& texts_copy, LocLocations& locations_copy) {
  LocText* const text_tables[] = {&texts, &texts_copy};
  LocLocations* const location_tables[] = {&locations, &locations_copy};
  prepare_and_fill_tables(files, index, preferred, keep_all_languages, text_tables, location_tables,
                          fill_base_game_locations, fill_base_game_texts);
}

void collect_from_files(std::span<const localization::LocalisationFile> files,
                        const localization::LocalisationIndex* index, Language preferred, bool keep_all_languages,
                        bool all_locations, LocText& texts, LocLocations& locations) {
  if (all_locations) {
    LocText* const text_tables[] = {&texts};
    LocLocations* const location_tables[] = {&locations};
    prepare_and_fill_tables(files, index, preferred, keep_all_languages, text_tables, location_tables,
                            insert_all_locations,
                            [](std::vector<PreparedFile>& prepared, LocText& table, bool) { insert_texts(prepared, table); });
    return;
  }
  std::vector<PreparedFile> prepared = prepare_files(files, index, preferred, keep_all_languages);
  for (PreparedFile& file : prepared) {
    for (PreparedEntry& entry : file.entries) {
      keep_one_location(locations, entry.key, file.uri, entry.line, file.preferred);
      if (!file.keep_texts || entry.text.empty()) continue;
      texts.insert(entry.key, file.uri.view(), file.language, std::move(entry.text));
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
