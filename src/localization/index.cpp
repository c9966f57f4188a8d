#include "localization/index.hpp"

#include <algorithm>

#include "localization/text.hpp"

namespace qelvok::localization {
namespace {

const SharedKey& intern(KeySet& all_keys, std::string_view lower) {
  auto found = all_keys.find(lower);
  if (found == all_keys.end()) found = all_keys.insert(SharedKey(lower)).first;
  return *found;
}

void note_language(LocalisationIndex& index, Language language, const LanguageFilter& filter) {
  if (!language_wanted(filter, language)) return;
  if (std::find(index.languages.begin(), index.languages.end(), language) == index.languages.end())
    index.languages.push_back(language);
}

}  // namespace

bool language_wanted(const LanguageFilter& filter, Language language) noexcept {
  return !filter || std::find(filter->begin(), filter->end(), language) != filter->end();
}

namespace service {

LocalisationIndex build_index(std::span<const LocalisationFile> files, const LanguageFilter& filter) {
  LocalisationIndex index;
  // Entry counts, so that the sets and maps are sized once instead of rehashed while they grow.
  boost::unordered_flat_map<Language, std::size_t> entries_by_language;
  std::size_t entries = 0;
  std::size_t command_entries = 0;
  for (const auto& file : files) {
    if (file.language == Language::Unknown) continue;
    if (std::find(index.languages.begin(), index.languages.end(), file.language) == index.languages.end())
      index.languages.push_back(file.language);
    entries_by_language[file.language] += file.entries.size();
    entries += file.entries.size();
    for (const auto& entry : file.entries)
      if (entry.has_commands()) ++command_entries;
  }
  for (const auto& [language, count] : entries_by_language) index.keys_by_language[language].reserve(count);
  index.all_keys.reserve(entries);
  index.command_entries.reserve(command_entries);

  // Key texts as written (borrowed from the files) -> their shared lower-cased string, so that a
  // key repeated in another language is not lower-cased again. Dropped with the build.
  boost::unordered_flat_map<std::string_view, SharedKey, support::TextHash, support::TextEqual> lowered;
  lowered.reserve(entries);
  auto lower_of = [&](std::string_view key) -> const SharedKey& {
    auto found = lowered.find(key);
    if (found == lowered.end()) found = lowered.emplace(key, intern(index.all_keys, text::full_lower(key))).first;
    return found->second;
  };

  for (const auto& file : files) {
    if (file.language == Language::Unknown) continue;
    KeySet& set = index.keys_by_language[file.language];
    for (const auto& entry : file.entries) set.insert(lower_of(entry.key));
  }

  const KeySet* english = nullptr;
  if (auto found = index.keys_by_language.find(Language::English); found != index.keys_by_language.end())
    english = &found->second;
  for (const auto& file : files) {
    if (file.language == Language::Unknown) continue;
    const bool is_english = file.language == Language::English;
    for (const auto& entry : file.entries) {
      if (!entry.has_commands()) continue;
      const SharedKey& key = lower_of(entry.key);
      if (!is_english && english != nullptr && english->contains(key.view())) continue;
      auto stored = index.command_entries.find(key.view());
      if (stored != index.command_entries.end()) {
        if (is_english) stored->second = entry;
        continue;
      }
      index.command_entries.emplace(key, entry);
    }
  }

  if (filter) {
    std::erase_if(index.languages, [&](Language language) { return !language_wanted(filter, language); });
  }
  return index;
}

void merge_index(LocalisationIndex& index, const LocalisationIndex& other, const LanguageFilter& filter) {
  const KeySet* english = nullptr;
  if (auto found = index.keys_by_language.find(Language::English);
      found != index.keys_by_language.end() && !found->second.empty())
    english = &found->second;
  for (const auto& [key, entry] : other.command_entries) {
    if (english != nullptr && english->contains(key.view())) continue;
    if (index.command_entries.contains(key.view())) continue;
    index.command_entries.emplace(key, entry);
  }
  for (const Language language : other.languages) {
    const auto theirs = other.keys_by_language.find(language);
    if (theirs == other.keys_by_language.end()) continue;
    KeySet& set = index.keys_by_language[language];
    for (const SharedKey& key : theirs->second) {
      auto found = index.all_keys.find(key.view());
      if (found == index.all_keys.end()) found = index.all_keys.insert(key).first;
      set.insert(*found);
    }
    note_language(index, language, filter);
  }
}

void add_keys_by_language(LocalisationIndex& index, std::vector<std::pair<Language, std::vector<std::string>>> lists,
                          const LanguageFilter& filter) {
  for (auto& [language, keys] : lists) {
    KeySet& set = index.keys_by_language[language];
    for (const std::string& key : keys) set.insert(intern(index.all_keys, key));
    note_language(index, language, filter);
  }
}

std::vector<Language> missing_languages(const LocalisationIndex& index, std::string_view key) {
  if (index.keys_by_language.empty()) return index.languages;
  std::vector<Language> out;
  for (const Language language : index.languages) {
    const auto found = index.keys_by_language.find(language);
    if (found == index.keys_by_language.end() || !found->second.contains(key)) out.push_back(language);
  }
  return out;
}

std::vector<std::pair<std::string, std::vector<std::string>>> keys_by_language(
    std::span<const LocalisationFile> files) {
  boost::unordered_flat_map<Language, KeySet> sets;
  KeySet shared;
  for (const auto& file : files) {
    if (file.language == Language::Unknown) continue;
    KeySet& set = sets[file.language];
    for (const auto& entry : file.entries) set.insert(intern(shared, text::full_lower(entry.key)));
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  out.reserve(sets.size());
  for (const auto& [language, set] : sets) {
    std::vector<std::string> keys;
    keys.reserve(set.size());
    for (const SharedKey& key : set) keys.push_back(key.str());
    out.emplace_back(std::string(language_name(language)), std::move(keys));
  }
  return out;
}

}  // namespace service
}  // namespace qelvok::localization
