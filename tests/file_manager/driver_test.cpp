// Root collection, the parallel parse, parent mods and the known-file set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "file_manager/driver/collect.hpp"
#include "file_manager/driver/discovery_tasks.hpp"
#include "file_manager/driver/known_files.hpp"
#include "file_manager/driver/parse.hpp"
#include "file_manager/parent_mods.hpp"
#include "rules/rule_set.hpp"
#include "support/hash.hpp"
#include "temp_tree.hpp"

namespace fm = qelvok::file_manager;
namespace drv = qelvok::file_manager::driver;
namespace fs = std::filesystem;
using fm::FileKind;
using fm::testing::TempTree;
using fm::testing::rels;

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied at once, since setenv may invalidate the pointer getenv returned. A
  // null value removes the variable for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // Restores the value found on entry, or removes the variable if there was none. Nested scopes
  // for one name unwind correctly because locals are destroyed in reverse order.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name has to outlive the object; the tests pass literals.
  const char* name_;
  // Empty means the variable was not set, which differs from being set to an empty string.
  std::optional<std::string> old_;
};

}  // namespace

TEST(RootSettings, WholeRootOrScriptFolders) {
  TempTree tree;
  tree.dir("x/events");
  // Needs a file system that tells upper from lower case, or x/events and x/Events would be one
  // folder.
  tree.dir("x/Events");
  tree.file("y/descriptor.txt");
  tree.file("z/a.asset");
  tree.file("w/README.TXT");
  tree.file("w/.txt");
  tree.dir("v/mod.txt");
  // A root is walked whole if its own name is a script folder, spelled exactly, or if it directly
  // holds a script text file such as descriptor.txt or a.asset. README.TXT fails by its case and
  // .txt has no stem. The last root is an empty directory, so only its own name, ending in .txt,
  // can decide it.
  const std::pair<const char*, bool> cases[] = {
      {"x/events", true}, {"x/Events", false}, {"y", true}, {"z", true}, {"w", false}, {"v/mod.txt", true},
  };
  for (const auto& [root, whole] : cases) {
    const auto s = drv::root_scan_settings(tree / root);
    EXPECT_EQ(s.script_folders == std::vector<std::string>{"."}, whole) << root;
    EXPECT_EQ(s.root, tree / root);
  }
}

TEST(RootSettings, RuleFolders) {
  TempTree tree;
  tree.dir("base/common/units");
  tree.symlink(tree.dir("elsewhere"), "base/linked");
  const std::vector<std::string> folders{"missing", "common/units", "other"};
  auto s = drv::scan_settings_for_root(tree / "base", &folders);
  // One existing folder, common/units, is enough for the whole rule list to be taken, missing
  // entries included.
  EXPECT_EQ(s.script_folders, folders);
  const std::vector<std::string> linked_only{"linked"};
  // A folder reached through a symbolic link does not count as present, so the nine default
  // folders are used.
  EXPECT_EQ(drv::scan_settings_for_root(tree / "base", &linked_only).script_folders.size(), 9u);
  // A mods folder takes the rule folders even though none exists in it.
  tree.file("mods_root/mod/a.mod", "name = A\n");
  EXPECT_EQ(drv::scan_settings_for_root(tree / "mods_root", &linked_only).script_folders, linked_only);
}

