// Features that read the localisation tables: the localised inlay title after a script value, and
// the file that receives a new localisation key.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "index/type_index.hpp"
#include "lsp/loc/loc_inlay_titles.hpp"
#include "lsp/loc/loc_key_target.hpp"
#include "lsp/navigation/helpers.hpp"
#include "lsp/access/paths.hpp"

namespace qelvok::lsp::test {
namespace {

using index::SharedText;
using localization::Language;

// ---- inlay titles ---------------------------------------------------------------------------

class InlayTitles : public ::testing::Test {
 protected:
  // Sets up one name for each case: my_event has two texts, Big_Name differs in case from its
  // text's key, long_one and exact_one lie on either side of the length limit, no_instance has a
  // text but no instance, and gone has an instance whose text is removed again.
  InlayTitles() {
    index::type_index::TypeCollection found;
    for (const char* name : {"my_event", "Big_Name", "long_one", "exact_one", "gone"}) {
      index::type_index::FoundInstance instance;
      instance.name = name;
      found["event"].push_back(std::move(instance));
    }
    types_.merge("events/a.txt", std::move(found));
    texts_.insert(SharedText("my_event"), "file:///m/a_l_english.yml", Language::English, "The Event");
    // Inserted after the workspace's text for the same key, so it must not be the one shown.
    texts_.insert_base_game(SharedText("my_event"), Language::English, "Base text");
    texts_.insert(SharedText("big_name"), "file:///m/a_l_english.yml", Language::English, "Big");
    // 60 letters and one accented letter make 61 characters but 62 bytes in UTF-8.
    texts_.insert(SharedText("long_one"), "file:///m/a_l_english.yml", Language::English,
                  std::string(60, 'x') + "é");
    texts_.insert(SharedText("exact_one"), "file:///m/a_l_english.yml", Language::English, std::string(60, 'y'));
    texts_.insert(SharedText("no_instance"), "file:///m/a_l_english.yml", Language::English, "Orphan");
    // Brings the table to 26 entries, so that the removal below takes out one of 27.
    for (int i = 0; i < 20; ++i) {
      texts_.insert(SharedText("filler" + std::to_string(i)), "file:///m/a_l_english.yml", Language::English, "f");
    }
    texts_.insert(SharedText("gone"), "file:///m/gone_l_english.yml", Language::English, "Gone");
    // Removing the file leaves the key without a live text, which a lookup must treat like having
    // none.
    texts_.remove_file("file:///m/gone_l_english.yml");
  }

  std::optional<protocol::InlayHint> title(const std::string& text, std::string_view token, bool bare = false,
                                           std::uint32_t column = 0, const char* encoding = "utf-16") {
    // The text is kept in a member declared before lines_, so it outlives the line table made from
    // it.
    text_ = text;
    lines_ = lines::DocumentLines::create(text_, encoding, qelvok::support::paths::TextSource::Editor);
    return loc_text::title_for_key(loc_text::TitleContext{lines_, types_, texts_}, token, 0, bare, column);
  }

