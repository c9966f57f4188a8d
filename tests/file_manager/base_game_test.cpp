// The base game's scripts merged into one index, all or nothing, through the parse cache; and the
// lists that go with that index, with the files a mod replaces left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "file_manager/driver/base_game.hpp"
#include "index/variables.hpp"
#include "info/workspace_info.hpp"
#include "rules/load.hpp"
#include "support/hash.hpp"
#include "temp_tree.hpp"

namespace fm = qelvok::file_manager;
namespace drv = qelvok::file_manager::driver;
namespace ti = qelvok::index::type_index;
namespace vc = qelvok::index::vanilla_cache;
namespace fs = std::filesystem;
using fm::testing::TempTree;

namespace {

// Builds a small base game in a temporary tree and checks the merge of its scripts into one type
// index, then the payload lists drawn from that index and the tree. SetUp loads the rules through
// strings_, and inputs hands the same table and rules to each run. The merge comes before the
// lists, which take its index, and both calls should get the same shadow set or they would
// disagree on the files that count. The cached runs use a parse cache faked with a map, so stores
// and prunes can be counted.
class BaseGameScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is relative, so the tests need the directory that holds tests/ as their working
    // directory.
    rules_ = std::make_shared<const qelvok::rules::RuleSet>(
        qelvok::rules::load_rules("tests/fixtures/base_game/rules", strings_, qelvok::rules::kRulesScanBudget).rules);
    // One script feeds several lists: base_var for the variables, base_flag for the flag values,
    // and quiet_event, which hide = yes puts under event.hidden.
    game_.file("events/base.txt",
               "base_event = {\n"
               "    immediate = {\n"
               "        set_variable = { var = base_var value = 1 }\n"
               "        set_flag = base_flag\n"
               "    }\n"
               "}\n"
               "quiet_event = { hide = yes }\n");
    // A replace path takes out only the files directly in its folder: hidden.txt goes, while
    // deeper/kept.txt in the next lines stays.
    game_.file("events/replaced/hidden.txt", "hidden_event = { }\n");
    game_.file("events/replaced/deeper/kept.txt", "deep_event = { }\n");
    game_.file("common/houses/houses.txt", "houses = { house_a }\n");
    game_.file("common/scripted_guis/guis.txt", "scripted_gui = { panel = { effects = { Click_Button = { } } } }\n");
    game_.file("common/scripted_localisation/loc.txt", "defined_text = { name = GetBaseTitle }\n");
    game_.file("localisation/english/base_l_english.yml", "l_english:\n BASE_KEY:0 \"Base\"\n");
    game_.file("localisation/replaced/hidden_l_english.yml", "l_english:\n HIDDEN_KEY:0 \"Hidden\"\n");
    // Two names that differ only in case count as one file in the lists, which keep Logo.dds.
    game_.file("interface/Logo.dds", "x");
    game_.file("interface/logo.dds", "y");
    shadow_.extend({}, std::vector<std::string>{"events/replaced", "localisation/replaced"});
  }

  // The shadow set is passed as a plain pointer and has to outlive the run; null leaves nothing
  // out.
  drv::AcquireInputs inputs(const fm::ShadowSet* shadow) const {
    drv::AcquireInputs in;
    in.base_dir = game_.root();
    in.rules = rules_;
    in.strings = strings_;
    in.variable_writers = qelvok::index::variables::variable_value_sets(*rules_);
    in.hook = &qelvok::info::subtype_hook;
    in.shadow = shadow;
    return in;
  }

  // Language -> keys, as the loader in the server would give them (here: the file names).
  static vc::TextLists load_keys(std::vector<fs::path> paths, const fm::ScanBudget& budget) {
    // The limits the driver passes on: 0x80000000 bytes are 2 GiB in total, and 0x4000000 bytes
    // are 64 MiB.
    EXPECT_EQ(budget.max_files, 100000u);
    EXPECT_EQ(budget.max_total_bytes, 0x80000000u);
    EXPECT_EQ(budget.max_read_bytes, 0x4000000u);
    std::vector<std::string> names;
    // File names stand in for keys, so the result shows which localisation files reached the
    // loader.
    for (const auto& path : paths) names.push_back(path.filename().string());
    return {{"english", names}};
  }

  qelvok::string_table::StringTable strings_ = qelvok::string_table::new_table();
  std::shared_ptr<const qelvok::rules::RuleSet> rules_;
  TempTree game_;
  fm::ShadowSet shadow_;
};

