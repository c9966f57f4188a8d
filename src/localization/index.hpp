#pragma once
// The localisation index: in which languages each key is defined, and which entry (with its
// commands) stands for a key. Keys are stored lower-cased (full Unicode lower-casing); each
// distinct key is one shared string that every set and map of the index reuses. Lookups compare
// bytes exactly: callers lower-case the key they look up.
//
// An index is built once (then merged and extended), published behind a shared reference and
// only read afterwards.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "index/shared_text.hpp"
#include "localization/language.hpp"
#include "localization/model.hpp"
#include "support/text_map.hpp"

namespace qelvok::localization {

using SharedKey = index::SharedText;
using KeySet = boost::unordered_flat_set<SharedKey, support::TextHash, support::TextEqual>;
template <class V>
using KeyMap = boost::unordered_flat_map<SharedKey, V, support::TextHash, support::TextEqual>;

// An optional list of wanted languages: absent wants every language, empty wants none.
using LanguageFilter = std::optional<std::vector<Language>>;

bool language_wanted(const LanguageFilter& filter, Language language) noexcept;

struct LocalisationIndex {
  // Languages met (never Unknown), first-met order, only those the filter wants.
  std::vector<Language> languages;
  // Every language met, whatever the filter.
  boost::unordered_flat_map<Language, KeySet> keys_by_language;
  // Every key once; the one place a key's shared string is created.
  KeySet all_keys;
  // Entries with at least one simple command or chain (the entry's own key keeps its letter
  // case); `command_slots` gives, by lower-cased key, the position of the key's entry in
  // `command_entries`. Each entry is its own block, never changed once stored, so the map stays
  // small and merging indexes shares entries instead of copying them. A stored entry keeps the
  // key, position, version and commands of the file's entry; its value and references are empty.
  std::vector<std::shared_ptr<const LocalisationEntry>> command_entries;
  KeyMap<std::size_t> command_slots;

  bool has_key(std::string_view lower_key) const { return all_keys.contains(lower_key); }
  const LocalisationEntry* command_entry(std::string_view lower_key) const {
    const auto found = command_slots.find(lower_key);
    return found == command_slots.end() ? nullptr : command_entries[found->second].get();
  }
};

namespace service {

// Builds an index from parsed files (read, not consumed). For a key defined in english the
// stored command entry is the last english entry with commands; for any other key, the first.
LocalisationIndex build_index(std::span<const LocalisationFile> files, const LanguageFilter& filter);
// The same from files given up by the caller: the entries the index stores lose their commands and
// chains to it (moved, not copied); the rest of the files is unchanged.
LocalisationIndex build_index_taking_commands(std::span<LocalisationFile> files, const LanguageFilter& filter);

// Adds the keys and command entries of `other` to `index`; the receiving index wins.
void merge_index(LocalisationIndex& index, const LocalisationIndex& other, const LanguageFilter& filter);

// One language's keys (already lower-cased by their producer), borrowed.
struct KeyList {
  Language language = Language::Unknown;
  std::span<const std::string> keys;
};

// Adds key lists by language (keys already lower-cased by their producers; no Unknown language),
// in order; a key the language already holds changes nothing.
void add_keys_by_language(LocalisationIndex& index, std::span<const KeyList> lists, const LanguageFilter& filter);
void add_keys_by_language(LocalisationIndex& index, std::vector<std::pair<Language, std::vector<std::string>>> lists,
                          const LanguageFilter& filter);

// The languages of `languages`, in order, that do not define the (lower-cased) key.
std::vector<Language> missing_languages(const LocalisationIndex& index, std::string_view key);

// The keys each language of the files defines, lower-cased, by display name ("english"). Files
// of no known language contribute nothing. The order of items and keys is unspecified.
std::vector<std::pair<std::string, std::vector<std::string>>> keys_by_language(
    std::span<const LocalisationFile> files);

}  // namespace service
}  // namespace qelvok::localization
