// Directory walks under budgets, root classification and mods folders.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "file_manager/fingerprint.hpp"
#include "file_manager/mods.hpp"
#include "file_manager/roots.hpp"
#include "file_manager/walk.hpp"
#include "temp_tree.hpp"

namespace fm = qelvok::file_manager;
namespace fs = std::filesystem;
using fm::FileKind;
using fm::testing::TempTree;
using fm::testing::rels;

namespace {

// Builds small directory trees on disk, scans them through the file manager and compares the
// relative paths, counts and issues that come back, mostly with their order. The helper gives the
// settings for walking a root whole: the defaults with "." as the only script folder and a file
// budget in which 0 means no limit. Tests of named script folders or mods folders start from the
// defaults instead. The files must exist before the scan that should see them, and one settings
// object often serves several scans in a row, so a limit set for one check still holds in the next
// unless it is reset.
fm::ScanSettings whole(const fs::path& root, std::uint64_t max_files = 0) {
  auto s = fm::default_scan_settings();
  s.root = root;
  s.script_folders = {"."};
  s.max_files = max_files;
  return s;
}

}  // namespace

TEST(Walk, ByteOrderDepthFirst) {
  TempTree tree;
  tree.file("b.txt");
  // "A" and "a" must be two separate entries here, so the test needs a file system that tells
  // letter case apart.
  tree.file("A/x.txt");
  tree.file("a.txt");
  tree.file("a/y.txt");
  auto r = fm::walk_roots({tree.root()}, whole(tree.root()), {FileKind::Script});
  ASSERT_TRUE(r);
  // Names are compared within one directory, not as whole paths: "a" sorts before "a.txt", so the
  // folder's content comes first. Sorting the full strings would put "a.txt" before "a/y.txt",
  // because '.' is a smaller byte than '/'.
  EXPECT_EQ(rels(r.value().files), (std::vector<std::string>{"A/x.txt", "a/y.txt", "a.txt", "b.txt"}));
  EXPECT_EQ(r.value().count, 4u);
}

TEST(Walk, BudgetStopsAtTheFirstFileOver) {
  TempTree tree;
  for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) tree.file(n);
  auto r = fm::walk_roots({tree.root()}, whole(tree.root(), 3), {FileKind::Script});
  ASSERT_TRUE(r);
  EXPECT_EQ(rels(r.value().files), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  ASSERT_EQ(r.value().issues.size(), 1u);
  // Only the first file refused is reported: "d.txt" is the fourth file with a budget of 3, and
  // "e.txt" gets no issue of its own. The refused file is not added to the count either.
  EXPECT_EQ(r.value().issues[0], (fm::ScanIssue{tree / "d.txt", "file-count budget exhausted"}));
  EXPECT_EQ(r.value().count, 3u);

  // The same spent budget that gives walk_roots a partial list with an issue makes
  // collect_script_files fail as a whole, so its caller can't take a cut list for a full one.
  auto strict = fm::collect_script_files(whole(tree.root(), 3));
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().fmt(), "file-count budget exhausted at " + (tree / "d.txt").string());
  EXPECT_EQ(fm::collect_script_files(whole(tree.root(), 0)).value().size(), 5u);
}

TEST(Walk, TwoRootsShareOneBudget) {
  TempTree one, two, three;
  for (int i = 0; i < 7; ++i) {
    one.file("f" + std::to_string(i) + ".txt");
    two.file("f" + std::to_string(i) + ".txt");
    three.file("f" + std::to_string(i) + ".txt");
  }
  // The roots walked are those in the first argument: files of the second root are found although
  // the settings name only the first.
  auto r = fm::walk_roots({one.root(), two.root(), three.root()}, whole(one.root(), 10), {FileKind::Script});
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().files.size(), 10u);
  // The first root uses 7 of the 10 places, so index 7 is the first file of the second root, which
  // gets the last 3 (f0 to f2). Its f3 is refused, and the third root adds neither a file nor an
  // issue. Equal relative paths under different roots are not merged.
  EXPECT_EQ(r.value().files[7].path, two / "f0.txt");
  ASSERT_EQ(r.value().issues.size(), 1u);
  EXPECT_EQ(r.value().issues[0].path, two / "f3.txt");
  EXPECT_TRUE(fm::walk_roots({}, whole(one.root()), {FileKind::Script}).value().files.empty());
  // A root that doesn't exist fails the whole call, while an empty list of roots is a success with
  // no files.
  auto missing = fm::walk_roots({one / "gone"}, whole(one.root()), {FileKind::Script});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, fm::FileScanError::Kind::DirectoryMissing);
}

