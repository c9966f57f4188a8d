// The base game's texts and key locations: the bundle holds them as base-game entries, and a
// rebuild that starts its tables from the bundle's gives the same lists as filling the
// workspace's entries first and appending the bundle's after them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "localization/index.hpp"
#include "localization/service.hpp"
#include "lsp/core/state.hpp"
#include "lsp/loc/loc_collection.hpp"
#include "lsp/loc_state/loc_bundles.hpp"
#include "lsp/loc_state/loc_rebuild.hpp"
#include "lsp/loc_state/loc_state.hpp"

namespace qelvok::lsp::scan::loc {
namespace {

namespace fs = std::filesystem;
using localization::Language;

using TextItem = std::tuple<std::string, Language, bool, std::string>;  // text, language, base game, file
using PlaceItem = std::tuple<std::string, std::uint32_t, bool>;         // file, line, base game

// Turns a table into plain values that can be compared: slot numbers may differ between two tables
// filled in different ways, so they are replaced by the file's URI and flag. The order inside a
// key's list is kept and therefore compared too.
std::map<std::string, std::vector<TextItem>> text_lists(const LocText& table) {
  std::map<std::uint32_t, std::string> files;
  // Texts find their file by slot number, so by_path is turned round. A slot without a path there
  // gives an empty name below, because operator[] adds the missing element.
  for (const auto& [uri, slot] : table.by_path) files[slot] = uri.str();
  std::map<std::string, std::vector<TextItem>> out;
  for (const auto& [key, list] : table.by_key) {
    // The key is added before its entries are tested, so a key whose entries are all dead still
    // appears, with an empty list, and counts in the comparison.
    auto& items = out[key.str()];
    for (const auto& entry : list)
      if (table.is_live(entry))
        items.emplace_back(entry.text, entry.language, table.slots[entry.slot].base_game, files[entry.slot]);
  }
  return out;
}

// The same view for key locations; here the slot holds its own path, so no reverse map is needed.
std::map<std::string, std::vector<PlaceItem>> place_lists(const LocLocations& table) {
  std::map<std::string, std::vector<PlaceItem>> out;
  for (const auto& [key, list] : table.by_key) {
    auto& items = out[key.str()];
    for (const auto& place : list)
      if (table.is_live(place))
        items.emplace_back(table.slots[place.slot].path.str(), place.line, table.slots[place.slot].base_game);
  }
  return out;
}

// Per file URI: the keys counted in its slot and its base-game flag.
std::map<std::string, std::pair<std::uint32_t, bool>> slot_counts(const LocLocations& table) {
  std::map<std::string, std::pair<std::uint32_t, bool>> out;
  for (const auto& [uri, slot] : table.by_path) out[uri.str()] = {table.slots[slot].key_count, table.slots[slot].base_game};
  return out;
}

// Compares the live content in order, the per-file key counts and the live totals. Totals are
// taken after subtracting the dead entries, since two equal tables may have gathered different
// numbers of dead ones on the way.
void expect_same_tables(const LocText& texts, const LocLocations& locations, const LocText& expected_texts,
                        const LocLocations& expected_locations) {
  EXPECT_EQ(text_lists(texts), text_lists(expected_texts));
  EXPECT_EQ(place_lists(locations), place_lists(expected_locations));
  EXPECT_EQ(slot_counts(locations), slot_counts(expected_locations));
  EXPECT_EQ(texts.total_entries - texts.dead_entries, expected_texts.total_entries - expected_texts.dead_entries);
  EXPECT_EQ(locations.total_keys - locations.dead_keys, expected_locations.total_keys - expected_locations.dead_keys);
}

// Appends every live text and location of a bundle's tables as base-game entries, one by one.
void append_one_by_one(const LocText& from_texts, const LocLocations& from_locations, LocText& texts,
                       LocLocations& locations) {
  // Goes through the plain insert calls to get a simple reference result for the bulk-filled
  // tables. Keys may come in any order, but the entries of one key keep theirs, and that order is
  // what the comparison looks at. The texts are stored without a file, the locations with the path
  // of their slot.
  for (const auto& [key, list] : from_texts.by_key)
    for (const auto& entry : list)
      if (from_texts.is_live(entry)) texts.insert_base_game(key, entry.language, entry.text);
  for (const auto& [key, list] : from_locations.by_key)
    for (const auto& place : list)
      if (from_locations.is_live(place))
        locations.append_base_game_location(key, from_locations.slots[place.slot].path, place.line);
}

// Parses in the order given and joins the results, as one document can yield several files. The
// order matters to the callers, because it decides the order of a key's entries.
std::vector<localization::LocalisationFile> parse_documents(
    const std::vector<std::pair<std::string, std::string>>& documents) {
  std::vector<localization::LocalisationFile> out;
  for (const auto& [path, text] : documents) {
    auto result = localization::service::parse_loc_document(path, text, 1);
    // std::get throws when the parser returned its other alternative, so a document that does not
    // parse fails the test instead of being left out.
    for (auto& file : std::get<std::vector<localization::LocalisationFile>>(result)) out.push_back(std::move(file));
  }
  return out;
}

// Keys met in several files and languages, a preferred (English) file after a French one, a key
// twice in one file, a CSV document of four languages, empty texts and upper-case keys.
const std::vector<std::pair<std::string, std::string>> kBaseDocuments = {
    {"/game/localisation/french/a_l_french.yml", "l_french:\n shared:0 \"fr shared\"\n fr_only:0 \"fr\"\n Upper:0 \"U\"\n"},
    {"/game/localisation/english/b_l_english.yml",
     "l_english:\n shared:0 \"en shared\"\n twice:0 \"one\"\n twice:1 \"two\"\n empty:0 \"\"\n UPPER:0 \"u\"\n"},
    {"/game/localisation/english/c_l_english.yml", "l_english:\n shared:0 \"en again\"\n c_only:0 \"c\"\n"},
    {"/game/localisation/german/d_l_german.yml", "l_german:\n c_only:0 \"de\"\n de_only:0 \"d\"\n"},
    {"/game/localisation/e.csv", "shared;csv en;csv fr;csv de;x;csv es\ncsv_only;a;b;c;x;d\n"},
};

// Builds the expected tables by replaying ordinary ones entry by entry, then checks that the bulk
// collectors give the same. Two preferred languages, each with and without all languages kept,
// make four rounds, and the trace text names the round that failed.
TEST(BaseGameLocTables, BundleTablesAreTheOneLocationTablesAppended) {
  const auto files = parse_documents(kBaseDocuments);
  const auto index = localization::service::build_index(files, std::nullopt);
  for (const Language preferred : {Language::English, Language::French}) {
    for (const bool keep_all : {false, true}) {
      SCOPED_TRACE(std::string(localization::language_name(preferred)) + (keep_all ? " all" : ""));
      LocText one_texts;
      LocLocations one_locations;
      // These are the source of the expectation: tables filled by the general collector from the
      // same files and index, which must have the same preferred language and keep_all as the
      // calls under test.
      loc_locations::collect_from_files(files, &index, preferred, keep_all, false, one_texts, one_locations);
      LocText expected_texts;
      LocLocations expected_locations;
      append_one_by_one(one_texts, one_locations, expected_texts, expected_locations);

      LocText texts;
      LocLocations locations;
      loc_locations::collect_base_game_tables(files, &index, preferred, keep_all, texts, locations);
      expect_same_tables(texts, locations, expected_texts, expected_locations);
      // Two empty tables would also be equal, so this makes sure that something was collected.
      EXPECT_FALSE(text_lists(texts).empty());

      // Filled twice at once, both pairs are those tables (the texts are copied, not taken).
      LocText texts_a, texts_b;
      LocLocations locations_a, locations_b;
      loc_locations::collect_base_game_tables_twice(files, &index, preferred, keep_all, texts_a, locations_a, texts_b,
                                                    locations_b);
      // Both pairs are checked in full: had a text been moved into one of them, it would be
      // missing from the other.
      expect_same_tables(texts_a, locations_a, expected_texts, expected_locations);
      expect_same_tables(texts_b, locations_b, expected_texts, expected_locations);
    }
  }
}

// Gives a test its own directory with "mod" as the workspace and "game" as the base game, and a
// server state whose settings point at both. Tests write their files there and compare a rebuild's
// tables with ones put together by the simple route.
class BaseGameLocRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs out of each other's directories.
    base_ = fs::temp_directory_path() / ("qelvok-base-loc-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left behind.
    fs::remove_all(base_);
    fs::create_directories(base_);
    // Canonical needs an existing path, so it follows the creation. It resolves symbolic links in
    // the temporary path, so that the paths given here and those found on disk are spelled alike.
    base_ = fs::canonical(base_);
    state_ = ServerState::create();
    // Held to the end of SetUp, over both writes to the settings.
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.roots.workspace_folders = {base_ / "mod"};
    state_->settings.roots.base_game_dir = base_ / "game";
  }
  void TearDown() override {
    // With an error code the removal does not throw when it fails, so it cannot turn a passed test
    // into a failed one.
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  fs::path write(const fs::path& relative, const std::string& text) {
    // The argument must be relative: joining an absolute path would replace base_ and write
    // outside the test's directory.
    const fs::path path = base_ / relative;
    fs::create_directories(path.parent_path());
    // Binary mode keeps the byte order mark and line ends as written. The stream is a temporary,
    // so the file is closed and complete before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::shared_ptr<const LocBundle> base_bundle() {
    std::lock_guard lock(state_->workspace_loc->base_game_loc_cache_mutex);
    const auto& cache = state_->workspace_loc->base_game_loc_cache;
    // Hands out a shared pointer, so the bundle stays alive after the lock is released and even
    // after the cache is reset. It is null while nothing has been cached.
    return cache ? cache->bundle : nullptr;
  }
  // The rebuild's tables against the workspace's entries filled first and the bundle's appended.
  void expect_workspace_then_bundle(const WorkspaceLocBuild& build, bool keep_all) {
    const auto bundle = base_bundle();
    // Inside a helper a failed ASSERT leaves just this function; the calling test goes on.
    ASSERT_TRUE(bundle);
    LocText texts;
    LocLocations locations;
    // Uses the files and the index of the build itself, so that nothing but the way the tables
    // were filled can differ. English has to match the preferred language of the rebuild, which
    // inputs() leaves at its default.
    loc_locations::collect_from_files(build.parsed_files, &build.index, Language::English, keep_all, true, texts,
                                      locations);
    append_one_by_one(bundle->texts, bundle->locations, texts, locations);
    expect_same_tables(build.texts, build.locations, texts, locations);
  }
  // Lists the workspace's files alone. The game directory reaches the rebuild through the settings
  // of the server, which is passed as a raw pointer and must outlive the call.
  LocRebuildInputs inputs(std::vector<fs::path> workspace, bool keep_all) {
    LocRebuildInputs in;
    in.server = state_.get();
    in.discovered.workspace_files = std::move(workspace);
    in.languages.keep_all_languages = keep_all;
    in.budget = kLocScanBudget;
    return in;
  }

  fs::path base_;
  std::shared_ptr<ServerState> state_;
};

TEST_F(BaseGameLocRebuild, TablesStartedFromTheBundleEqualTheWorkspaceThenTheBundle) {
  // The document paths start with a slash; relative_path drops it, so that they land below base_
  // instead of at the root of the disk. The three bytes in front are the UTF-8 byte order mark.
  for (const auto& [path, text] : kBaseDocuments) write(fs::path(path).relative_path(), "\xEF\xBB\xBF" + text);
  // The workspace repeats base-game keys (shared, c_only, de_only), defines "shared" twice in one
  // file and in a second language, and adds a key of its own, so that the merge order shows in the
  // lists.
  const std::vector<fs::path> workspace = {
      write("mod/localisation/english/m_l_english.yml",
            "l_english:\n shared:0 \"mine\"\n mod_key:0 \"m\"\n c_only:0 \"mod c\"\n shared:0 \"mine again\"\n"),
      write("mod/localisation/french/m_l_french.yml", "l_french:\n shared:0 \"mon\"\n de_only:0 \"fr d\"\n"),
  };
  for (const bool keep_all : {false, true}) {
    SCOPED_TRACE(keep_all ? "all languages" : "preferred only");
    {
      // Empties the cache so that the first rebuild of this round makes a bundle for its own
      // keep_all value. The inner block frees the mutex again before base_bundle locks it.
      std::lock_guard lock(state_->workspace_loc->base_game_loc_cache_mutex);
      state_->workspace_loc->base_game_loc_cache.reset();
    }
    auto first = rebuild_workspace_loc(inputs(workspace, keep_all));  // the bundle is built
    ASSERT_TRUE(first) << first.error().fmt();
    expect_workspace_then_bundle(first.value(), keep_all);
    auto second = rebuild_workspace_loc(inputs(workspace, keep_all));  // the bundle is kept
    ASSERT_TRUE(second) << second.error().fmt();
    expect_workspace_then_bundle(second.value(), keep_all);
    // The workspace's definitions come first.
    const auto* places = second.value().locations.locations("shared");
    // The lookup gives a null pointer for an unknown key, and the next lines dereference it.
    ASSERT_NE(places, nullptr);
    EXPECT_FALSE(second.value().locations.slots[places->front().slot].base_game);
    // "shared" is defined on both sides, so the list starts with a workspace slot and ends with a
    // base-game one.
    EXPECT_TRUE(second.value().locations.slots[places->back().slot].base_game);
  }
}

// The same file is listed as a workspace file and also lies in the game directory, so one URI
// comes in from both sides.
TEST_F(BaseGameLocRebuild, AWorkspaceFileThatIsABaseGameFileKeepsOneSlot) {
  const fs::path file = write("game/localisation/english/both_l_english.yml",
                              "\xEF\xBB\xBFl_english:\n both:0 \"b\"\n other:0 \"o\"\n");
  auto build = rebuild_workspace_loc(inputs({file}, false));
  ASSERT_TRUE(build) << build.error().fmt();
  expect_workspace_then_bundle(build.value(), false);
  // The file defines the key once, yet two places are expected: one from the workspace and one
  // appended from the bundle.
  EXPECT_EQ(build.value().locations.locations("both")->size(), 2u);
}

}  // namespace
}  // namespace qelvok::lsp::scan::loc