// Makes comparisons independent of order, but also hides duplicates, so the file list has its size
// checked apart.
std::set<std::string> as_set(const std::vector<std::string>& list) { return {list.begin(), list.end()}; }

std::map<std::string, std::set<std::string>> as_map(const vc::TextLists& pairs) {
  std::map<std::string, std::set<std::string>> out;
  // A key that came twice would keep only its last list.
  for (const auto& [key, list] : pairs) out[key] = as_set(list);
  return out;
}

TEST_F(BaseGameScripts, MergesTheFilesNoModReplacesAndListsWhatTheIndexHolds) {
  auto merged = drv::acquire_base_game_scripts(inputs(&shadow_));
  ASSERT_TRUE(merged) << merged.error().fmt();
  const ti::TypeIndex& index = merged.value();
  EXPECT_TRUE(index.has_direct_instance("event", "base_event"));
  EXPECT_TRUE(index.has_direct_instance("event", "deep_event"));  // two levels below the replace path
  EXPECT_FALSE(index.has_direct_instance("event", "hidden_event"));
  EXPECT_TRUE(index.has_direct_instance("event.hidden", "quiet_event"));
  // The front instance comes from events/base.txt, ahead of the one in events/replaced/deeper, so
  // the order of the instances matters here. Its file is the path key of the full path, not of the
  // relative one.
  const auto& first = index.instances.at("event").front();
  EXPECT_EQ(first.file.view(), fm::path_key(game_ / "events/base.txt"));

  auto lists = drv::base_game_payload_lists(game_.root(), index, &shadow_, &load_keys);
  ASSERT_TRUE(lists) << lists.error().fmt();
  const vc::BaseGamePayloadLists& l = lists.value();
  EXPECT_EQ(as_map(l.loc_keys), (std::map<std::string, std::set<std::string>>{{"english", {"base_l_english.yml"}}}));
  EXPECT_EQ(as_set(l.files), (std::set<std::string>{
                                 "common/houses/houses.txt", "common/scripted_guis/guis.txt",
                                 "common/scripted_localisation/loc.txt", "events/base.txt",
                                 "events/replaced/deeper/kept.txt", "interface/Logo.dds",
                                 "localisation/english/base_l_english.yml"}));
  // Ten files are on disk; two lie directly in replaced folders and one of the two logos is
  // dropped, which leaves 7. The size is taken from the list itself, where a repeated entry would
  // show.
  EXPECT_EQ(l.files.size(), 7u);
  EXPECT_EQ(l.variables, std::vector<std::string>{"base_var"});
  // The first list holds values declared in a file, as in houses = { house_a }; the second holds
  // values that scripts set, as set_flag does.
  EXPECT_EQ(as_map(l.dynamic_values_first), (std::map<std::string, std::set<std::string>>{{"houses", {"house_a"}}}));
  EXPECT_EQ(as_map(l.dynamic_values_second), (std::map<std::string, std::set<std::string>>{{"flag", {"base_flag"}}}));
  // Both name lists are in lower case, GetBaseTitle becoming getbasetitle, while the file list
  // keeps its spelling.
  EXPECT_EQ(l.names_first, std::vector<std::string>{"getbasetitle"});
  EXPECT_EQ(l.names_second, std::vector<std::string>{"click_button"});
}

TEST_F(BaseGameScripts, WithoutAShadowSetEverythingCountsAndAMissingDirectoryIsAnError) {
  auto merged = drv::acquire_base_game_scripts(inputs(nullptr));
  ASSERT_TRUE(merged);
  EXPECT_TRUE(merged.value().has_direct_instance("event", "hidden_event"));
  auto lists = drv::base_game_payload_lists(game_.root(), merged.value(), nullptr, &load_keys);
  ASSERT_TRUE(lists);
  EXPECT_EQ(as_map(lists.value().loc_keys),
            (std::map<std::string, std::set<std::string>>{{"english", {"base_l_english.yml", "hidden_l_english.yml"}}}));
  // Ten files less one of the two logos; both hidden files are back.
  EXPECT_EQ(lists.value().files.size(), 9u);

  // The index passed is a good one, so the error can come only from the directory.
  auto missing = drv::base_game_payload_lists(game_ / "missing", merged.value(), nullptr, &load_keys);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, fm::FileScanError::Kind::DirectoryMissing);
}