TEST(Walk, SkipsLinksAndSkippedDirectories) {
  TempTree tree, outside;
  outside.file("common/linked.txt");
  // One link leads to a directory and one to a file, since the walk has to pass over both kinds.
  tree.symlink(outside / "common", "common/link");
  tree.symlink(outside / "common/linked.txt", "common/file_link.txt");
  tree.file("resources/top.txt");
  tree.file("Resources/top.txt");
  tree.file("gfx/resources/deep.gfx");
  tree.file("common/Node_Modules/x.txt");
  tree.file("common/sub/.GIT/x.txt");
  tree.file("common/kept.txt");
  auto r = fm::walk_roots({tree.root()}, whole(tree.root()), {FileKind::Script});
  ASSERT_TRUE(r);
  // Directly below the root, "resources" is skipped in either letter case, but "gfx/resources" is
  // walked. "Node_Modules" and ".GIT" are skipped further down too, also whatever their case.
  EXPECT_EQ(rels(r.value().files), (std::vector<std::string>{"common/kept.txt", "gfx/resources/deep.gfx"}));

  // In a script-folder scan "resources" is skipped only below the folder ".".
  tree.file("common/resources/r.txt");
  // The default script folders are kept here. They reach both common/ and gfx/, and each
  // "resources" folder in them is now entered.
  auto s = fm::default_scan_settings();
  s.root = tree.root();
  auto scripts = fm::scan_script_folders(s);
  ASSERT_TRUE(scripts);
  EXPECT_EQ(rels(scripts.value().files),
            (std::vector<std::string>{"common/kept.txt", "common/resources/r.txt", "gfx/resources/deep.gfx"}));
}

TEST(Walk, IgnoreDirectoryPatterns) {
  TempTree tree;
  tree.file("common/old/a.txt");
  tree.file("x/events/b.txt");
  tree.file("events/c.txt");
  auto s = whole(tree.root());
  // A pattern of one name matches a folder below another one, as in "common/old". A pattern with a
  // slash needs both parts, so "x/events" leaves the "events" folder at the root alone.
  s.ignore_dir_patterns = {"old", "x/events"};
  auto r = fm::walk_roots({tree.root()}, s, {FileKind::Script});
  EXPECT_EQ(rels(r.value().files), std::vector<std::string>{"events/c.txt"});
}

TEST(Walk, UnreadableDirectories) {
  if (fm::testing::running_as_root()) GTEST_SKIP() << "permissions do not apply to root";
  TempTree tree;
  tree.file("a/x.txt");
  tree.file("b/y.txt");
  // The folder is locked only after its file is written, because nothing can be created in it
  // afterwards.
  tree.lock("a");
  auto r = fm::walk_roots({tree.root()}, whole(tree.root()), {FileKind::Script});
  ASSERT_TRUE(r);
  EXPECT_EQ(rels(r.value().files), std::vector<std::string>{"b/y.txt"});
  ASSERT_EQ(r.value().issues.size(), 1u);
  // Below a root, an unreadable folder costs only its own files: it becomes an issue and the walk
  // goes on to "b".
  EXPECT_EQ(r.value().issues[0].path, tree / "a");
  // The same folder given as the root is an error, since there is nothing else to return.
  auto root = fm::walk_roots({tree / "a"}, whole(tree / "a"), {FileKind::Script});
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().kind, fm::FileScanError::Kind::Io);
}