// The script folders formatting takes: a root walked whole only for a text file directly in it
// keeps the script folders it holds (the rule folders when one is there); a root walked whole by
// its name, or one holding no script folder, stays whole, and only the latter has none.
TEST(RootSettings, ScriptFoldersBesideADirectTextFile) {
  TempTree tree;
  tree.file("mod/changelog.txt");
  tree.dir("mod/common/units");
  tree.file("loose/a.txt");
  tree.file("events/notes.txt");
  tree.dir("events/common");
  const std::vector<std::string> defaults = fm::default_scan_settings().script_folders;
  // The cast picks the overload that takes a rule set; the calls above pass a list of folders, and
  // a bare nullptr would fit either pointer.
  EXPECT_EQ(drv::scan_settings_for_root(tree / "mod", static_cast<const qelvok::rules::RuleSet*>(nullptr)).script_folders, std::vector<std::string>{"."});
  EXPECT_EQ(drv::script_folder_settings_for_root(tree / "mod", nullptr).script_folders, defaults);
  EXPECT_EQ(drv::script_folder_settings_for_root(tree / "loose", nullptr).script_folders,
            std::vector<std::string>{"."});
  // This root holds common as well, but its name alone makes it whole.
  EXPECT_EQ(drv::script_folder_settings_for_root(tree / "events", nullptr).script_folders,
            std::vector<std::string>{"."});
  qelvok::rules::RuleSet rules;
  // Only common/units exists under mod, yet map stays in the result: the list is taken as a unit
  // or not at all.
  rules.folders = {"common/units", "map"};
  EXPECT_EQ(drv::script_folder_settings_for_root(tree / "mod", &rules).script_folders, rules.folders);
  // With no rule folder present the defaults come back, as mod still holds common.
  rules.folders = {"gone"};
  EXPECT_EQ(drv::script_folder_settings_for_root(tree / "mod", &rules).script_folders, defaults);
  // Only the root walked whole for want of any script folder has none.
  for (const auto& [name, none] : std::vector<std::pair<std::string, bool>>{{"mod", false}, {"loose", true}, {"events", false}}) {
    EXPECT_EQ(drv::without_script_folders(tree / name, drv::script_folder_settings_for_root(tree / name, nullptr)), none)
        << name;
  }
  // The game scripts of each root, by path: a text file beside the script folders is none, nor is
  // a text file of a root without script folders; a root walked whole by its name takes them all.
  struct Case {
    std::string root;
    std::string path;
    bool script;
  };
  // Folders match by whole path components, so commons/a.txt is not inside common. In loose, which
  // has no script folders, a .gui file still counts by its extension while a .txt file does not.
  for (const Case& c : {Case{"mod", "common/units/a.txt", true}, Case{"mod", "changelog.txt", false},
                        Case{"mod", "commons/a.txt", false}, Case{"loose", "a.txt", false},
                        Case{"loose", "a.gui", true}, Case{"events", "notes.txt", true}}) {
    const auto settings = drv::script_folder_settings_for_root(tree / c.root, nullptr);
    EXPECT_EQ(drv::is_game_script_path(tree / c.root, settings, c.path), c.script) << c.root << "/" << c.path;
  }
}

TEST(CollectRoots, BudgetSpansRoots) {
  TempTree one, two;
  for (const char* n : {"common/a.txt", "common/b.txt", "common/c.txt"}) one.file(n);
  for (const char* n : {"common/a.txt", "common/b.txt"}) two.file(n);
  auto s = fm::default_scan_settings();
  // The first root's three files use up the cap, so the second root gives none and the one issue
  // names that root.
  s.max_files = 3;
  auto r = drv::collect_root_files(drv::CollectRequest{{one.root(), two.root()}, {FileKind::Script}, s, false});
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().files.size(), 3u);
  EXPECT_EQ(r.value().count, 3u);
  ASSERT_EQ(r.value().issues.size(), 1u);
  EXPECT_EQ(r.value().issues[0], (fm::ScanIssue{two.root(), "file-count budget exhausted"}));
  // Zero means no cap: 3 + 2 = 5 files.
  s.max_files = 0;
  auto all = drv::collect_root_files(drv::CollectRequest{{one.root(), two.root()}, {FileKind::Script}, s, false});
  EXPECT_EQ(all.value().files.size(), 5u);
  EXPECT_TRUE(all.value().issues.empty());
}

TEST(CollectRoots, AllFilesOfARoot) {
  TempTree tree;
  for (int i = 0; i < 3; ++i) tree.file("common/s" + std::to_string(i) + ".txt");
  for (int i = 0; i < 2; ++i) tree.file("localisation/l" + std::to_string(i) + "_l_english.yml");
  for (int i = 0; i < 40; ++i) tree.file("other/o" + std::to_string(i) + ".dds");
  auto s = fm::default_scan_settings();
  s.script_folders = {"."};
  // Only scripts and localisation files count against the cap: 3 + 2 = 5 just fits, and the 40
  // .dds files are collected on top, giving 45.
  s.max_files = 5;
  auto all = drv::collect_all_root_files(tree.root(), s, false);
  ASSERT_TRUE(all);
  EXPECT_EQ(all.value().files.size(), 45u);
  EXPECT_EQ(all.value().count, 45u);
  // The sixth counted file passes the cap, and the call then fails as a whole instead of returning
  // a shortened list.
  tree.file("localisation/l2_l_english.yml");
  auto over = drv::collect_all_root_files(tree.root(), s, false);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().fmt(), "file-count budget exhausted at " + tree.root().string());

  // The pattern removes the 40 .dds files, leaving 3 scripts and 3 localisation files. With the
  // last argument true the pattern has no effect and all 46 are listed.
  auto paths = drv::list_relative_paths(tree.root(), {"*.dds"}, {}, false);
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths.value().size(), 6u);
  EXPECT_EQ(drv::list_relative_paths(tree.root(), {"*.dds"}, {}, true).value().size(), 46u);
}

