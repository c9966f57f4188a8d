// Merging indexes and adding key lists: the result holds the same keys, languages and command
// entries whichever of the two indexes is the larger, and key lists add only what is missing.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "localization/index.hpp"
#include "test_files.hpp"

namespace {

using namespace qelvok::localization;
namespace t = qelvok::localization::testing;

LocalisationFile merge_file(Language language, std::vector<std::string> keys, std::string command = {}) {
  LocalisationFile file;
  file.language = language;
  file.path = std::string(language_name(language)) + ".yml";
  for (auto& key : keys) {
    LocalisationEntry e = t::entry(std::move(key));
    if (!command.empty()) e.commands.push_back(command);
    file.entries.push_back(std::move(e));
  }
  return file;
}

std::set<std::string> texts_of(const KeySet& keys) {
  std::set<std::string> out;
  for (const auto& key : keys) out.insert(key.str());
  return out;
}

std::vector<std::string> numbered(const std::string& prefix, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// What a merge must give, key by key: every set the union of both, in the receiving order of
// languages.
void expect_union(const LocalisationIndex& merged, const LocalisationIndex& mine, const LocalisationIndex& theirs) {
  std::set<std::string> all = texts_of(mine.all_keys);
  for (const Language language : theirs.languages) {
    const auto found = theirs.keys_by_language.find(language);
    if (found == theirs.keys_by_language.end()) continue;
    const auto more = texts_of(found->second);
    all.insert(more.begin(), more.end());
    std::set<std::string> expected = more;
    if (const auto own = mine.keys_by_language.find(language); own != mine.keys_by_language.end()) {
      const auto before = texts_of(own->second);
      expected.insert(before.begin(), before.end());
    }
    EXPECT_EQ(texts_of(merged.keys_by_language.at(language)), expected) << language_name(language);
  }
  EXPECT_EQ(texts_of(merged.all_keys), all);
}

TEST(LocalisationIndexMerge, EitherSideLargerGivesTheUnionAndKeepsTheReceivingStrings) {
  const auto small = std::vector<LocalisationFile>{merge_file(Language::English, {"shared_0", "mine", "own_cmd"}, "Own"),
                                                   merge_file(Language::German, {"mine_de", "shared_1"})};
  std::vector<std::string> many = numbered("shared_", 400);
  many.push_back("own_cmd");
  const auto large = std::vector<LocalisationFile>{merge_file(Language::English, many, "Theirs"),
                                                   merge_file(Language::French, numbered("fr_", 300)),
                                                   merge_file(Language::German, {"shared_1", "de_only"})};
  for (const bool small_receives : {true, false}) {
    SCOPED_TRACE(small_receives ? "small receives" : "large receives");
    LocalisationIndex mine = service::build_index(small_receives ? small : large, std::nullopt);
    const LocalisationIndex theirs = service::build_index(small_receives ? large : small, std::nullopt);
    const LocalisationIndex before = service::build_index(small_receives ? small : large, std::nullopt);
    std::vector<SharedKey> own_strings(mine.all_keys.begin(), mine.all_keys.end());
    service::merge_index(mine, theirs, std::nullopt);
    expect_union(mine, before, theirs);
    // Every key the receiving index held keeps its string there.
    for (const SharedKey& key : own_strings) EXPECT_TRUE(mine.all_keys.find(key.view())->same_storage(key)) << key.str();
    // Languages: the receiving index's first, then the new ones in the other's order.
    std::vector<Language> expected_languages = before.languages;
    for (const Language language : theirs.languages)
      if (std::find(expected_languages.begin(), expected_languages.end(), language) == expected_languages.end())
        expected_languages.push_back(language);
    EXPECT_EQ(mine.languages, expected_languages);
    // The receiving English entry wins; keys English defines without commands take none from the other.
    ASSERT_NE(mine.command_entry("own_cmd"), nullptr);
    EXPECT_EQ(mine.command_entry("own_cmd")->commands, std::vector<std::string>{small_receives ? "Own" : "Theirs"});
    if (small_receives) {
      EXPECT_EQ(mine.command_entry("shared_0")->commands, std::vector<std::string>{"Own"});
      EXPECT_EQ(mine.command_entry("shared_5")->commands, std::vector<std::string>{"Theirs"});
    } else {
      // The other's English "mine" is no English key here: its entry comes over.
      ASSERT_NE(mine.command_entry("mine"), nullptr);
      EXPECT_EQ(mine.command_entry("mine")->commands, std::vector<std::string>{"Own"});
      EXPECT_EQ(mine.command_entry("shared_0")->commands, std::vector<std::string>{"Theirs"});
    }
  }
}

TEST(LocalisationIndexMerge, AFilteredOtherGivesOnlyTheKeysOfItsLanguages) {
  LocalisationIndex mine = service::build_index(std::vector<LocalisationFile>{merge_file(Language::English, {"a"})},
                                                std::nullopt);
  // Built with a filter: French is met (and has its set) but is not among the languages.
  const LocalisationIndex theirs = service::build_index(
      std::vector<LocalisationFile>{merge_file(Language::English, numbered("en_", 50)),
                                    merge_file(Language::French, {"fr_only", "en_1"})},
      std::vector<Language>{Language::English});
  service::merge_index(mine, theirs, std::nullopt);
  EXPECT_TRUE(mine.has_key("en_49"));
  EXPECT_TRUE(mine.has_key("en_1"));
  EXPECT_FALSE(mine.has_key("fr_only"));
  EXPECT_FALSE(mine.keys_by_language.contains(Language::French));
  EXPECT_EQ(mine.all_keys.size(), 51u);
}

TEST(LocalisationIndexMerge, KeyListsAddOnlyWhatIsMissingInOrder) {
  LocalisationIndex index = service::build_index(
      std::vector<LocalisationFile>{merge_file(Language::English, {"held", "also_held"})}, std::nullopt);
  const SharedKey held = *index.all_keys.find(std::string_view("held"));
  const std::vector<std::string> english = {"held", "new_one", "new_one", "also_held"};
  const std::vector<std::string> french = {"held", "fr_key"};
  const std::vector<std::string> english_again = {"later"};
  const std::vector<service::KeyList> lists = {
      {Language::English, english}, {Language::French, french}, {Language::English, english_again}};
  service::add_keys_by_language(index, lists, std::vector<Language>{Language::English});
  EXPECT_EQ(texts_of(index.keys_by_language.at(Language::English)),
            (std::set<std::string>{"held", "also_held", "new_one", "later"}));
  EXPECT_EQ(texts_of(index.keys_by_language.at(Language::French)), (std::set<std::string>{"held", "fr_key"}));
  EXPECT_EQ(index.all_keys.size(), 5u);
  // A key already held keeps its one string everywhere.
  EXPECT_TRUE(index.keys_by_language.at(Language::French).find(std::string_view("held"))->same_storage(held));
  EXPECT_TRUE(index.all_keys.find(std::string_view("held"))->same_storage(held));
  EXPECT_EQ(index.languages, std::vector<Language>{Language::English});
}

}  // namespace