TEST(Walk, ScriptFoldersShareTheBudgetAndListAFileOnce) {
  TempTree tree;
  tree.file("common/a.txt");
  tree.file("common/x/b.txt");
  tree.file("events/e.txt");
  auto s = fm::default_scan_settings();
  s.root = tree.root();
  // "common/x" lies inside "common", so its file is reached twice but listed once, at its first
  // place. The folder "missing" doesn't fail the scan.
  s.script_folders = {"common", "common/x", "missing", "events"};
  auto r = fm::scan_script_folders(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(rels(r.value().files), (std::vector<std::string>{"common/a.txt", "common/x/b.txt", "events/e.txt"}));
  s.max_files = 2;
  auto capped = fm::scan_script_folders(s);
  EXPECT_EQ(capped.value().files.size(), 2u);
  ASSERT_EQ(capped.value().issues.size(), 1u);
  // Reaching "common/x/b.txt" a second time neither uses the budget nor raises the issue. With
  // both places taken by common/, the first file refused is the one in events/.
  EXPECT_EQ(capped.value().issues[0].path, tree / "events/e.txt");
  // A script folder that is a plain file fails the root's scan.
  tree.file("music", "not a folder");
  s.script_folders = {"music"};
  EXPECT_FALSE(fm::scan_script_folders(s));
  // A missing root is an error, unlike a missing script folder.
  s.root = tree / "gone";
  EXPECT_EQ(fm::scan_script_folders(s).error().kind, fm::FileScanError::Kind::DirectoryMissing);
}

// A walk whose stop flag is set enters no further folder, on every road: the script folders of a
// root, a root walked whole for files of several kinds, and a mods folder (its descriptors and the
// folders of its mods, for scripts and for the other kinds). Stopped, each ends with nothing; the
// same walk unset lists every file.
TEST(Walk, AStoppedWalkEntersNoFurtherFolderOnEveryRoad) {
  TempTree tree;
  tree.file("common/a.txt");
  tree.file("common/b/c.txt");
  tree.file("events/e.txt");
  TempTree mods;
  mods.file("A/common/a.txt");
  mods.file("A/common/b/c.txt");
  mods.file("A/localisation/english/a_l_english.yml");
  mods.file("mod/a.mod", "name = A\npath = A\n");
  using Rels = std::vector<std::string>;
  struct Road {
    const char* name;
    // The settings hold a pointer to the flag, so the flag has to outlive the scan. Here it is a
    // local of the loop below, which waits for the call to return.
    std::function<Rels(const std::atomic<bool>&)> found;  // the files found with that stop flag
    Rels all;
  };
  const std::vector<Road> roads{
      {"script folders",
       [&](const std::atomic<bool>& stop) {
         auto s = fm::default_scan_settings();
         s.root = tree.root();
         s.script_folders = {"common", "events"};
         s.stop = &stop;
         return rels(fm::scan_script_folders(s).value().files);
       },
       {"common/a.txt", "common/b/c.txt", "events/e.txt"}},
      {"whole root",
       [&](const std::atomic<bool>& stop) {
         auto s = whole(tree.root());
         s.stop = &stop;
         return rels(fm::walk_roots({tree.root()}, s, {FileKind::Script, FileKind::Other}).value().files);
       },
       {"common/a.txt", "common/b/c.txt", "events/e.txt"}},
      {"mods folder",
       [&](const std::atomic<bool>& stop) {
         auto s = fm::default_scan_settings();
         s.root = mods.root();
         s.stop = &stop;
         // scan_root finds the descriptor in mod/ and scans the mods, so the paths are relative to
         // the mod's own folder: "common/a.txt", not "A/common/a.txt".
         return rels(fm::scan_root(s).value().files);
       },
       {"common/a.txt", "common/b/c.txt"}},
      {"mods folder classified",
       [&](const std::atomic<bool>& stop) {
         auto s = fm::default_scan_settings();
         s.root = mods.root();
         s.stop = &stop;
         return rels(fm::scan_mods_folder_classified(s, {FileKind::Localisation}).files);
       },
       {"localisation/english/a_l_english.yml"}},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    const std::atomic<bool> stopped{true};
    // The roads call value() on the result directly, so a stopped scan has to come back as a
    // success with an empty list, not as an error.
    EXPECT_EQ(road.found(stopped), Rels{});
    const std::atomic<bool> unset{false};
    EXPECT_EQ(road.found(unset), road.all);
  }
}

// A stop set while a mod's folder is walked: the walk looks at no further file and enters no
// further folder or mod.
TEST(ModsFolder, AStopSetDuringTheWalkEndsItAtTheNextEntry) {
  TempTree tree;
  for (const char* n : {"A/common/a.txt", "A/common/b.txt", "A/common/c/d.txt", "B/common/e.txt"}) tree.file(n);
  tree.file("mod/a.mod", "name = A\npath = A\n");
  tree.file("mod/b.mod", "name = B\npath = B\n");
  std::atomic<bool> stop{false};
  // Discovery has to run while the flag is still unset, because with the flag set it returns no
  // mods, as the last check shows.
  const auto mods = fm::discover_mods(tree.root(), &stop).first;
  ASSERT_EQ(mods.size(), 2u);
  std::vector<std::string> seen;
  // The filter is asked about one file at a time, and it sets the flag during the first question.
  // It still answers true, so the file in hand is kept, while "common/b.txt" is never offered to
  // it.
  const fm::FileFilter filter = [&](const fs::path&, std::string_view rel) {
    seen.emplace_back(rel);
    stop = true;
    return true;
  };
  const auto result = fm::collect_mod_files(mods, {"common"}, {}, 0, filter, nullptr, &stop);
  EXPECT_EQ(seen, std::vector<std::string>{"common/a.txt"});
  EXPECT_EQ(rels(result.files), std::vector<std::string>{"common/a.txt"});
  EXPECT_TRUE(fm::discover_mods(tree.root(), &stop).first.empty());
}

// The script walk lists folders ahead of taking files only as far as the budget can use, and lists
// the rest when it gets there: every budget gives the first files of the whole walk, in its order.
TEST(Walk, ScriptBudgetTakesTheFirstFilesOfTheWalkAtEveryCut) {
  TempTree tree;
  for (const char* n : {"common/a.txt", "common/b/c.txt", "common/b/d/e.txt", "common/b/d/f.txt", "common/b/g.dds",
                        "common/c/h.txt", "common/c/i/j.txt", "common/k.txt", "common/l/m.txt"})
    tree.file(n);
  auto s = fm::default_scan_settings();
  s.root = tree.root();
  s.script_folders = {"common"};
  s.max_files = 0;
  const auto all = fm::scan_script_folders(s);
  ASSERT_TRUE(all);
  const std::vector<std::string> order = rels(all.value().files);
  // This unlimited walk is the reference for the cuts below. "common/b/g.dds" is missing from it
  // because it is not a script file, so eight of the nine files remain.
  ASSERT_EQ(order, (std::vector<std::string>{"common/a.txt", "common/b/c.txt", "common/b/d/e.txt", "common/b/d/f.txt",
                                             "common/c/h.txt", "common/c/i/j.txt", "common/k.txt", "common/l/m.txt"}));
  // The cuts start at 1, because a budget of 0 would mean no limit.
  for (std::size_t cut = 1; cut <= order.size(); ++cut) {
    s.max_files = cut;
    const auto capped = fm::scan_script_folders(s);
    ASSERT_TRUE(capped) << cut;
    EXPECT_EQ(rels(capped.value().files), std::vector<std::string>(order.begin(), order.begin() + cut)) << cut;
    if (cut < order.size()) {
      ASSERT_EQ(capped.value().issues.size(), 1u) << cut;
      // With a cut of 4 the last file taken is "common/b/d/f.txt" and the issue names
      // "common/c/h.txt": the .dds file between them is passed over without being charged or
      // reported. With a cut of 8 the budget is used up exactly, and no issue is raised.
      EXPECT_EQ(capped.value().issues[0], (fm::ScanIssue{tree / order[cut], "file-count budget exhausted"})) << cut;
    } else {
      EXPECT_TRUE(capped.value().issues.empty());
    }
  }
  // Walking on past the spent budget, the walk records the files it leaves out, in its order, up to
  // its record's size.
  s.max_over_budget_paths = 3;
  for (std::size_t cut = 1; cut < order.size(); ++cut) {
    s.max_files = cut;
    const auto capped = fm::scan_script_folders(s);
    ASSERT_TRUE(capped) << cut;
    EXPECT_EQ(rels(capped.value().files), std::vector<std::string>(order.begin(), order.begin() + cut)) << cut;
    EXPECT_EQ(capped.value().issues.size(), 1u) << cut;
    // With a cut of 4, four files are left out and three fit the record, so the "more" flag is
    // set. With a cut of 5 exactly three are left and it stays unset. With a cut of 6 the record
    // holds just two.
    const std::size_t left = std::min<std::size_t>(order.size() - cut, 3);
    std::vector<fs::path> expected;
    for (std::size_t k = cut; k < cut + left; ++k) expected.push_back(tree / order[k]);
    EXPECT_EQ(capped.value().over_budget, expected) << cut;
    EXPECT_EQ(capped.value().over_budget_more, order.size() - cut > 3) << cut;
  }
  // Later script folders are walked for the record too, with no second issue.
  s.script_folders = {"common/b", "common/c"};
  s.max_files = 1;
  const auto folders = fm::scan_script_folders(s);
  ASSERT_TRUE(folders);
  EXPECT_EQ(rels(folders.value().files), std::vector<std::string>{"common/b/c.txt"});
  EXPECT_EQ(folders.value().issues.size(), 1u);
  // The budget of 1 goes to "common/b/c.txt". The record then crosses from the first script folder
  // into the second, and "common/c/i/j.txt", the fourth file left out, sets the flag.
  EXPECT_EQ(folders.value().over_budget, (std::vector<fs::path>{tree / "common/b/d/e.txt", tree / "common/b/d/f.txt",
                                                                tree / "common/c/h.txt"}));
  EXPECT_TRUE(folders.value().over_budget_more);
  // The folder list and the record size are put back because the same settings are used for the
  // second tree.
  s.script_folders = {"common"};
  s.max_over_budget_paths = 0;

  // Files that pass the name tests but not the size test fill the look-ahead without using the
  // budget: the folder after them is listed when the walk reaches it.
  TempTree sized;
  // These files are 11 bytes long against a limit of 10, so none is taken, and the single place in
  // the budget must still be free for "common/z/m.txt".
  for (const char* n : {"common/a1.txt", "common/a2.txt", "common/a3.txt"}) sized.file(n, std::string(11, 'a'));
  sized.file("common/z/m.txt", "small");
  s.root = sized.root();
  s.max_file_size = 10;
  s.max_files = 1;
  const auto later = fm::scan_script_folders(s);
  ASSERT_TRUE(later);
  EXPECT_EQ(rels(later.value().files), (std::vector<std::string>{"common/z/m.txt"}));
  EXPECT_TRUE(later.value().issues.empty());
}

TEST(Walk, ScriptSizeLimitAtEveryDepth) {
  TempTree tree;
  std::string deep = "common";
  for (int i = 0; i < 40; ++i) deep += "/d";  // deeper than the walk keeps directories open
  for (const std::string& dir : {std::string("common"), deep}) {
    // The size limit is inclusive: 10 bytes pass and 11 do not.
    tree.file(dir + "/at_limit.txt", std::string(10, 'a'));
    tree.file(dir + "/over.txt", std::string(11, 'a'));
    tree.fifo(dir + "/pipe.txt");  // no size to read: counts as within the limit
  }
  auto s = fm::default_scan_settings();
  s.root = tree.root();
  s.max_file_size = 10;
  auto r = fm::scan_script_folders(s);
  ASSERT_TRUE(r);
  // The deep files stand between those of common/ because the folder "d" sorts after
  // "at_limit.txt" and before "pipe.txt".
  EXPECT_EQ(rels(r.value().files), (std::vector<std::string>{"common/at_limit.txt", deep + "/at_limit.txt",
                                                             deep + "/pipe.txt", "common/pipe.txt"}));
  EXPECT_EQ(r.value().files[1].path, tree / (deep + "/at_limit.txt"));
  s.max_file_size = 0;
  // A size limit of 0 means none, so all three names in both folders are found.
  EXPECT_EQ(fm::scan_script_folders(s).value().files.size(), 6u);
}

TEST(Walk, TheStampsReadOnTheWayGiveTheFingerprintOfTheFiles) {
  TempTree tree;
  tree.file("common/a.txt", "a");
  tree.file("events/b/c.txt", "c");
  tree.fifo("common/pipe.txt");
  // With stamps set to false, each path is handed over without its stamp, and files_fingerprint
  // has to read the metadata itself. Comparing both ways shows that the stamps from the walk stand
  // for the same data.
  const auto fingerprint = [](const std::vector<fm::ScriptFile>& files, bool stamps) {
    std::vector<fm::StampedPath> stamped;
    for (const auto& f : files) stamped.push_back({f.path.native(), stamps ? f.stamp : std::nullopt});
    return fm::files_fingerprint(std::move(stamped));
  };
  auto s = whole(tree.root());
  const auto files = fm::scan_script_folders(s).value().files;
  ASSERT_EQ(files.size(), 3u);
  for (const auto& f : files) {
    ASSERT_TRUE(f.stamp) << f.rel_path;
    EXPECT_EQ(f.stamp->mark, fm::FileStamp::Mark::Present) << f.rel_path;
  }
  EXPECT_EQ(fingerprint(files, true), fingerprint(files, false));
  // Without a size limit the walk reads no metadata; the fingerprint reads it.
  s.max_file_size = 0;
  const auto unstamped = fm::scan_script_folders(s).value().files;
  ASSERT_EQ(unstamped.size(), 3u);
  EXPECT_FALSE(unstamped[0].stamp);
  EXPECT_EQ(fingerprint(unstamped, true), fingerprint(files, true));
  // Five seconds is a step that even a file system with coarse timestamps can show.
  fs::last_write_time(tree / "common/a.txt", fs::last_write_time(tree / "common/a.txt") + std::chrono::seconds(5));
  // The tree is scanned anew because the earlier list still carries its old stamps, which give the
  // fingerprint from before the change.
  EXPECT_NE(fingerprint(fm::scan_script_folders(whole(tree.root())).value().files, true), fingerprint(files, true));
}

TEST(RootKind, Classification) {
  TempTree tree;
  // This folder has both a game/ with content and a mod/ with a descriptor, and the install root
  // wins over the mods folder.
  tree.dir("install/game/common");
  tree.file("install/mod/a.mod");
  tree.dir("content/game");
  tree.dir("content/common");
  tree.dir("history_only/history");
  tree.file("marker_file/events");
  // A link to a directory counts as a marker here, although the walks don't follow links. A plain
  // file named "events", as in "marker_file", does not count.
  tree.symlink(tree.dir("target/events"), "linked/events");
  tree.file("mods_only/mods/x.mod");
  tree.file("mod_is_file/mod");
  tree.file("not_mods/mod/.mod");
  tree.file("not_mods/mod/x.mods");
  tree.file("not_mods/mod/x.mod.txt");
  tree.file("upper/mod/X.MoD");
  // Classification goes by the entry's name alone, so even a directory called "old.mod" makes a
  // mods folder. Discovery reports such a directory as an issue instead.
  tree.dir("subdir/mod/old.mod");
  const std::pair<const char*, fm::RootKind> cases[] = {
      {"install", fm::RootKind::InstallRoot},   {"content", fm::RootKind::ContentRoot},
      {"history_only", fm::RootKind::Unknown},  {"marker_file", fm::RootKind::Unknown},
      {"linked", fm::RootKind::ContentRoot},    {"mods_only", fm::RootKind::ModsFolder},
      {"mod_is_file", fm::RootKind::Unknown},   {"not_mods", fm::RootKind::Unknown},
      {"upper", fm::RootKind::ModsFolder},      {"subdir", fm::RootKind::ModsFolder},
  };
  for (const auto& [dir, kind] : cases) {
    const auto [found, issues] = fm::classify_root(tree / dir);
    EXPECT_EQ(found, kind) << dir;
    EXPECT_TRUE(issues.empty()) << dir;
  }
  for (const char* yes : {"x.mod", "x.MOD", "/a/b/y.Mod"}) EXPECT_TRUE(fm::has_mod_extension(yes)) << yes;
  for (const char* no : {".mod", "x.mods", "x.mod.bak", "mod", "a/..", "x.mo"}) EXPECT_FALSE(fm::has_mod_extension(no)) << no;
}

TEST(RootKind, UnreadableModFolderIsAnIssue) {
  if (fm::testing::running_as_root()) GTEST_SKIP() << "permissions do not apply to root";
  TempTree tree;
  tree.dir("a/mod");
  tree.file("a/mods/y.mod");
  tree.lock("a/mod");
  const auto [kind, issues] = fm::classify_root(tree / "a");
  // The unreadable mod/ doesn't end the search: the descriptor in mods/ still decides the kind,
  // and the issue is returned beside it.
  EXPECT_EQ(kind, fm::RootKind::ModsFolder);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].path, tree / "a/mod");
}

