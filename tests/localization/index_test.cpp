/*
 * Checks how parsed files become an index of lower-cased keys grouped by language, with one entry
 * kept for each key whose text has commands. Files are built by hand with `file_of` and
 * `with_command`, so no parser is involved. The tests cover the language filter, the sharing of
 * key strings between sets, which entry wins when a key is defined several times, and what a merge
 * or an added key list changes.
 */
#include "localization/index.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "test_files.hpp"

namespace {

using namespace qelvok::localization;
namespace t = qelvok::localization::testing;

LocalisationFile file_of(Language language, std::vector<LocalisationEntry> entries) {
  LocalisationFile file;
  file.language = language;
  file.path = std::string(language_name(language)) + ".yml";
  file.entries = std::move(entries);
  return file;
}

LocalisationEntry with_command(std::string key, std::string command) {
  LocalisationEntry e = t::entry(std::move(key));
  e.commands.push_back(std::move(command));
  return e;
}

using Languages = std::vector<Language>;

TEST(LocalisationIndexTest, LanguagesFilterAndMissing) {
  // The order is deliberate: French comes first and appears again, one key differs only in case
  // between languages, and one file has no known language.
  const std::vector<LocalisationFile> files = {
      file_of(Language::French, {t::entry("Only_French"), t::entry("Both")}),
      file_of(Language::English, {t::entry("BOTH"), t::entry("Σίσυφος")}),
      file_of(Language::French, {}),
      file_of(Language::Unknown, {t::entry("ghost")}),
  };
  const auto index = service::build_index(files, std::nullopt);
  // Languages stand once each in the order they are first met, and Unknown is left out together
  // with its keys.
  EXPECT_EQ(index.languages, (Languages{Language::French, Language::English}));
  // "only_french", "both" and the Greek key; the two spellings of "both" fold into one.
  EXPECT_EQ(index.all_keys.size(), 3u);
  EXPECT_TRUE(index.has_key("both"));
  EXPECT_TRUE(index.has_key("σίσυφος"));  // full lower-casing, final sigma included
  EXPECT_FALSE(index.has_key("ghost"));
  EXPECT_TRUE(service::missing_languages(index, "both").empty());
  EXPECT_EQ(service::missing_languages(index, "only_french"), Languages{Language::English});
  // The query is not folded, so a key with a capital letter counts as missing from every language.
  EXPECT_EQ(service::missing_languages(index, "Both"), (Languages{Language::French, Language::English}));
  // Every set shares the one string of all_keys.
  const auto& english = index.keys_by_language.at(Language::English);
  EXPECT_EQ(english.find("both")->use_count(), index.all_keys.find("both")->use_count());
  // One reference each from `all_keys`, the French set and the English set.
  EXPECT_GE(index.all_keys.find("both")->use_count(), 3u);

  const auto filtered = service::build_index(files, std::vector<Language>{Language::English});
  EXPECT_EQ(filtered.languages, Languages{Language::English});
  // The filter limits `languages`, but the French set is still built.
  EXPECT_TRUE(filtered.keys_by_language.contains(Language::French));
  // An empty list lets no language through, whereas `nullopt` above means no filter.
  EXPECT_TRUE(service::build_index(files, std::vector<Language>{}).languages.empty());
  EXPECT_TRUE(service::missing_languages(LocalisationIndex{}, "x").empty());
}

TEST(LocalisationIndexTest, CommandEntryPrecedence) {
  const std::vector<LocalisationFile> files = {
      file_of(Language::French, {with_command("fr_only", "A"), with_command("FR_ONLY", "B"), with_command("shared", "F")}),
      file_of(Language::English, {with_command("Twice", "first"), t::entry("shared"), t::entry("plain")}),
      file_of(Language::English, {with_command("twice", "second")}),
  };
  const auto index = service::build_index(files, std::nullopt);
  ASSERT_NE(index.command_entry("fr_only"), nullptr);
  // Among the French entries the first one with commands is kept, so "B" is ignored.
  EXPECT_EQ(index.command_entry("fr_only")->commands, std::vector<std::string>{"A"});
  EXPECT_EQ(index.command_entry("fr_only")->key, "fr_only");
  ASSERT_NE(index.command_entry("twice"), nullptr);
  // For English it is the reverse: the later file replaces "first".
  EXPECT_EQ(index.command_entry("twice")->commands, std::vector<std::string>{"second"});
  EXPECT_EQ(index.command_entry("shared"), nullptr);  // english defines it, without commands
  EXPECT_EQ(index.command_entry("plain"), nullptr);

  // Files given up to the index make the same one, their chosen entries' commands moved over.
  std::vector<LocalisationFile> given = files;
  // This call empties the commands of chosen entries, so it works on a copy and leaves `files` as
  // it was.
  const auto taken = service::build_index_taking_commands(given, std::nullopt);
  EXPECT_EQ(taken.languages, index.languages);
  EXPECT_EQ(taken.all_keys, index.all_keys);
  EXPECT_EQ(taken.keys_by_language, index.keys_by_language);
  EXPECT_EQ(taken.command_slots, index.command_slots);
  // Compares the entries by value, since each index returns pointers to its own.
  for (const auto& [key, slot] : index.command_slots)
    EXPECT_EQ(*taken.command_entry(key.view()), *index.command_entry(key.view()));
  EXPECT_TRUE(given[2].entries[0].commands.empty());                           // chosen: taken
  EXPECT_EQ(given[1].entries[0].commands, std::vector<std::string>{"first"});  // not chosen: kept
}

TEST(LocalisationIndexTest, MergeAndKeyLists) {
  auto index = service::build_index(
      std::vector<LocalisationFile>{file_of(Language::German, {t::entry("mine")}),
                                    file_of(Language::English, {with_command("mine", "Own"), t::entry("en")})},
      std::nullopt);
  const auto other = service::build_index(
      std::vector<LocalisationFile>{
          file_of(Language::Russian, {with_command("mine", "Theirs"), with_command("fresh", "New"), t::entry("en")}),
          file_of(Language::English, {t::entry("parent")})},
      std::nullopt);
  // The filter names the languages allowed in the result; Russian is new and is appended after the
  // two already held.
  service::merge_index(index, other, std::vector<Language>{Language::German, Language::English, Language::Russian});
  EXPECT_EQ(index.languages, (Languages{Language::German, Language::English, Language::Russian}));
  // English already defines "mine", so the Russian entry does not replace its commands, while
  // "fresh" is new and brings its own.
  EXPECT_EQ(index.command_entry("mine")->commands, std::vector<std::string>{"Own"});
  EXPECT_EQ(index.command_entry("fresh")->commands, std::vector<std::string>{"New"});
  EXPECT_TRUE(index.has_key("parent"));
  EXPECT_TRUE(index.has_key("fresh"));
  // A key both hold keeps the receiving index's string.
  EXPECT_GE(index.all_keys.find("en")->use_count(), 3u);

  // Polish is not in the filter, so its keys are stored but it does not join `languages`; Turkish
  // does both.
  service::add_keys_by_language(index, {{Language::Turkish, {"tr_key"}}, {Language::Polish, {"pl_key"}}},
                                std::vector<Language>{Language::Turkish});
  EXPECT_EQ(index.languages.back(), Language::Turkish);
  EXPECT_TRUE(index.keys_by_language.at(Language::Polish).contains("pl_key"));
  EXPECT_TRUE(index.has_key("tr_key"));
}

TEST(LocalisationIndexTest, KeysByLanguage) {
  const std::vector<LocalisationFile> files = {
      file_of(Language::English, {t::entry("My_Key"), t::entry("my_key"), t::entry("b")}),
      file_of(Language::English, {t::entry("c")}),
      file_of(Language::German, {}),
      file_of(Language::Unknown, {t::entry("z")}),
  };
  auto result = service::keys_by_language(files);
  // The test relies on no order of languages or keys, so both are sorted before comparing.
  std::sort(result.begin(), result.end());
  // English and German only: Unknown is dropped, while German stays with an empty list because its
  // file was seen.
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].first, "english");
  std::sort(result[0].second.begin(), result[0].second.end());
  // "My_Key" and "my_key" fold into one key, and "c" comes from the second English file.
  EXPECT_EQ(result[0].second, (std::vector<std::string>{"b", "c", "my_key"}));
  EXPECT_EQ(result[1].first, "german");
  EXPECT_TRUE(result[1].second.empty());
  EXPECT_TRUE(service::keys_by_language(std::vector<LocalisationFile>{file_of(Language::Unknown, {})}).empty());
}

}  // namespace