TEST_F(BaseGameScripts, OneUnreadFileFailsTheWholeRunAndLeavesTheCacheUnpruned) {
  // Keyed by the hash of the text, not by path: files with equal text would share an entry, so the
  // fixture's scripts all differ.
  std::map<std::uint64_t, qelvok::parser::ParsedFile> stored;
  int prunes = 0;
  drv::ParseCacheOps ops;
  ops.settings_signature = [](std::string_view, const fs::path&) { return std::uint64_t{7}; };
  // An empty result means the cache opened; a string would be the reason it did not.
  ops.open = [](const fs::path&, std::uint64_t) -> std::optional<std::string> { return std::nullopt; };
  // This gets the text and hashes it here, while store is handed a finished key. The two meet only
  // if the driver's key is the same FNV-1a hash; otherwise each lookup would miss and the second
  // run would prune again.
  ops.load = [&](const fs::path&, std::uint64_t, std::string_view text, const qelvok::string_table::StringTable&) {
    auto it = stored.find(qelvok::support::fnv1a64(text));
    return it == stored.end() ? std::nullopt : std::optional<qelvok::parser::ParsedFile>(it->second);
  };
  ops.store = [&](const fs::path&, std::uint64_t, std::uint64_t key, const qelvok::parser::ParsedFile& tree,
                  const qelvok::string_table::StringTable&) { stored.emplace(key, tree); };
  ops.prune = [&](const fs::path&, std::uint64_t) { ++prunes; };
  TempTree cache;

  // A complete run stores every tree and prunes once; a second run hits every tree and neither
  // stores nor prunes.
  ASSERT_TRUE(drv::acquire_base_game_scripts_cached(inputs(&shadow_), ops, cache.root(), "stellaris"));
  EXPECT_EQ(prunes, 1);
  const std::size_t entries = stored.size();
  // Six .txt scripts less events/replaced/hidden.txt.
  EXPECT_EQ(entries, 5u);
  auto again = drv::acquire_base_game_scripts_cached(inputs(&shadow_), ops, cache.root(), "stellaris");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again.value().has_direct_instance("event", "base_event"));
  EXPECT_EQ(prunes, 1);
  EXPECT_EQ(stored.size(), entries);

  // A new file the run cannot read: its warning, then the whole run fails; no prune although the
  // new readable file was stored.
  game_.file("events/new.txt", "new_event = { }\n");
  // A named pipe has a script's extension but is no regular file. It stays unreadable as a script
  // even when the tests run as root, where a withdrawn read permission would have no effect.
  const fs::path pipe = game_.fifo("events/pipe.txt");
  testing::internal::CaptureStderr();
  auto failed = drv::acquire_base_game_scripts_cached(inputs(&shadow_), ops, cache.root(), "stellaris");
  const std::string warnings = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().fmt(), "IO error: base-game script acquisition incomplete");
  // The text after the prefix is left open; the whole log is printed if the search fails.
  EXPECT_NE(warnings.find("warn: skipping " + pipe.string() + ": IO error: "), std::string::npos) << warnings;
  EXPECT_EQ(stored.size(), entries + 1);
  // Pruning after a partial run could discard entries of files that the run never got to use.
  EXPECT_EQ(prunes, 1);
}

TEST(BaseGameIdentity, TheReplacePathsFollowTheCacheFingerprint) {
  TempTree game;
  const qelvok::rules::RuleSet rules;
  const std::string plain = vc::cache_fingerprint(game.root(), rules);
  // With no replace paths nothing is appended, not even the separator, so the identity is the bare
  // fingerprint.
  EXPECT_EQ(drv::base_game_identity(game.root(), rules, {}), plain);
  const std::vector<std::string> one{"events"};
  EXPECT_EQ(drv::base_game_identity(game.root(), rules, one), plain + "|" + fm::replace_paths_fingerprint(one));
  EXPECT_EQ(fm::replace_paths_fingerprint(one).size(), 19u);  // "rp:" and 16 hex digits
}

}  // namespace