  index::type_index::TypeIndex types_;
  LocText texts_;
  std::string text_;
  lines::DocumentLines lines_;
};

TEST_F(InlayTitles, TheFirstLiveTextFollowsTheValue) {
  const auto hint = title("fire = my_event", "my_event");
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->label, "The Event");
  // "fire = " takes 7 columns and the name 8, so the hint stands at 15, right after the value.
  EXPECT_EQ(hint->position, (protocol::Position{0, 15}));
  EXPECT_EQ(hint->padding_left, true);
  EXPECT_FALSE(hint->padding_right);
  EXPECT_FALSE(hint->kind);
}

TEST_F(InlayTitles, LabelsAreCutAfterSixtyCharacters) {
  // The limit counts characters: the 61st is dropped and an ellipsis takes its place.
  EXPECT_EQ(title("a = long_one", "long_one")->label, std::string(60, 'x') + "\u2026");
  // Exactly 60 characters are still shown whole.
  EXPECT_EQ(title("a = exact_one", "exact_one")->label, std::string(60, 'y'));
}

TEST_F(InlayTitles, NoHintWithoutAnInstanceALiveTextOrAWholeWord) {
  // It has a text, but no instance of that name was found.
  EXPECT_FALSE(title("a = no_instance", "no_instance"));
  // The instance is there, but its one text went with the removed file.
  EXPECT_FALSE(title("a = gone", "gone"));
  // The name is found just as the start of a longer word, which is no match.
  EXPECT_FALSE(title("a = my_event_x", "my_event"));
  // Without its quotes the token is empty, so there is no name to look up.
  EXPECT_FALSE(title("a = \"\"", "\"\""));
  EXPECT_FALSE(title("", "my_event"));
}

// The expected columns add up from the text. After the equals sign: 8 + 3 + 8 = 19. Bare from
// column 2: 2 + 8 = 10. Quoted: the name starts at 5 and the closing quote stands at 13. With
// carriage returns: 12 of them, 12 characters of the first entry and one more return put the
// second entry at 25, and its 12 characters end at 37; in parser columns that entry starts at 12,
// the column passed in.
TEST_F(InlayTitles, PlacementAfterTheEqualsQuotesCaseAndEncoding) {
  // The key is the same word: the hint goes after the value.
  EXPECT_EQ(title("my_event = my_event", "my_event")->position.character, 19u);
  // A bare value is searched from its own column.
  EXPECT_EQ(title("  my_event", "my_event", true, 2)->position.character, 10u);
  // Quoted: looked up without quotes, placed before the closing quote.
  EXPECT_EQ(title("x = \"my_event\"", "\"my_event\"")->position.character, 13u);
  // Upper case finds the lower-cased key; the hint follows the token as written.
  const auto upper = title("x = Big_Name", "Big_Name");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->label, "Big");
  EXPECT_EQ(upper->position.character, 12u);
  // The entry's column is a parser column (a lone carriage return takes none): the hint follows
  // the value of the entry at that column, not an earlier one.
  EXPECT_EQ(title(std::string(12, '\r') + "a = my_event\rb = my_event", "my_event", false, 12)->position.character,
            37u);
  // Columns are position units: the emoji before the value counts two UTF-16 units.
  EXPECT_EQ(title("\U0001F600 = my_event", "my_event")->position.character, 13u);
  // In UTF-32 the emoji is one unit, so 1 + 3 + 8 = 12; in UTF-16 it is two, which gives 13.
  EXPECT_EQ(title("\U0001F600 = my_event", "my_event", false, 0, "utf-32")->position.character, 12u);
}

// The word search returns the column where the word starts; the equals search returns the column
// just after the sign.
TEST(NavigationHelpers, WordsAndEquals) {
  using navigation::helpers::find_unquoted_equals;
  using navigation::helpers::find_word_in_line;
  EXPECT_EQ(find_word_in_line("my_event = { }", "my_event", 0), 0u);
  EXPECT_FALSE(find_word_in_line("has_my_event = yes", "my_event", 0));
  // A dot after the name joins it to a longer word, as the underscore does in the line above.
  EXPECT_FALSE(find_word_in_line("x = my_event.y", "my_event", 0));
  // Text after a hash sign is a comment and is not searched.
  EXPECT_FALSE(find_word_in_line("x = y # my_event", "my_event", 0));
  // Inside quotes the hash starts no comment, so the word is found at 7.
  EXPECT_EQ(find_word_in_line("x = \"# my_event\"", "my_event", 0), 7u);
  // A letter outside ASCII in front also counts as part of the word.
  EXPECT_FALSE(find_word_in_line("\u00e9foo", "foo", 0));
  // A start column past the end of the line finds nothing.
  EXPECT_FALSE(find_word_in_line("ab", "ab", 5));
  // The sign at 4 lies inside quotes and is passed over; the one at 8 counts, giving 9.
  EXPECT_EQ(find_unquoted_equals("a \"x=y\" = 1", 0), 9u);
  EXPECT_EQ(find_unquoted_equals("a \\\"x=y", 0), 6u);  // an escaped quote opens nothing
  EXPECT_FALSE(find_unquoted_equals("a = 1", 9));
}

// ---- target file for a new key --------------------------------------------------------------