TEST(ModsFolder, LoadOrderByDescriptorName) {
  TempTree tree;
  tree.dir("B_dir");
  tree.dir("a_dir");
  tree.dir("x1");
  tree.dir("x2");
  tree.file("mod/b.mod", "name = B\npath = B_dir\n");
  tree.file("mods/a.mod", "name = a\npath = a_dir\n");
  tree.file("mods/x.mod", "name = X\npath = x2\n");
  tree.file("mod/x.mod", "name = X\npath = x1\n");
  // This descriptor and the next two yield no mod and no issue: one points to a folder that
  // doesn't exist, one names an archive and one has no path.
  tree.file("mod/gone.mod", "name = G\npath = mod/abc\n");
  tree.file("mod/zip.mod", "name = Z\narchive = mod/abc.zip\n");
  tree.file("mod/nopath.mod", "name = N\n");
  tree.fifo("mod/pipe.mod");  // must not hang discovery
  tree.dir("mod/dir.mod");
  const auto [mods, issues] = fm::discover_mods(tree.root());
  std::vector<std::string> order;
  for (const auto& m : mods) order.push_back(m.descriptor.name + ":" + m.dir.filename().string());
  // Names are compared by bytes, so the capitals "B" and "X" come before "a". Two mods with the
  // same name are both kept.
  EXPECT_EQ(order, (std::vector<std::string>{"B:B_dir", "X:x1", "X:x2", "a:a_dir"}));
  ASSERT_EQ(issues.size(), 2u);
  std::vector<fs::path> issue_paths{issues[0].path, issues[1].path};
  // The issues are sorted first so that the check doesn't depend on the order in which they were
  // found.
  std::sort(issue_paths.begin(), issue_paths.end());
  EXPECT_EQ(issue_paths, (std::vector<fs::path>{tree / "mod/dir.mod", tree / "mod/pipe.mod"}));
  EXPECT_TRUE(fm::discover_mods(tree / "nothing").first.empty());
}