TEST(CollectRoots, CheckScanIssuesAndLocalisationDiscovery) {
  fm::ScanResult r;
  // With both issues present the result is the IO error for /a; the budget kind is returned once
  // that issue stands alone.
  r.issues = {{"/a", "x"}, {"/b", "file-count budget exhausted"}};
  auto checked = drv::check_scan_issues(r);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().fmt(), "IO error: discovery skipped /a: x");
  r.issues = {{"/b", "file-count budget exhausted"}};
  EXPECT_EQ(drv::check_scan_issues(r).error().kind, fm::FileScanError::Kind::FileBudgetExhausted);
  r.issues.clear();
  EXPECT_TRUE(drv::check_scan_issues(r));

  TempTree tree;
  tree.file("localisation/a_l_english.yml");
  tree.file("old/localisation/b_l_english.yml");
  tree.file("common/c.txt");
  // The pattern old hides the second localisation file; with the last argument true, below, it is
  // found again. The script in common is in neither result.
  auto found = drv::discover_files({tree.root()}, {}, {"old"}, false);
  EXPECT_EQ(rels(found.value().files), std::vector<std::string>{"localisation/a_l_english.yml"});
  auto defaults = drv::discover_files({tree.root()}, {}, {"old"}, true);
  EXPECT_EQ(defaults.value().files.size(), 2u);
}

