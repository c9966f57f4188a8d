#include "localization/index.hpp"

#include <algorithm>
#include <cstdint>

#include "localization/text.hpp"
#include "support/parallel.hpp"

namespace qelvok::localization {
namespace {

const SharedKey& intern(KeySet& all_keys, std::string_view lower) {
  auto found = all_keys.find(lower);
  if (found == all_keys.end()) found = all_keys.insert(SharedKey(lower)).first;
  return *found;
}

// What the index keeps of an entry with commands: its key, position and version and its
// commands, the parts the command checks read. The value and its references stay with the
// file (a value is most of an entry's bytes).
LocalisationEntry command_part(const LocalisationEntry& entry) {
  LocalisationEntry part;
  part.key = entry.key;
  part.commands = entry.commands;
  part.command_chains = entry.command_chains;
  part.version = entry.version;
  part.key_position = entry.key_position;
  return part;
}

// The same, moving the commands and chains out of an entry whose file gives them up.
LocalisationEntry taken_command_part(LocalisationEntry& entry) {
  LocalisationEntry part;
  part.key = entry.key;
  part.commands = std::move(entry.commands);
  part.command_chains = std::move(entry.command_chains);
  part.version = entry.version;
  part.key_position = entry.key_position;
  return part;
}

// Copies (or, with `take_commands`, takes) those parts of the entries into `to`, in order, on the
// worker threads (the copies are mostly allocation). Every entry is listed once.
void copy_entries(std::span<const LocalisationEntry* const> from,
                  std::vector<std::shared_ptr<const LocalisationEntry>>& to, bool take_commands) {
  to.resize(from.size());
  support::parallel_for(std::size_t{0}, from.size(), 512, [&](std::size_t i) {
    // The entries are then those of files the caller handed over as changeable.
    to[i] = std::make_shared<const LocalisationEntry>(
        take_commands ? taken_command_part(const_cast<LocalisationEntry&>(*from[i])) : command_part(*from[i]));
  });
}

// Adds every key of `from` to `into`. A key `into` holds keeps its string; any other key that
// `strings` holds goes in as the string there. A smaller `into` is replaced by a copy of `from`
// into which its own keys go back, so the union of a workspace's few keys with a base game's many
// costs one copy (no lookups) and a few insertions.
// Puts `key` in `set`, replacing an equal key held as another string.
void adopt_key(KeySet& set, const SharedKey& key) {
  auto [at, inserted] = set.insert(key);
  if (!inserted && !at->same_storage(key)) {
    set.erase(at);
    set.insert(key);
  }
}

void add_all_keys(KeySet& into, const KeySet& from, const KeySet& strings) {
  if (from.empty()) return;
  if (into.size() >= from.size()) {
    for (const SharedKey& key : from) {
      if (into.contains(key.view())) continue;
      const auto found = strings.find(key.view());
      into.insert(found == strings.end() ? key : *found);
    }
    return;
  }
  const auto adopt = [&into](const SharedKey& key) { adopt_key(into, key); };
  KeySet own = std::move(into);
  into = from;
  for (const SharedKey& key : own) adopt(key);
  if (strings.empty()) return;
  std::vector<SharedKey> shared;
  if (strings.size() <= into.size()) {
    for (const SharedKey& key : strings)
      if (into.contains(key.view())) shared.push_back(key);
  } else {
    for (const SharedKey& key : into)
      if (const auto found = strings.find(key.view()); found != strings.end()) shared.push_back(*found);
  }
  for (const SharedKey& key : shared) adopt(key);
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

namespace {

LocalisationIndex build_index_from(std::span<const LocalisationFile> files, const LanguageFilter& filter,
                                   bool take_commands) {
  LocalisationIndex index;
  // Entry counts, so that the sets and maps are sized once instead of rehashed while they grow;
  // the map of sets gets every language met, so that it no longer changes once they are filled.
  boost::unordered_flat_map<Language, std::size_t> entries_by_language;
  std::size_t entries = 0;
  std::size_t with_commands = 0;
  for (const auto& file : files) {
    if (file.language == Language::Unknown) continue;
    if (std::find(index.languages.begin(), index.languages.end(), file.language) == index.languages.end())
      index.languages.push_back(file.language);
    entries_by_language[file.language] += file.entries.size();
    entries += file.entries.size();
    for (const auto& entry : file.entries)
      if (entry.has_commands()) ++with_commands;
  }
  for (const auto& [language, count] : entries_by_language) index.keys_by_language[language];
  index.all_keys.reserve(entries);

  // Every key once in `all_keys`; `interned` holds, per entry of a file of known language (in
  // file and line order), its key's string there. The strings are made on the worker threads,
  // file by file (lower-casing, allocating and copying them is most of the work), and then put
  // in the set in order, where a key already there keeps its first string. The set is sized for
  // every entry, so it never rehashes here and the pointers stay valid.
  std::vector<std::vector<SharedKey>> made(files.size());
  support::parallel_for(std::size_t{0}, files.size(), 16, [&](std::size_t f) {
    const LocalisationFile& file = files[f];
    if (file.language == Language::Unknown) return;
    std::vector<SharedKey>& keys = made[f];
    keys.reserve(file.entries.size());
    std::string scratch;
    for (const auto& entry : file.entries) keys.emplace_back(text::full_lower(entry.key, scratch));
  });
  std::vector<const SharedKey*> interned;
  interned.reserve(entries);
  for (auto& keys : made) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // The text a few keys ahead is fetched while this one is hashed and placed.
      if (i + 8 < keys.size()) __builtin_prefetch(keys[i + 8].view().data());
      interned.push_back(&*index.all_keys.insert(std::move(keys[i])).first);
    }
  }
  made = {};

  // Each language's set, sharing the strings of `all_keys`: a copy of it when one language
  // defines every key, else one task per language. The English task then chooses the entry that
  // stands for each key with commands, as it needs the English set.
  const auto fill_language = [&](Language language) {
    KeySet& set = index.keys_by_language.find(language)->second;
    set.reserve(entries_by_language.find(language)->second);
    std::size_t at = 0;
    for (const auto& file : files) {
      if (file.language == Language::Unknown) continue;
      if (file.language == language)
        for (std::size_t i = 0; i < file.entries.size(); ++i) set.insert(*interned[at + i]);
      at += file.entries.size();
    }
  };
  std::vector<const LocalisationEntry*> chosen;
  const auto choose_entries = [&] {
    const KeySet* english = nullptr;
    if (auto found = index.keys_by_language.find(Language::English); found != index.keys_by_language.end())
      english = &found->second;
    chosen.reserve(with_commands);
    index.command_slots.reserve(with_commands);
    std::size_t at = 0;
    for (const auto& file : files) {
      if (file.language == Language::Unknown) continue;
      const bool is_english = file.language == Language::English;
      for (const auto& entry : file.entries) {
        const SharedKey& key = *interned[at++];
        if (!entry.has_commands()) continue;
        if (!is_english && english != nullptr && english->contains(key.view())) continue;
        const auto [slot, inserted] = index.command_slots.try_emplace(key, chosen.size());
        if (inserted)
          chosen.push_back(&entry);
        else if (is_english)
          chosen[slot->second] = &entry;
      }
    }
  };
  if (index.languages.size() == 1) {
    // The one language's set is a copy of `all_keys`, made while the entries are chosen: the
    // choice reads no set, as no file of another language weighs against English.
    support::TaskGroup copying;
    copying.run([&] { index.keys_by_language.find(index.languages.front())->second = index.all_keys; });
    choose_entries();
    copying.wait();
  } else {
    // The map of sets is complete before the tasks start: each task changes only its own set.
    support::parallel_for(std::size_t{0}, index.languages.size(), [&](std::size_t i) {
      const Language language = index.languages[i];
      fill_language(language);
      if (language == Language::English) choose_entries();
    });
    if (!index.keys_by_language.contains(Language::English)) choose_entries();
  }
  interned = {};
  copy_entries(chosen, index.command_entries, take_commands);

  if (filter) {
    std::erase_if(index.languages, [&](Language language) { return !language_wanted(filter, language); });
  }
  return index;
}

}  // namespace

namespace service {

LocalisationIndex build_index(std::span<const LocalisationFile> files, const LanguageFilter& filter) {
  return build_index_from(files, filter, false);
}

LocalisationIndex build_index_taking_commands(std::span<LocalisationFile> files, const LanguageFilter& filter) {
  return build_index_from(files, filter, true);
}

void merge_index(LocalisationIndex& index, const LocalisationIndex& other, const LanguageFilter& filter) {
  // The unions: each language's set takes the other's keys (a key `all_keys` holds as its string
  // there), then `all_keys` every key of the languages merged. The map of sets gets its new
  // languages first, so that it no longer changes while the sets are filled side by side, each by
  // its own task.
  std::vector<std::pair<KeySet*, const KeySet*>> unions;
  std::size_t english_union = SIZE_MAX;
  for (const Language language : other.languages) {
    const auto theirs = other.keys_by_language.find(language);
    if (theirs == other.keys_by_language.end()) continue;
    if (language == Language::English) english_union = unions.size();
    unions.emplace_back(&index.keys_by_language[language], &theirs->second);
  }

  // The other's command entries for the keys the index does not define in english (as it stood
  // before the merge): placed by the task of the english union before that union runs.
  const KeySet* english = nullptr;
  if (auto found = index.keys_by_language.find(Language::English);
      found != index.keys_by_language.end() && !found->second.empty())
    english = &found->second;
  const auto merge_command_entries = [&] {
    index.command_entries.reserve(index.command_entries.size() + other.command_entries.size());
    index.command_slots.reserve(index.command_slots.size() + other.command_slots.size());
    for (const auto& [key, slot] : other.command_slots) {
      if (english != nullptr && english->contains(key.view())) continue;
      if (index.command_slots.try_emplace(key, index.command_entries.size()).second)
        index.command_entries.push_back(other.command_entries[slot]);
    }
  };

  // `all_keys` holds exactly the keys of the sets of the languages: when every language is
  // merged, the union of their sets is the other's `all_keys`. When the index holds fewer keys,
  // that union is a copy of the other's into which the index's own keys go back, made beside the
  // language unions (which only read `all_keys`) and put in place once they are done.
  bool every_language = true;
  for (const auto& [language, set] : other.keys_by_language)
    if (std::find(other.languages.begin(), other.languages.end(), language) == other.languages.end())
      every_language = false;
  const bool all_keys_beside = every_language && !other.all_keys.empty() && index.all_keys.size() < other.all_keys.size();
  KeySet all_keys_union;
  const std::size_t command_task = english_union == SIZE_MAX ? unions.size() : english_union;
  const std::size_t tasks = unions.size() + (english_union == SIZE_MAX ? 1 : 0) + (all_keys_beside ? 1 : 0);
  support::parallel_for(std::size_t{0}, tasks, std::size_t{1}, [&](std::size_t i) {
    if (i == command_task) merge_command_entries();
    if (i < unions.size()) {
      add_all_keys(*unions[i].first, *unions[i].second, index.all_keys);
    } else if (all_keys_beside && i == tasks - 1) {
      all_keys_union = other.all_keys;
      for (const SharedKey& key : index.all_keys) adopt_key(all_keys_union, key);
    }
  });
  if (all_keys_beside) {
    index.all_keys = std::move(all_keys_union);
  } else if (every_language) {
    add_all_keys(index.all_keys, other.all_keys, KeySet());
  } else {
    for (const auto& [into, from] : unions)
      for (const SharedKey& key : *from)
        if (!index.all_keys.contains(key.view())) index.all_keys.insert(key);
  }
  for (const Language language : other.languages) {
    if (other.keys_by_language.contains(language)) note_language(index, language, filter);
  }
}

void add_keys_by_language(LocalisationIndex& index, std::span<const KeyList> lists, const LanguageFilter& filter) {
  std::vector<char> missing;
  for (const KeyList& list : lists) {
    KeySet& set = index.keys_by_language[list.language];
    // A key the language's set holds already (and so `all_keys` too) changes nothing: those are
    // found on the worker threads, and only the others are added, in order.
    missing.assign(list.keys.size(), 0);
    support::parallel_for(std::size_t{0}, list.keys.size(), std::size_t{4096},
                          [&](std::size_t i) { missing[i] = set.contains(list.keys[i]) ? 0 : 1; });
    for (std::size_t i = 0; i < list.keys.size(); ++i)
      if (missing[i] != 0) set.insert(intern(index.all_keys, list.keys[i]));
    note_language(index, list.language, filter);
  }
}

void add_keys_by_language(LocalisationIndex& index, std::vector<std::pair<Language, std::vector<std::string>>> lists,
                          const LanguageFilter& filter) {
  std::vector<KeyList> views;
  views.reserve(lists.size());
  for (const auto& [language, keys] : lists) views.push_back(KeyList{language, keys});
  add_keys_by_language(index, views, filter);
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
  std::string scratch;
  for (const auto& file : files) {
    if (file.language == Language::Unknown) continue;
    KeySet& set = sets[file.language];
    for (const auto& entry : file.entries) set.insert(intern(shared, text::full_lower(entry.key, scratch)));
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