class NewKeyTarget : public ::testing::Test {
 protected:
  // Places "game" beside "mod" and makes "mod" the sole root, so that files under "game" count as
  // outside the workspace.
  void SetUp() override {
    base_ = std::filesystem::temp_directory_path() /
            ("qelvok-target-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_ / "mod");
    std::filesystem::create_directories(base_ / "game");
    // Needs the directories to exist, so it comes after their creation; root_ is then derived from
    // the resolved path.
    base_ = std::filesystem::canonical(base_);
    root_ = base_ / "mod";
    roots_ = {root_};
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  // Creates a file that holds just a header and returns its path, ready to be put in discovered_.
  // It takes a full path, not one relative to the root.
  std::filesystem::path file(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "l_english:\n";
    return path;
  }
  void define(const std::string& key, const std::filesystem::path& path, bool base_game = false) {
    const SharedText uri(paths::path_to_uri_string(path));
    if (base_game) {
      locations_.append_base_game_location(SharedText(key), uri, 0);
    } else {
      locations_.insert_key(SharedText(key), uri, 0, false);
    }
  }
  std::optional<LocKeyTarget> choose(Language language, std::vector<std::string> related) {
    return loc_locations::choose_target_file(language, related, locations_, roots_, discovered_, root_);
  }

  std::filesystem::path base_;
  std::filesystem::path root_;
  access::RootList roots_;
  LocLocations locations_;
  std::vector<std::filesystem::path> discovered_;
};

// The related keys are tried in order: "missing" has no location, "BASE_KEY" lies in a base-game
// file, which may not be edited, so "My_Key" decides.
TEST_F(NewKeyTarget, ARelatedKeyDecidesWhenItsFileMayBeEdited) {
  const auto events = file(root_ / "localisation" / "events_l_english.yml");
  // The other English file comes first by path and would win a search by name, so the result shows
  // that the related key goes before it.
  discovered_ = {file(root_ / "localisation" / "aaa_l_english.yml"), events};
  define("base_key", file(base_ / "game" / "localisation" / "base_l_english.yml"), true);
  define("my_key", events);
  const auto target = choose(Language::English, {"missing", "BASE_KEY", "My_Key"});
  ASSERT_TRUE(target);
  // Keys are looked up without regard to case, but the target carries the name as the caller wrote
  // it.
  EXPECT_EQ(target->target,
            (decltype(target->target)(LocKeyTarget::NearKey{paths::path_to_uri_string(events), "My_Key"})));
}

TEST_F(NewKeyTarget, ExistingFilesByNameInPathOrder) {
  const auto b = file(root_ / "b" / "x_l_french.yml");
  const auto a = file(root_ / "a" / "y_l_french.yml");
  // Listed with b before a, so picking a shows that the order comes from the paths and not from
  // discovery. The third file is of another language and does not take part.
  discovered_ = {b, a, file(root_ / "c" / "z_l_english.yml")};
  const auto target = choose(Language::French, {});
  ASSERT_TRUE(target);
  EXPECT_EQ(std::get<LocKeyTarget::ExistingFile>(target->target).uri, paths::path_to_uri_string(a));

  // ASCII case is ignored and the header may be part of a longer name.
  discovered_ = {file(root_ / "Events_L_English.yml"), file(root_ / "l_englishx.yml")};
  // Both names contain the header, and the capital E sorts before the small l.
  EXPECT_EQ(std::get<LocKeyTarget::ExistingFile>(choose(Language::English, {})->target).uri,
            paths::path_to_uri_string(root_ / "Events_L_English.yml"));
}

TEST_F(NewKeyTarget, OtherwiseTheGeneratedFileUnlessOutsideTheWorkspace) {
  // The one French file lies outside the root, so it cannot be chosen and a new file in the
  // workspace is proposed instead.
  discovered_ = {file(root_ / "localisation" / "a_l_english.yml"),
                 file(base_ / "game" / "localisation" / "g_l_french.yml")};
  const auto french = choose(Language::French, {});
  ASSERT_TRUE(french);
  EXPECT_EQ(std::get<LocKeyTarget::NewFile>(french->target).uri,
            paths::path_to_uri_string(root_ / "localisation" / "qelvok_generated_l_french.yml"));
  // No file is there for this language either; the generated name takes its ending from the
  // language.
  EXPECT_EQ(std::get<LocKeyTarget::NewFile>(choose(Language::Default, {})->target).uri,
            paths::path_to_uri_string(root_ / "localisation" / "qelvok_generated_l_default.yml"));
  // Now the root_ argument is no longer inside the allowed roots, so the generated file would lie
  // outside them and no target is returned.
  roots_ = {base_ / "game"};
  // The game's French file would count as editable under the new root, so the list has to be
  // emptied to reach the case tested here.
  discovered_.clear();
  EXPECT_FALSE(choose(Language::French, {}));
}

}  // namespace
}  // namespace qelvok::lsp::test