TEST(ParallelParse, OrderCapsAndBudget) {
  TempTree tree;
  std::vector<fm::ScriptFile> files;
  // Pads the text with blanks to an exact byte count, so it still parses; a size of 1 cuts it to a
  // lone a.
  auto add = [&](std::string rel, std::size_t size) {
    std::string text = "a = b";
    text.resize(size, ' ');
    files.push_back(fm::ScriptFile{tree.file(rel, text), rel});
  };
  add("sixty.txt", 60);
  add("forty.txt", 40);
  add("one.txt", 1);
  // The byte count and the incomplete flag are shared by pointer among all parses that use these
  // inputs, hence atomic.
  std::atomic<std::uint64_t> used{0};
  std::atomic<bool> incomplete{false};
  // In the budget the third value caps a single file and the fourth the bytes of the whole scan; 0
  // switches a cap off.
  drv::ParseInputs inputs{qelvok::string_table::new_table(), nullptr, {&used, &incomplete, 0, 100}, &incomplete, {}};
  testing::internal::CaptureStderr();
  // The order of the calls matters: 60 + 40 reaches the cap of 100 exactly and is allowed, so even
  // the one-byte file after them is skipped.
  EXPECT_TRUE(std::holds_alternative<qelvok::parser::ParsedFile>(drv::parse_with_cache(files[0].path, inputs)));
  EXPECT_TRUE(std::holds_alternative<qelvok::parser::ParsedFile>(drv::parse_with_cache(files[1].path, inputs)));
  EXPECT_TRUE(std::holds_alternative<drv::Skipped>(drv::parse_with_cache(files[2].path, inputs)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warn: skipping " + files[2].path.string() + ": scan byte budget exceeded\n");
  EXPECT_TRUE(incomplete.load());
  // The skipped file is not charged: the count stays at 100 instead of 101.
  EXPECT_EQ(used.load(), 100u);

  // Input order is kept; a file exactly at the cap passes, one byte more does not.
  files.clear();
  for (int i = 0; i < 40; ++i) add("f" + std::to_string(i) + ".txt", i == 7 ? 11 : 10);
  // The budget points at these two, so values left from the first half would carry over into the
  // second.
  used = 0;
  incomplete = false;
  inputs.budget = {&used, &incomplete, 10, 0};
  testing::internal::CaptureStderr();
  auto parsed = drv::parse_files_parallel(files, inputs);
  const std::string err2 = testing::internal::GetCapturedStderr();
  ASSERT_EQ(parsed.size(), 39u);
  // With f7 left out, later results sit one place lower than their file number: index 6 is f6,
  // index 7 is f8.
  for (std::size_t i = 0; i < parsed.size(); ++i) EXPECT_EQ(parsed[i].rel_path, "f" + std::to_string(i < 7 ? i : i + 1) + ".txt");
  EXPECT_EQ(err2, "warn: skipping " + (tree / "f7.txt").string() + ": file exceeds the 10 byte read cap: " +
                      (tree / "f7.txt").string() + "\n");
  EXPECT_TRUE(incomplete.load());
}

TEST(ParallelParse, ChangesDuringTheReadAreRefused) {
  TempTree tree;
  const auto grown = tree.file("grown.txt", "a = b\n");
  const auto shrunk = tree.file("shrunk.txt", "a = b\n");
  std::atomic<std::uint64_t> used{0};
  std::atomic<bool> incomplete{false};
  drv::ParseInputs inputs{qelvok::string_table::new_table(), nullptr, {&used, &incomplete, 0, 0}, &incomplete, {}};
  // The hook alters the file just before it is read, once making it longer and once shorter.
  // Either way the text would no longer match what the scan had noted about the file, so the parse
  // is refused.
  inputs.before_read = [&](const fs::path& path) {
    if (path == grown) std::ofstream(path, std::ios::app) << "c = d\n";
    if (path == shrunk) std::ofstream(path, std::ios::trunc) << "a";
  };
  for (const auto& path : {grown, shrunk}) {
    auto outcome = drv::parse_with_cache(path, inputs);
    auto* error = std::get_if<fm::FileScanError>(&outcome);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->fmt(), "IO error: source changed during scan");
  }
  // Without the hook the grown file parses with its new text, so an earlier refusal is not held
  // against a path.
  inputs.before_read = nullptr;
  EXPECT_TRUE(std::holds_alternative<qelvok::parser::ParsedFile>(drv::parse_with_cache(grown, inputs)));
  EXPECT_FALSE(std::holds_alternative<qelvok::parser::ParsedFile>(drv::parse_with_cache(tree / "gone.txt", inputs)));
}

TEST(ParallelParse, ThroughACache) {
  TempTree tree;
  const auto a = tree.file("a.txt", "x = y\n");
  // The same text as a.txt, so both files have the same content key.
  const auto b = tree.file("b.txt", "x = y\n");
  int loads = 0, stores = 0;
  std::uint64_t stored_key = 0;
  drv::ParseCacheOps ops;
  ops.settings_signature = [](std::string_view, const fs::path&) { return std::uint64_t{42}; };
  // A returned string is the reason the cache cannot be used, and an empty optional means it
  // opened. A regular file in place of the cache folder triggers the first case.
  ops.open = [](const fs::path& root, std::uint64_t) -> std::optional<std::string> {
    if (fs::is_regular_file(root)) return std::string("not a directory");
    return std::nullopt;
  };
  std::optional<qelvok::parser::ParsedFile> stored;
  // Ignores the key and returns whatever was stored last: nothing for a.txt, which is a miss, and
  // then that tree for b.txt.
  ops.load = [&](const fs::path&, std::uint64_t, std::string_view, const qelvok::string_table::StringTable&) {
    ++loads;
    return stored;
  };
  ops.store = [&](const fs::path&, std::uint64_t sig, std::uint64_t key, const qelvok::parser::ParsedFile& tree_,
                  const qelvok::string_table::StringTable&) {
    EXPECT_EQ(sig, 42u);
    ++stores;
    stored_key = key;
    stored = tree_;
  };
  testing::internal::CaptureStderr();
  // A cache that does not open gives a null handle and a warning, not an error.
  EXPECT_EQ(drv::open_parse_cache(ops, tree.file("cache_file"), "sig", "/base"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warn: parse cache unavailable at " + (tree / "cache_file").string() + ": not a directory\n");
  auto handle = drv::open_parse_cache(ops, tree.dir("cache"), "sig", "/base");
  ASSERT_NE(handle, nullptr);
  std::atomic<std::uint64_t> used{0};
  std::atomic<bool> incomplete{false};
  // The inputs hold only a raw pointer to the cache, so handle has to stay alive while they are in
  // use.
  drv::ParseInputs inputs{qelvok::string_table::new_table(), handle.get(), {&used, &incomplete, 0, 0}, &incomplete, {}};
  ASSERT_TRUE(std::holds_alternative<qelvok::parser::ParsedFile>(drv::parse_with_cache(a, inputs)));
  ASSERT_TRUE(std::holds_alternative<qelvok::parser::ParsedFile>(drv::parse_with_cache(b, inputs)));
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(stores, 1);  // the second file with the same text was a hit
  // The key is the hash of the raw text alone; the path has no part in it.
  EXPECT_EQ(stored_key, qelvok::support::fnv1a64("x = y\n"));
  EXPECT_TRUE(handle->written.load());
}

TEST(ParentMods, ResolvedFromTheWorkspaceDescriptor) {
  TempTree home, ws, base;
  const fs::path docs = home / "Documents/Paradox Interactive/Stellaris";
  home.dir("p/one");
  home.dir("p/two");
  home.dir("p/amb1");
  home.dir("p/amb2");
  home.file("Documents/Paradox Interactive/Stellaris/mod/one.mod", "name = One\npath = \"" + (home / "p/one").string() + "\"\n");
  // A second descriptor for One with the same path, in mods instead of mod. Equal paths count as
  // one match, so One is not ambiguous; the two Amb entries differ in path and are.
  home.file("Documents/Paradox Interactive/Stellaris/mods/one_again.mod", "name = One\npath = \"" + (home / "p/one").string() + "\"\n");
  home.file("Documents/Paradox Interactive/Stellaris/mod/two.mod", "name = Two\npath = \"" + (home / "p/two").string() + "\"\n");
  home.file("Documents/Paradox Interactive/Stellaris/mod/a1.mod", "name = Amb\npath = \"" + (home / "p/amb1").string() + "\"\n");
  home.file("Documents/Paradox Interactive/Stellaris/mod/a2.mod", "name = Amb\npath = \"" + (home / "p/amb2").string() + "\"\n");
  home.file("Documents/Paradox Interactive/Stellaris/mod/ws.mod", "name = Self\npath = \"" + ws.root().string() + "\"\n");
  home.file("Documents/Paradox Interactive/Stellaris/mod/base.mod", "name = Base\npath = \"" + base.root().string() + "\"\n");
  // Only plain names directly in the list count, quoted or bare. The nested block, the key = value
  // pair and the number 5 are passed over without a warning, and so is the capitalised
  // Dependencies block.
  ws.file("descriptor.mod",
          "name = Mine\ndependencies = {\n { nested } \"Two\" One key = value 5 Missing Amb Self Base One\n}\n"
          "Dependencies = { Ignored }\n");
  // USERPROFILE is taken before HOME, as the inner scope further down shows, so it has to be
  // absent for HOME to be used.
  ScopedEnv profile("USERPROFILE", nullptr);
  ScopedEnv home_env("HOME", home.root().c_str());
  const auto r = fm::parent_mods::resolve_parent_mods(ws.root(), "stellaris", base.root());
  // The order is that of the dependency list, Two before One, not that of the descriptor files.
  EXPECT_EQ(r.roots, (std::vector<fs::path>{home / "p/two", home / "p/one"}));
  // The warnings follow the dependency list too, one for each name that gave no new root.
  const std::vector<std::string> warnings{
      "parent mod dependency not found: Missing",
      "parent mod dependency is ambiguous: Amb matches " + (home / "p/amb1").string() + ", " +
          (home / "p/amb2").string() + "; skipping",
      "parent mod " + ws.root().string() + ": overlaps the workspace root",
      "parent mod " + base.root().string() + ": is the base-game dir",
      "parent mod " + (home / "p/one").string() + ": is listed twice",
  };
  EXPECT_EQ(r.warnings, warnings);
  // The game name is matched by case: with a capital S even the missing dependency draws no
  // warning.
  EXPECT_TRUE(fm::parent_mods::resolve_parent_mods(ws.root(), "Stellaris", base.root()).warnings.empty());
  {
    // The folder named here does not exist, and HOME is not tried in its place, so even Two is not
    // found.
    ScopedEnv profile_set("USERPROFILE", (home / "elsewhere").c_str());
    const auto other = fm::parent_mods::resolve_parent_mods(ws.root(), "stellaris", base.root());
    EXPECT_TRUE(other.roots.empty());
    EXPECT_EQ(other.warnings.front(), "parent mod dependency not found: Two");
  }
}

// A parent's file over the size cap is left unread unless the workspace shadows it.
TEST(ParentMods, DiscoveryListsTheOversizedFilesNothingShadows) {
  TempTree ws, a;
  // One byte above the limit, the smallest size that is left out.
  const std::string big(fm::kMaxListedScriptBytes + 1, 'x');
  ws.file("events/big.txt");
  a.file("events/big.txt", big);
  a.file("events/wide.txt", big);
  a.file("events/small.txt");
  // The workspace's own list shadows by relative path. It covers the parent's events/big.txt,
  // which therefore appears neither among the files nor among the oversized ones.
  const std::vector<fm::FoundFile> own{{ws / "events/big.txt", "events/big.txt", FileKind::Script}};
  fm::ScanBudget budget;
  budget.max_files = 0;
  auto r = fm::parent_mods::discover_parent_mod_files({a.root()}, ws.root(), own, nullptr, {}, {}, budget, 1);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(rels(r.files), std::vector<std::string>{"events/small.txt"});
  EXPECT_EQ(r.oversized, std::vector<fs::path>{a / "events/wide.txt"});
}

TEST(ParentMods, DiscoveryShadowsAndBudgets) {
  TempTree ws, a, b;
  ws.file("common/foo.txt");
  // Hides the parents' files directly in common/units, here u.txt, but not deep/d.txt one folder
  // further down.
  ws.file("descriptor.mod", "replace_path = common/units\n");
  a.file("common/units/u.txt");
  a.file("common/units/deep/d.txt");
  a.file("events/x.txt");
  a.file("events/only_a.txt");
  b.file("events/x.txt");
  const std::vector<fm::FoundFile> own{{ws / "common/foo.txt", "common/foo.txt", FileKind::Script}};
  fm::ScanBudget budget;
  budget.max_files = 0;
  auto r = fm::parent_mods::discover_parent_mod_files({a.root(), b.root()}, ws.root(), own, nullptr, {}, {}, budget, 1);
  ASSERT_FALSE(r.error);
  // The later parent wins a shared path and its files come first: events/x.txt is b's, followed by
  // what a adds.
  EXPECT_EQ(rels(r.files), (std::vector<std::string>{"events/x.txt", "common/units/deep/d.txt", "events/only_a.txt"}));
  EXPECT_EQ(r.files[0].path, b / "events/x.txt");

  budget.max_files = 10;
  // The last argument is the number of files already counted. With 10 of 10 spent there is no room
  // for a parent file, and the discovery fails.
  auto spent = fm::parent_mods::discover_parent_mod_files({a.root()}, ws.root(), own, nullptr, {}, {}, budget, 10);
  EXPECT_EQ(spent.error, std::optional<std::string>("parent discovery incomplete"));
  testing::internal::CaptureStderr();
  // Here the count starts at 0, so the failure comes from the missing folder. The error text is
  // the same as for a spent budget; only the warning on stderr tells them apart.
  auto missing = fm::parent_mods::discover_parent_mod_files({ws / "gone"}, ws.root(), own, nullptr, {}, {}, budget, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(missing.error, std::optional<std::string>("parent discovery incomplete"));
  // A search from the end limited to position 0 is a prefix test, which leaves the rest of the
  // warning open.
  EXPECT_EQ(err.rfind("warn: parent mod discovery failed for " + (ws / "gone").string() + ": directory does not exist", 0), 0u);

  a.file("localisation/a_l_english.yml");
  b.file("localisation/a_l_english.yml");
  budget.max_files = 5;
  auto loc = fm::parent_mods::discover_parent_mod_localisation({a.root(), b.root()}, ws.root(), {}, {}, {}, budget);
  ASSERT_FALSE(loc.error);
  // Both parents have this file under the same relative path, so one entry remains, that of the
  // later parent.
  ASSERT_EQ(loc.files.size(), 1u);
  EXPECT_EQ(loc.files[0].path, b / "localisation/a_l_english.yml");
}

TEST(KnownFiles, WorkspaceParentsAndBaseGame) {
  TempTree ws, a, b;
  ws.file("common/a.txt");
  ws.file("descriptor.mod", "replace_path = history/countries\n");
  a.file("common/x.txt");
  a.file("common/traits/t.txt");
  a.file("common/traits/sub/s.txt");
  a.file("history/countries/c.txt");
  b.file("common/x.txt");
  b.file("common/traits/own.txt");
  // The later parent replaces common/traits: t.txt of the first parent is lost, while its
  // sub/s.txt and the later parent's own.txt stay.
  b.file("descriptor.mod", "replace_path = common/traits\n");
  // COMMON/A.TXT matches the workspace's common/a.txt without regard to case. It adds no second
  // spelling and marks the workspace path as shadowing something.
  const std::vector<std::string> base{"COMMON/A.TXT", "history/countries/base.txt", "common/base.txt"};
  drv::KnownFilesInputs inputs;
  inputs.workspace_root = ws.root();
  inputs.parent_roots = {a.root(), b.root()};
  inputs.base_game = drv::BaseGameListed{base};
  auto known = drv::build_known_files(inputs);
  ASSERT_TRUE(known);
  const auto& k = known.value();
  // history/countries/base.txt is still known although the workspace replaces that folder: its
  // descriptor acts on the parents here, and the base-game list is filtered only through
  // replace_shadow.
  for (const char* yes : {"common/a.txt", "common/x.txt", "common/traits/sub/s.txt", "common/traits/own.txt",
                          "history/countries/base.txt", "common/base.txt", "descriptor.mod"}) {
    EXPECT_TRUE(k.known_paths.contains(yes)) << yes;
  }
  for (const char* no : {"common/traits/t.txt", "history/countries/c.txt", "COMMON/A.TXT"}) {
    EXPECT_FALSE(k.known_paths.contains(no)) << no;
  }
  EXPECT_TRUE(k.shadowed_paths.contains("common/a.txt"));
  EXPECT_TRUE(k.shadowed_paths.contains("descriptor.mod"));  // B has one too
  // common/x.txt exists in both parents but not in the workspace, so it is not counted.
  EXPECT_EQ(k.shadowed_paths.size(), 2u);
  EXPECT_TRUE(k.spellings.empty());

  fm::ShadowSet replace;
  const std::vector<std::string> dirs{"history/countries"};
  replace.extend({}, dirs);
  // With the folder in this set the base game's file goes as well.
  inputs.replace_shadow = replace;
  EXPECT_FALSE(drv::build_known_files(inputs).value().known_paths.contains("history/countries/base.txt"));

  // The missing parent stands between two good ones and still fails the whole build, so no partial
  // set is returned.
  inputs.parent_roots = {a.root(), ws / "gone", b.root()};
  auto failed = drv::build_known_files(inputs);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, fm::FileScanError::Kind::DirectoryMissing);
}

TEST(DiscoveryTasks, CancelBudgetAndPatterns) {
  TempTree tree;
  tree.file("common/a.txt");
  tree.file("common/old/b.txt");
  tree.file("localisation/a_l_english.yml");
  tree.file("old/localisation/b_l_english.yml");
  // The flag is already set and the root does not exist. The answer is cancelled, not failed, so
  // the flag is looked at before a scan error can be reported.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_TRUE(std::holds_alternative<drv::DiscoveryCancelled>(
      drv::workspace_discovery_task(tree / "gone", {}, {}, cancel, nullptr)));
  cancel->store(false);
  auto found = drv::workspace_discovery_task(tree.root(), {}, {"old"}, cancel, nullptr);
  ASSERT_TRUE(std::holds_alternative<drv::DiscoveryFound>(found));
  // The pattern old also matches the folder inside common, and localisation files are not part of
  // this task's result.
  EXPECT_EQ(rels(std::get<drv::DiscoveryFound>(found).files), std::vector<std::string>{"common/a.txt"});
  // A null cancel pointer is accepted, and the same missing root now gives the scan error.
  auto failed = drv::workspace_discovery_task(tree / "gone", {}, {}, nullptr, nullptr);
  ASSERT_TRUE(std::holds_alternative<drv::DiscoveryFailed>(failed));
  EXPECT_EQ(std::get<drv::DiscoveryFailed>(failed).message, "directory does not exist: " + (tree / "gone").string());
  auto s = drv::root_scan_settings(tree.root());
  // The strict scan turns a passed cap into an error: common/a.txt uses the single place and the
  // message names the next file, common/old/b.txt.
  s.max_files = 1;
  auto strict = drv::scan_root_strict(s);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().fmt(), "file-count budget exhausted at " + (tree / "common/old/b.txt").string());
  // Takes only localisation files, and the pattern removes the one under old, so each of the two
  // tasks finds a single file in this tree.
  auto loc = drv::localisation_discovery_task(tree.root(), {}, {"old"});
  ASSERT_TRUE(loc);
  EXPECT_EQ(rels(loc.value().files), std::vector<std::string>{"localisation/a_l_english.yml"});
}