TEST(ModsFolder, LaterModsOverrideAndReplacePaths) {
  TempTree tree;
  tree.file("A/common/x.txt");
  // This differs from "x.txt" only in case, and mod B's "x.txt" must not hide it.
  tree.file("A/common/X.txt");
  tree.file("A/common/scripted_effects/a.txt");
  tree.file("A/common/scripted_effects/sub/b.txt");
  tree.file("A/common/big.txt");
  tree.file("A/resources/r.txt");
  tree.file("A/OBJ/o.txt");
  tree.file("B/common/x.txt");
  tree.file("B/common/scripted_effects/own.txt");
  // At 100 bytes this copy is over the limit of 50, yet it still hides mod A's small one:
  // "common/big.txt" is absent from the result.
  tree.file("B/common/big.txt", std::string(100, 'x'));
  tree.file("C/common/scripted_effects/c.txt");
  tree.file("mod/a.mod", "name = \"1 A\"\npath = A\n");
  // The path is written with backslashes, capitals and a trailing separator, and still matches
  // "common/scripted_effects". It removes the earlier mod's files directly in that folder, but not
  // those in "sub", nor B's own or C's later ones.
  tree.file("mod/b.mod", "name = \"2 B\"\npath = B\nreplace_path = \"Common\\Scripted_Effects\\\"\n");
  tree.file("mod/c.mod", "name = \"3 C\"\npath = C\n");
  auto s = fm::default_scan_settings();
  s.root = tree.root();
  s.max_file_size = 50;
  s.script_folders = {"."};
  const auto r = fm::scan_mods_folder(s);
  EXPECT_EQ(rels(r.files), (std::vector<std::string>{"common/X.txt", "common/scripted_effects/c.txt",
                                                    "common/scripted_effects/own.txt",
                                                    "common/scripted_effects/sub/b.txt", "common/x.txt",
                                                    "resources/r.txt"}));
  for (const auto& f : r.files) {
    if (f.rel_path == "common/x.txt") {
      EXPECT_EQ(f.path, tree / "B/common/x.txt");
    }
  }
  EXPECT_TRUE(r.issues.empty());
  // Mod A is charged for 6 files, B for 2 and C for 1. B's oversized file and the one in the
  // skipped "OBJ" folder cost nothing.
  EXPECT_EQ(r.count, 9u);  // replaced and hidden files still cost budget
}

// What a mods-folder scan leaves unread: files over the size cap that no later mod hides, and,
// walking on past the spent budget, the files it would have taken.
TEST(ModsFolder, RecordsTheScriptFilesItLeavesUnread) {
  TempTree tree;
  tree.file("A/common/hidden.txt", std::string(100, 'x'));  // hidden by C's small file
  tree.file("A/common/over.txt", std::string(100, 'x'));
  tree.file("B/common/wide.txt", std::string(100, 'x'));
  tree.file("B/common/gone/big.txt", std::string(100, 'x'));  // hidden by C's replace path
  tree.file("C/common/a.txt");
  tree.file("C/common/b.txt");
  tree.file("C/common/hidden.txt", "small");
  tree.file("C/common/z.txt");
  tree.file("mod/a.mod", "name = A\npath = A\n");
  tree.file("mod/b.mod", "name = B\npath = B\n");
  tree.file("mod/c.mod", "name = C\npath = C\nreplace_path = \"common/gone\"\n");
  auto s = fm::default_scan_settings();
  s.root = tree.root();
  s.max_file_size = 50;
  s.script_folders = {"common"};
  const auto all = fm::scan_mods_folder(s);
  EXPECT_EQ(rels(all.files), (std::vector<std::string>{"common/a.txt", "common/b.txt", "common/hidden.txt", "common/z.txt"}));
  // Mod A's big "hidden.txt" is not listed, because the copy in C that takes its place is read.
  EXPECT_EQ(all.oversized, (std::vector<fs::path>{tree / "A/common/over.txt", tree / "B/common/wide.txt"}));
  EXPECT_TRUE(all.over_budget.empty());

  s.max_files = 2;
  s.max_over_budget_paths = 5;
  const auto capped = fm::scan_mods_folder(s);
  EXPECT_EQ(rels(capped.files), (std::vector<std::string>{"common/a.txt", "common/b.txt"}));
  ASSERT_EQ(capped.issues.size(), 1u);
  EXPECT_EQ(capped.issues[0], (fm::ScanIssue{tree / "C/common/hidden.txt", "file-count budget exhausted"}));
  // The file named in the issue also opens the record, so the record alone lists what was left
  // out.
  EXPECT_EQ(capped.over_budget, (std::vector<fs::path>{tree / "C/common/hidden.txt", tree / "C/common/z.txt"}));
  EXPECT_FALSE(capped.over_budget_more);
  s.max_over_budget_paths = 1;
  const auto short_record = fm::scan_mods_folder(s);
  EXPECT_EQ(short_record.over_budget, std::vector<fs::path>{tree / "C/common/hidden.txt"});
  EXPECT_TRUE(short_record.over_budget_more);
}

TEST(ModsFolder, BudgetAcrossMods) {
  TempTree tree;
  tree.file("A/common/a.txt");
  tree.file("A/common/b.txt");
  tree.file("B/common/a.txt");
  tree.file("mod/a.mod", "name = A\npath = A\n");
  tree.file("mod/b.mod", "name = B\npath = B\n");
  const auto mods = fm::discover_mods_silently(tree.root());
  auto s = fm::default_scan_settings();
  const auto r = fm::collect_mod_files(mods, {"common"}, {}, 2, fm::include_script_file_filter(s));
  EXPECT_EQ(rels(r.files), (std::vector<std::string>{"common/a.txt", "common/b.txt"}));
  // Mod B's copy was refused by the budget, so it doesn't hide mod A's file, which stays in the
  // result.
  EXPECT_EQ(r.files[0].path, tree / "A/common/a.txt");
  ASSERT_EQ(r.issues.size(), 1u);
  EXPECT_EQ(r.issues[0], (fm::ScanIssue{tree / "B/common/a.txt", "file-count budget exhausted"}));
  EXPECT_EQ(r.count, 2u);
  // "." and "common" both reach common/: listed once, charged twice.
  const auto twice = fm::collect_mod_files({mods[0]}, {".", "common"}, {}, 0, fm::include_script_file_filter(s));
  EXPECT_EQ(twice.files.size(), 2u);
  EXPECT_EQ(twice.count, 4u);
}

TEST(ModsFolder, ClassifiedScanAndScanRoot) {
  TempTree tree;
  tree.file("A/localisation/english/a_l_english.yml");
  tree.file("A/common/a.txt");
  tree.file("A/notes.bin");
  tree.file("mod/a.mod", "name = A\npath = A\n");
  auto s = fm::default_scan_settings();
  s.root = tree.root();
  // Only the kinds asked for are returned; the script file and "notes.bin" are left out.
  const auto loc = fm::scan_mods_folder_classified(s, {FileKind::Localisation});
  ASSERT_EQ(loc.files.size(), 1u);
  EXPECT_EQ(loc.files[0].kind, FileKind::Localisation);
  EXPECT_EQ(loc.files[0].rel_path, "localisation/english/a_l_english.yml");
  auto scanned = fm::scan_root(s);
  ASSERT_TRUE(scanned);
  EXPECT_EQ(rels(scanned.value().files), std::vector<std::string>{"common/a.txt"});
}
